// The files of a Zmodem session on this machine, for whoever drives the
// engine (the transfer window, `qx --zmodem-send/--zmodem-receive`): the
// sender's files read at an offset, and the receiver's rules for a name
// the remote side sends.  A received name is cleaned like every remote
// name (its last component, no control characters) and stays inside the
// directory; a file is created new, never through a link, and never
// replaces one: a name that is taken goes to DIR/DUPS under the first
// free one of NAME, NAME.1, ...  With resume allowed by both sides, a
// file already in the directory (or in the partial directory, whence it
// is moved first) is gone on with from its end, once the sender's CRC-32
// of as many bytes shows it to be the beginning of the same file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "dos/dosfile.h"
#include "transfer/zmodem.h"

struct ZmDisk {
  // The sender's files, as paths.
  std::vector<std::string> paths;
  size_t next = 0;
  FileHandle in;
  // The receiver's directory, where a part to resume may wait, and
  // whether the user wants a part resumed.
  std::string dir = ".", partial_dir;
  bool resume = false;
  FileHandle out;
  std::string name;      // the file being received: its name cleaned
  int mode = 0644;       // and the mode it is created with
  std::string part;      // a part of it here, to be checked before it is gone on with
  std::string out_path;  // where the file being received is written
  std::string kept_as;   // its name as kept: NAME, or DUPS/NAME.n
  int64_t resumed_at = 0;
  int64_t mtime = 0;
  bool failed_file = false;  // a file could not be read, stored or was cut short
  std::string note;          // why the last file failed, to follow "cannot " ("create X: ...")
};

// The engine's file operations on a ZmDisk (the ZmIo entries of the
// same names, with the disk for their user).
bool zm_disk_next(ZmDisk& disk, ZmFile& file);
int zm_disk_read(ZmDisk& disk, int64_t offset, uint8_t* buffer, int max);
int64_t zm_disk_begin(ZmDisk& disk, const ZmFile& file, bool may_resume);
// The sender's CRC-32 of the file's first `length` bytes (-1 none) for
// the part zm_disk_begin found: the part is gone on with only when its
// own first bytes have the same CRC-32, else the file is new (its name
// is taken: it goes to DUPS) and the part stays as it is.
int64_t zm_disk_check(ZmDisk& disk, const ZmFile& file, int64_t length, int64_t crc);
bool zm_disk_write(ZmDisk& disk, int64_t offset, const uint8_t* data, int count);
bool zm_disk_end(ZmDisk& disk, ZmFileEnd how);
