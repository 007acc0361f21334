// A disk for the tests: it stores `room` bytes in all and then refuses
// (a write running past it stores what fits, the next one fails with
// ENOSPC), and its close fails when told to, as NFS reports space it
// found missing at the close.  Installed through the file layer's table
// of system calls, so every write of every part meets it.
#pragma once
#include <cerrno>

#include "dos/dosfile.h"

struct FakeDisk {
  long room = -1;  // -1: no limit
  long written = 0;
  bool close_fails = false;
};
inline FakeDisk disk;

// What of `count` bytes still fits; 0 (errno ENOSPC) when nothing does.
inline unsigned long fake_disk_fit(unsigned long count) {
  if (disk.room >= 0 && disk.written + long(count) > disk.room) count = unsigned(disk.room - disk.written);
  if (count == 0) errno = ENOSPC;
  return count;
}

inline const FileOps fake_disk_ops = {
    [](int fd, const void* buffer, unsigned long count) -> long {
      if ((count = fake_disk_fit(count)) == 0) return -1;
      long n = file_system_ops.write(fd, buffer, count);
      if (n > 0) disk.written += n;
      return n;
    },
    [](int fd, const void* buffer, unsigned long count, int64_t offset) -> long {
      if ((count = fake_disk_fit(count)) == 0) return -1;
      long n = file_system_ops.write_at(fd, buffer, count, offset);
      if (n > 0) disk.written += n;
      return n;
    },
    [](int fd) {
      int r = file_system_ops.close(fd);
      if (!disk.close_fails) return r;
      errno = ENOSPC;
      return -1;
    },
};

// The fake disk, as given, for the life of the object.
struct FakeDiskInstalled {
  explicit FakeDiskInstalled(FakeDisk d = {}) {
    disk = d;
    file_ops_install(fake_disk_ops);
  }
  ~FakeDiskInstalled() { file_ops_reset(); }
  FakeDiskInstalled(const FakeDiskInstalled&) = delete;
  FakeDiskInstalled& operator=(const FakeDiskInstalled&) = delete;
};
