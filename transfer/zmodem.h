// qx's own Zmodem: one session sends or receives a batch of files.
//
// The engine opens no files and makes no system calls.  Everything it
// needs comes through the session: the line (read what is there, write
// bytes), the clock (now_ms) and the files (the sender reads at an offset,
// the receiver is told a file begins, is given its data and told it ends)
// are function pointers with a user pointer that the caller fills in.  The
// caller drives it: zm_step() reads what the line has, answers it and
// sends what is due, and says whether to call again at once (busy), after
// input or a short wait (waiting), or not at all (done, failed).  All the
// state is in the session, so two sessions can run in one process.
//
// The framing layer below the session (headers, subpackets, ZDLE
// escaping, the reader fed byte by byte) is declared here too: the
// session is built on it and the tests drive it directly.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ------------------------------------------------------------ framing
enum ZmFrame : uint8_t {
  ZRQINIT = 0, ZRINIT = 1, ZSINIT = 2, ZACK = 3, ZFILE = 4, ZSKIP = 5, ZNAK = 6, ZABORT = 7,
  ZFIN = 8, ZRPOS = 9, ZDATA = 10, ZEOF = 11, ZFERR = 12, ZCRC = 13, ZCHALLENGE = 14,
  ZCOMPL = 15, ZCAN = 16, ZFREECNT = 17, ZCOMMAND = 18, ZSTDERR = 19,
};
constexpr uint8_t ZPAD = '*', ZDLE = 0x18, ZXON = 0x11;
constexpr uint8_t ZBIN = 'A', ZHEX = 'B', ZBIN32 = 'C';
// The ends of a data subpacket: ZCRCE ends the frame (a header follows),
// ZCRCG goes on streaming, ZCRCQ goes on and asks for a ZACK, ZCRCW ends
// the frame and asks for a ZACK.
constexpr uint8_t ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k';
constexpr uint8_t ZRUB0 = 'l', ZRUB1 = 'm';  // ZDLE forms of 0x7F and 0xFF
// ZRINIT flags (ZF0) and the ZSINIT flag asking for escaped controls.
constexpr uint8_t CANFDX = 0x01, CANOVIO = 0x02, CANFC32 = 0x20, ESCCTL = 0x40, TESCCTL = 0x40;
// ZFILE conversion (ZF0): binary, or resume an interrupted file.
constexpr uint8_t ZCBIN = 1, ZCRESUM = 3;
constexpr int ZM_MAX_SUBPACKET = 8192;
// The sender reads the file, and the receiver writes it, this much at a time.
constexpr int ZM_FILE_CHUNK = 65536;

// A header's four bytes in line order: a position is little-endian in
// them (ZP0..ZP3), the flags are the same bytes counted from the end
// (ZF0 is hdr[3]).
using ZmHeader = std::array<uint8_t, 4>;
ZmHeader zm_position(int64_t pos);
int64_t zm_position_of(const ZmHeader& hdr);

// Which bytes are sent as ZDLE and a second byte.
struct ZmEscape {
  std::array<bool, 256> table{};
  bool after_at = true;  // CR after '@' (either parity), as telnet gateways eat "@\r"
};
// Always what a receiver needs: ZDLE, and XON, XOFF and DLE in either
// parity (a line's flow control, a modem's escapes); `controls` adds every
// control character, `telnet_safe` adds 0xFF (IAC) and 0x7F, for a far
// end behind a telnet server that may eat them.  Anything more is bytes
// on the line for nothing.
ZmEscape zm_escape_for(bool controls, bool telnet_safe);

// The encoders append to `out`.  `last` is the previous byte sent, for
// the CR-after-'@' rule.
void zm_put_hex_header(std::vector<uint8_t>& out, uint8_t type, const ZmHeader& hdr);
void zm_put_bin_header(std::vector<uint8_t>& out, uint8_t type, const ZmHeader& hdr, bool crc32,
                       const ZmEscape& esc);
void zm_put_subpacket(std::vector<uint8_t>& out, const uint8_t* data, int count, uint8_t end, bool crc32,
                      const ZmEscape& esc);

enum class ZmGot : uint8_t { nothing, header, data, bad_header, bad_data, cancel };

// The reader: fed one byte at a time, it finds headers in whatever else
// the line carries, and after a header that has data (when data_follows
// says so) reads the subpackets up to the one that ends the frame.
struct ZmReader {
  bool data_follows = false;  // the receiving side: ZFILE, ZDATA, ZSINIT, ZCOMMAND carry data
  uint8_t mode = 0;
  bool escaped = false;
  bool crc32 = false;  // of the subpackets now being read
  int cans = 0;        // CAN bytes in a row
  int count = 0;
  std::array<uint8_t, 9> raw{};
  // What was read.
  uint8_t format = 0, type = 0;
  ZmHeader hdr{};
  std::vector<uint8_t> data;
  uint8_t end = 0;
  std::array<uint8_t, 4> crc{};
};
ZmGot zm_feed(ZmReader& reader, uint8_t byte);
void zm_reader_hunt(ZmReader& reader);  // drop the frame being read, look for a header

// ------------------------------------------------------------ start in text
// A transfer that begins in the middle of terminal text: "**" ZDLE "B0"
// and then 0 (a sender's ZRQINIT: the far end starts sending) or 1 (a
// receiver's ZRINIT: the far end waits for files).  The watch is fed the
// received bytes one at a time and says which of them to show: the bytes
// that may begin a header are held back, and shown after all when the
// next byte does not go on with it, or (for the '*'s alone, which a
// prompt may end in) when the line falls quiet.  Ordinary text never
// holds a CAN after two '*', so it never fires.
inline constexpr std::array<uint8_t, 5> ZM_START = {ZPAD, ZPAD, ZDLE, ZHEX, '0'};
struct ZmDetect {
  uint8_t matched = 0;  // bytes of the start seen
  uint8_t held = 0;     // of them, the last ones, not shown yet
  int found = -1;       // ZRQINIT or ZRINIT once the start is complete
};
// Feeds one byte; the bytes to show now go to `show` (room for 6), their
// number is returned.
int zm_detect(ZmDetect& d, uint8_t c, uint8_t* show);
// The line has fallen quiet: the '*'s held are shown.
int zm_detect_quiet(ZmDetect& d, uint8_t* show);
// Everything held is shown, and the watch begins afresh.
int zm_detect_release(ZmDetect& d, uint8_t* show);
// The six bytes of a start (ZRQINIT or ZRINIT), as they came.
std::string zm_start_bytes(int start);

// ------------------------------------------------------------ session
enum class ZmStatus : uint8_t { busy, waiting, done, failed };
enum class ZmFileEnd : uint8_t { complete, skipped, failed };

struct ZmFile {
  std::string name;
  int64_t size = -1;  // -1 unknown
  int64_t mtime = 0;  // seconds since 1970, 0 unknown
  uint32_t mode = 0;  // Unix mode bits, 0 unknown
  int files_left = 0;
  int64_t bytes_left = 0;
};

struct ZmIo {
  void* user = nullptr;
  int (*read)(void* user, uint8_t* buffer, int max) = nullptr;  // bytes there now; -1 the line is gone
  bool (*write)(void* user, const uint8_t* data, int count) = nullptr;
  // Bytes the line takes now without making write wait: the sender frames
  // no more a step (one subpacket at least), so that a slow line gives the
  // caller its turn (the keyboard, the carrier) often.  Null: no limit.
  int (*room)(void* user) = nullptr;
  int64_t (*now_ms)(void* user) = nullptr;
  // The sender's files: the next one (false when there are no more), and
  // its bytes at an offset (0 at the end, -1 a read error).
  bool (*next_file)(void* user, ZmFile& file) = nullptr;
  int (*read_file)(void* user, int64_t offset, uint8_t* buffer, int max) = nullptr;
  // The receiver's: where to begin a file that the sender offers (0 a new
  // file, -1 to skip it), or the length of a part of it already here that
  // may be gone on with (may_resume says the sender allows resuming).
  // Such a part is checked before anything is written: the engine asks
  // the sender for the CRC-32 of the file's first that many bytes, and
  // resume_check, given it (-1 when the sender gave none), says where the
  // file begins after all: the length when the part holds the same bytes,
  // else 0 (a new file) or -1 (skip it).
  int64_t (*file_begin)(void* user, const ZmFile& file, bool may_resume) = nullptr;
  int64_t (*resume_check)(void* user, const ZmFile& file, int64_t length, int64_t crc) = nullptr;
  bool (*write_file)(void* user, int64_t offset, const uint8_t* data, int count) = nullptr;
  // Both sides: a file ended.  The receiver's false says the file could
  // not be stored, which ends the session.
  bool (*file_end)(void* user, const ZmFile& file, ZmFileEnd how, int64_t bytes) = nullptr;
  void (*progress)(void* user, int64_t offset, int errors) = nullptr;
  // Sender: the receiver has the file's first `offset` bytes already and
  // asks for the rest (a resume); called before any data goes.
  void (*resumed)(void* user, int64_t offset) = nullptr;
  void (*message)(void* user, std::string_view text) = nullptr;
};

struct ZmOptions {
  bool escape_controls = false;  // for lines that eat control characters
  bool telnet_safe = false;      // 0xFF and 0x7F never go out bare (a telnet line)
  bool crc32 = true;             // used when the receiver can check it
  bool resume = false;           // sender: let the receiver resume (ZCRESUM)
  int subpacket = 1024;
  int window = 0;                // sender: bytes out before a ZACK is needed (0 none)
  int buffer_size = 0;           // receiver: its buffer, told in ZRINIT (0 streams)
  int timeout_ms = 10000;
  int retries = 10;              // timeouts in a row before giving up
  int max_errors = 40;           // errors at one position before giving up
  std::string attention;         // sender: what the receiver sends to interrupt it
  bool zrqinit_seen = false;     // receiver: started by the sender's ZRQINIT (the line holds its rest)
};

struct ZmSession {
  ZmIo io;
  ZmOptions opt;
  bool sending = false;
  uint8_t state = 0;
  ZmReader reader;
  ZmEscape esc;
  std::vector<uint8_t> out;
  std::vector<uint8_t> ahead;   // sender: file bytes read ahead of the framing
  int64_t ahead_at = 0;         // their offset in the file
  bool ahead_eof = false;       // the file ends where they end
  std::vector<uint8_t> held;    // receiver: data received, not yet given to write_file
  int64_t held_at = 0;          // its offset in the file
  std::string attention;        // receiver: the sender's attention string
  ZmFile file;
  int64_t pos = 0;              // file offset sent or received
  int64_t acked = 0;            // sender: last position the receiver confirmed
  int64_t frame_start = 0;      // sender: position where the current ZCRCW segment began
  int64_t last_rpos = -1;
  int64_t deadline = 0;
  int timeouts = 0, errors = 0, total_errors = 0;
  bool header32 = false;        // sender: binary headers with CRC-32
  bool in_sync = false, recovering = false;
  bool blocked = false;         // sender: the window is full
  int block = 0;                // sender: the subpacket length now
  int good = 0;                 // sender: subpackets sent since the last ZRPOS
  int64_t subpackets = 0;       // of the file in progress: sent, or received whole
  int rx_buffer = 0;            // sender: the receiver's buffer size
  uint8_t rx_flags = 0;
  int files_done = 0, files_failed = 0;
  int oo = 0;                   // receiver: the sender's closing "OO" seen so far
  bool rinit_unsent = false;    // receiver: a ZRINIT waits in `out`
  int zrqinits = 0;             // receiver: the sender's ZRQINITs seen
  int crc_asks = 0;             // receiver: ZCRCs sent for the part of the file here
  bool opening = false;         // receiver: its first ZRINIT waits a moment for the sender's ZRQINIT
  std::string why;              // the reason of a failure
};

void zm_start_send(ZmSession& s, const ZmIo& io, const ZmOptions& opt);
void zm_start_receive(ZmSession& s, const ZmIo& io, const ZmOptions& opt);
ZmStatus zm_step(ZmSession& s);
// Ends the session from this side: the cancel sequence goes out.
void zm_cancel(ZmSession& s);
// Ends it without a word to the far end (the line is gone): the file in
// progress ends as failed.
void zm_abandon(ZmSession& s, std::string_view why);
// The cancel sequence: eight CAN and as many backspaces.
extern const std::array<uint8_t, 18> ZM_CANCEL;
