// What happens to a received file on the disk: a write or close the disk
// refuses fails the transfer and keeps what was stored, a link in the
// download directory is never written through, and a file an external
// program received is never deleted, whatever names are taken already.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "dos/dosfile.h"
#include "fake_far_end.h"
#include "core/spine.h"
#include "log/log.h"
#include "support/fake_disk.h"
#include "transfer/zmodem_files.h"
#include "tui/console.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool is_link(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool screen_has(const std::string& text) {
  for (int r = 1; r <= 25; ++r) {
    std::string row;
    for (int c = 1; c <= 80; ++c) row += char(cell_read(c, r).ch);
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

// An Xmodem-CRC block of 128 bytes.
std::string crc_block(uint8_t number, const std::string& data) {
  std::string b;
  b += char(SOH);
  b += char(number);
  b += char(255 - number);
  b += data;
  uint16_t crc = crc16_of(reinterpret_cast<const uint8_t*>(data.data()), 128);
  b += char(crc >> 8);
  b += char(crc & 0xFF);
  return b;
}

class ReceivedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/qx-received-XXXXXX";
    dir = mkdtemp(t);
    dl = dir + "/dl";
    mkdir(dl.c_str(), 0755);
    far_end_install();
    options_reset(far_session.options);
    far_session.check = BlockCheck{};
    far_session.nak_recovery = 0;
    run_state.receive_with_checksum = 0;
    far_session.unattended = 1;
    settings.xmodem_buffers = 16;  // the receiver buffers 64 records at least
    disk = FakeDisk{};
    file_ops_install(fake_disk_ops);
  }
  void TearDown() override {
    file_ops_reset();
    log_close();
    std::filesystem::remove_all(dir);
  }

  // The far end sends `blocks` Xmodem-CRC blocks and EOT, whatever the
  // answers; the receiver writes into `target`.
  std::string xmodem_receive(const std::string& target, int blocks) {
    std::string data;
    for (int i = 0; i < blocks * 128; ++i) data += char((i * 7 + i / 128) & 0xFF);
    std::string stream;
    for (int b = 0; b < blocks; ++b) stream += crc_block(uint8_t(b + 1), data.substr(size_t(b) * 128, 128));
    stream += char(EOT);
    far_end_push(stream, 1500);  // after the receiver's start-up pause
    options_set(far_session.options, 'D');
    receive_files(far_session, target.c_str());
    return data;
  }

  std::string dir, dl;
};

TEST_F(ReceivedFiles, AFailedWriteOrCloseFailsTheTransferAndKeepsThePartialFile) {
  // 100 blocks: 64 records go to the disk during the transfer, the last 36
  // after the end of the file was announced.
  struct Case {
    const char* what;
    long room;
    bool close_fails;
    size_t kept;
  };
  const Case cases[] = {
      {"a disk with room", -1, false, 12800},
      {"the buffer written during the transfer", 4000, false, 4000},
      {"the last buffer, written after the end", 8192, false, 8192},
      {"part of the last buffer", 10000, false, 10000},
      {"the close", -1, true, 12800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    far_end_install();
    disk = FakeDisk{c.room, 0, c.close_fails};
    std::string target = dl + "/file.bin";
    ::unlink(target.c_str());
    std::string data = xmodem_receive(target, 100);
    bool full = c.room >= 0 || c.close_fails;
    EXPECT_EQ(far_session.failed != 0, full);
    std::string kept = read_file(target);
    EXPECT_EQ(kept.size(), c.kept);
    EXPECT_EQ(kept, data.substr(0, kept.size()));
    EXPECT_EQ(screen_has("disk is full"), full);
    // The sender hears the transfer was cancelled, not that the end was taken.
    EXPECT_EQ(far_end.sent.find(std::string(5, char(CAN))) != std::string::npos, full);
  }
}

TEST_F(ReceivedFiles, ADownloadNeverWritesThroughALink) {
  struct Case {
    const char* what;
    bool outside_exists;
  };
  for (const Case& c : {Case{"a dangling link", false}, Case{"a link to a file", true}}) {
    SCOPED_TRACE(c.what);
    std::string outside = dir + "/elsewhere";
    ::unlink(outside.c_str());
    if (c.outside_exists) write_file(outside, "precious");
    std::string link = dl + "/link.txt";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    far_end_install();
    far_session.events.ask_overwrite = [](void*, const char*) { return true; };  // even when the user says replace it
    console_set_area(1, 1, 80, 25);
    console_clear_area();
    xmodem_receive(link, 3);
    EXPECT_NE(far_session.failed, 0);
    EXPECT_TRUE(screen_has("the name is a link"));
    EXPECT_TRUE(is_link(link));
    EXPECT_EQ(::access(outside.c_str(), F_OK) == 0, c.outside_exists);
    if (c.outside_exists) EXPECT_EQ(read_file(outside), "precious");
  }
}

// The files an external program leaves in QX$WORK$ go to the download
// directory, a name taken there to DUPS, a name taken in DUPS too to the
// first free NAME.n; nothing there is replaced or followed, and nothing
// received is deleted.
TEST_F(ReceivedFiles, ExternalReceiveMovesEveryFileToAFreeName) {
  struct Case {
    const char* what;
    std::vector<std::string> present;  // "NAME" a file, "NAME>" a dangling link out, "NAME/" a directory,
                                       // "NAME@" a link to a directory outside
    std::string lands;                 // where the new X is found, from the download directory
    const char* log_mark;
    const char* screen;
  };
  const Case cases[] = {
      {"a new name", {}, "X", "", nullptr},
      {"a name taken", {"X"}, "DUPS/X", "  DUP", "DUPLICATE: X"},
      {"taken in DUPS too", {"X", "DUPS/", "DUPS/X"}, "DUPS/X.1", "  DUP AS X.1", "DUPLICATE: X kept as DUPS/X.1"},
      {"X.1 taken as well", {"X", "DUPS/", "DUPS/X", "DUPS/X.1"}, "DUPS/X.2", "  DUP AS X.2", "kept as DUPS/X.2"},
      {"a dangling link", {"X>"}, "DUPS/X", "  DUP", "DUPLICATE: X"},
      {"a link in DUPS", {"X", "DUPS/", "DUPS/X>"}, "DUPS/X.1", "  DUP AS X.1", "kept as DUPS/X.1"},
      {"DUPS not a directory", {"X", "DUPS"}, "QX$WORK$/X", "  DUP KEPT IN QX$WORK$", "X kept in QX$WORK$"},
      {"DUPS a link to a directory outside", {"X", "DUPS@"}, "QX$WORK$/X", "  DUP KEPT IN QX$WORK$",
       "X kept in QX$WORK$"},
  };
  char cwd[PATH_MAX];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  snprintf(settings.log_path.data(), settings.log_path.size(), "%s", dir.c_str());
  snprintf(settings.keep_log.data(), settings.keep_log.size(), "TRUE");
  open_log();
  std::string outside = dir + "/elsewhere";
  std::string outside_dir = dir + "/elsewhere.d";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dl);
    ::unlink(outside.c_str());
    std::filesystem::remove_all(outside_dir);
    std::filesystem::remove(dir + "/QX.LOG");
    log_close();
    open_log();
    mkdir(dl.c_str(), 0755);
    for (const std::string& p : c.present) {
      std::string path = dl + "/" + p;
      if (p.back() == '/')
        mkdir(path.c_str(), 0755);
      else if (p.back() == '>')
        ASSERT_EQ(::symlink(outside.c_str(), path.substr(0, path.size() - 1).c_str()), 0);
      else if (p.back() == '@')
        ASSERT_TRUE(::mkdir(outside_dir.c_str(), 0755) == 0 &&
                    ::symlink(outside_dir.c_str(), path.substr(0, path.size() - 1).c_str()) == 0);
      else
        write_file(path, "old " + p);
    }
    ASSERT_EQ(::chdir(dl.c_str()), 0);
    far_end_install();
    console_set_area(1, 1, 80, 25);
    console_clear_area();
    run_external(far_session, ExternalCommand{{"/bin/sh", "-c", "printf new > X"}}, "ZMODEM ", "*.*", true);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(read_file(dl + "/" + c.lands), "new");
    for (const std::string& p : c.present)
      if (p.back() != '/' && p.back() != '>' && p.back() != '@') EXPECT_EQ(read_file(dl + "/" + p), "old " + p) << p;
    EXPECT_NE(::access(outside.c_str(), F_OK), 0) << "written through a link";
    EXPECT_TRUE(!std::filesystem::exists(outside_dir) || std::filesystem::is_empty(outside_dir))
        << "moved through a link";
    log_close();
    std::string log = read_file(dir + "/QX.LOG");
    EXPECT_NE(log.find(std::string("    X                   3") + c.log_mark + "\r\n"), std::string::npos) << log;
    if (c.screen) EXPECT_TRUE(screen_has(c.screen));
  }
}

// qx's own Zmodem receiver: a name taken goes to DUPS only when DUPS is a
// directory of the download directory's own; a DUPS that is a file, or a
// link to a directory elsewhere, leaves the file unstored, and nothing is
// created outside.
TEST_F(ReceivedFiles, ZmodemDuplicatesNeverLeaveTheDownloadDirectory) {
  struct Case {
    const char* what;
    const char* dups;  // "" none yet, "/" a directory, "file", "@" a link to a directory outside
    bool stored;       // the new X is stored in DUPS
  };
  const Case cases[] = {
      {"no DUPS yet", "", true},
      {"DUPS a directory", "/", true},
      {"DUPS a file", "file", false},
      {"DUPS a link to a directory outside", "@", false},
  };
  const std::string outside_dir = dir + "/elsewhere.d";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dl);
    std::filesystem::remove_all(outside_dir);
    ASSERT_EQ(::mkdir(dl.c_str(), 0755), 0);
    write_file(dl + "/X", "old");
    const std::string dups = dl + "/DUPS";
    const std::string kind = c.dups;
    if (kind == "/") ASSERT_EQ(::mkdir(dups.c_str(), 0755), 0);
    if (kind == "file") write_file(dups, "a file");
    if (kind == "@")
      ASSERT_TRUE(::mkdir(outside_dir.c_str(), 0755) == 0 && ::symlink(outside_dir.c_str(), dups.c_str()) == 0);
    ZmDisk disk;
    disk.dir = dl;
    ZmFile file;
    file.name = "X";
    file.size = 3;
    const int64_t start = zm_disk_begin(disk, file, false);
    if (c.stored) {
      ASSERT_EQ(start, 0);
      EXPECT_EQ(disk.kept_as, "DUPS/X");
      EXPECT_TRUE(zm_disk_write(disk, 0, reinterpret_cast<const uint8_t*>("new"), 3));
      EXPECT_TRUE(zm_disk_end(disk, ZmFileEnd::complete));
      EXPECT_EQ(read_file(dl + "/DUPS/X"), "new");
    } else {
      EXPECT_LT(start, 0);
      EXPECT_TRUE(disk.failed_file);
      EXPECT_EQ(disk.note, "keep X: DUPS is not a directory of its own");
      EXPECT_FALSE(disk.out.is_open());
    }
    EXPECT_EQ(read_file(dl + "/X"), "old");
    EXPECT_TRUE(!std::filesystem::exists(outside_dir) || std::filesystem::is_empty(outside_dir))
        << "created through a link";
  }
}

// A received file takes the sender's time, and of its mode only the read
// and write bits, within the umask and always readable and writable by
// its owner: never executable, set-user-ID, set-group-ID or sticky.
TEST_F(ReceivedFiles, ZmodemKeepsTheSendersTimeAndOnlyTheSafeModeBits) {
  struct Case {
    uint32_t mode;      // as the sender told it
    mode_t umask;
    mode_t expected;
  };
  const Case cases[] = {
      {0100644, 022, 0644}, {0100755, 022, 0644}, {0104755, 022, 0644}, {0102755, 022, 0644},
      {0101777, 022, 0644}, {0100666, 022, 0644}, {0100666, 0, 0666},  {0100600, 022, 0600},
      {0100444, 022, 0644}, {0100000, 022, 0600}, {0, 022, 0644},      {0100777, 077, 0600},
      {0100777, 0, 0666},   {0100711, 0, 0600},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(n));
    ZmDisk disk;
    disk.dir = dl;
    ZmFile file;
    file.name = "m" + std::to_string(n++);
    file.size = 3;
    file.mtime = 1500000000;
    file.mode = c.mode;
    const mode_t old = ::umask(c.umask);
    const int64_t start = zm_disk_begin(disk, file, false);
    ::umask(old);
    ASSERT_EQ(start, 0);
    EXPECT_TRUE(zm_disk_write(disk, 0, reinterpret_cast<const uint8_t*>("abc"), 3));
    EXPECT_TRUE(zm_disk_end(disk, ZmFileEnd::complete));
    struct stat st{};
    ASSERT_EQ(::stat((dl + "/" + file.name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << c.mode;
    EXPECT_EQ(st.st_mtime, 1500000000);
  }
}

// What the sender tells of each file: its size, time and mode, and the
// files and bytes still to go with this one counted, as sz counts them.
TEST_F(ReceivedFiles, ZmodemSenderCountsTheFilesAndBytesLeft) {
  write_file(dir + "/a", std::string(100, 'a'));
  write_file(dir + "/b", std::string(20, 'b'));
  write_file(dir + "/c", std::string(3, 'c'));
  ::chmod((dir + "/b").c_str(), 0640);
  ZmDisk disk;
  disk.paths = {dir + "/a", dir + "/b", dir + "/c"};
  struct Expected {
    const char* name;
    int64_t size;
    int files_left;
    int64_t bytes_left;
  };
  const Expected expected[] = {{"a", 100, 3, 123}, {"b", 20, 2, 23}, {"c", 3, 1, 3}};
  for (const Expected& e : expected) {
    ZmFile f;
    ASSERT_TRUE(zm_disk_next(disk, f));
    EXPECT_EQ(f.name, e.name);
    EXPECT_EQ(f.size, e.size);
    EXPECT_EQ(f.files_left, e.files_left) << e.name;
    EXPECT_EQ(f.bytes_left, e.bytes_left) << e.name;
    EXPECT_GT(f.mtime, 0);
    if (std::string(e.name) == "b") {
      EXPECT_EQ(f.mode, 0100640u);
    }
  }
  ZmFile none;
  EXPECT_FALSE(zm_disk_next(disk, none));
}

// With resume on, a part already here is gone on with only when the
// sender's CRC-32 of as many bytes is the part's own; else the name is
// taken (the file goes to DUPS, or into the directory when the part waits
// in the partial directory), and the part stays exactly as it was.  An
// empty file is no part of anything.
TEST_F(ReceivedFiles, ZmodemResumesOnlyAPartWithTheSendersBeginning) {
  const std::string whole = "the whole of the file, as the sender has it";
  const std::string part = whole.substr(0, 10);
  const auto crc_of = [](const std::string& bytes) {
    return int64_t(~crc32_run(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size())));
  };
  struct Case {
    const char* what;
    std::string here;  // the file's bytes in the directory ("-" none)
    std::string waiting;  // in the partial directory ("-" none)
    int64_t crc;       // the sender's answer (-2: it is never asked)
    int64_t start;
    const char* kept_as;
    const char* written;  // where the rest goes
  };
  const int64_t right = crc_of(part);
  const Case cases[] = {
      {"the same beginning", part, "-", right, 10, "F", "F"},
      {"another beginning", "0123456789", "-", right ^ 1, 0, "DUPS/F", "DUPS/F"},
      {"no answer from the sender", part, "-", -1, 0, "DUPS/F", "DUPS/F"},
      {"an empty file", "", "-", -2, 0, "DUPS/F", "DUPS/F"},
      {"longer than the sender's file", whole + "more", "-", -2, 0, "DUPS/F", "DUPS/F"},
      {"the same beginning in the partial directory", "-", part, right, 10, "F", "F"},
      {"another beginning in the partial directory", "-", "0123456789", right ^ 1, 0, "F", "F"},
  };
  const std::string partial = dir + "/partial";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dl);
    std::filesystem::remove_all(partial);
    ASSERT_EQ(::mkdir(dl.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(partial.c_str(), 0755), 0);
    if (c.here != "-") write_file(dl + "/F", c.here);
    if (c.waiting != "-") write_file(partial + "/F", c.waiting);
    ZmDisk disk;
    disk.dir = dl;
    disk.partial_dir = partial;
    disk.resume = true;
    ZmFile file;
    file.name = "F";
    file.size = int64_t(whole.size());
    int64_t start = zm_disk_begin(disk, file, true);
    if (c.crc != -2) {
      ASSERT_EQ(start, 10);
      start = zm_disk_check(disk, file, start, c.crc);
    }
    ASSERT_EQ(start, c.start);
    EXPECT_EQ(disk.kept_as, c.kept_as);
    const std::string rest = whole.substr(size_t(start));
    EXPECT_TRUE(zm_disk_write(disk, start, reinterpret_cast<const uint8_t*>(rest.data()), int(rest.size())));
    EXPECT_TRUE(zm_disk_end(disk, ZmFileEnd::complete));
    EXPECT_EQ(read_file(dl + "/" + c.written), whole);
    if (c.start == 0 && c.here != "-") {
      EXPECT_EQ(read_file(dl + "/F"), c.here) << "the part was changed";
    }
    if (c.start == 0 && c.waiting != "-") {
      EXPECT_EQ(read_file(partial + "/F"), c.waiting) << "the part was changed";
    }
  }
}

// A Zmodem receiver on the disk, fed what a hostile sender might send.
struct HostileLine {
  std::vector<uint8_t> wire, answers;
  size_t at = 0;
  int64_t now = 0;
  ZmDisk disk;
};

// What a sender's frames do to the download directory: a command is
// never run, the file header's flags never make a file replace or be
// appended to another, and its name, size, time and mode fields, whatever
// they hold, give a file inside the directory under a short clean name.
TEST_F(ReceivedFiles, ZmodemFramesFromAHostileSenderStayInTheDirectory) {
  struct Case {
    const char* what;
    uint8_t type;           // ZFILE, or ZCOMMAND
    ZmHeader flags;
    std::string name, info;
    std::string stored;     // the file the data went to ("" none)
  };
  const std::string long_name(5000, 'n');
  const Case cases[] = {
      {"a command", ZCOMMAND, {0, 0, 0, 0}, "touch " + dl + "/ran", "", ""},
      {"replace an existing file (ZMCLOB)", ZFILE, {0, 0, 4, ZCBIN}, "X", "3", "DUPS/X"},
      {"append to an existing file (ZMAPND)", ZFILE, {0, 0, 3, ZCBIN}, "X", "3", "DUPS/X"},
      // the sender never answers the ZCRC and sends data all the same
      {"resume an existing file", ZFILE, {0, 0, 0, ZCRESUM}, "X", "99", ""},
      {"a very long name", ZFILE, {0, 0, 0, ZCBIN}, long_name, "3", std::string(60, 'n')},
      {"a path out of the directory", ZFILE, {0, 0, 0, ZCBIN}, "../../" + std::string("up"), "3", "up"},
      {"fields out of range", ZFILE, {0, 0, 0, ZCBIN}, "F", "-5 77777777777777777777777 7777777 0 -3 -9", "F"},
      {"fields that are not numbers", ZFILE, {0, 0, 0, ZCBIN}, "G", "x y z", "G"},
  };
  const ZmEscape esc = zm_escape_for(false, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dl);
    ASSERT_EQ(::mkdir(dl.c_str(), 0755), 0);
    write_file(dl + "/X", "old");
    HostileLine l;
    l.disk.dir = dl;
    l.disk.resume = true;
    std::string body = c.name + '\0' + c.info + '\0';
    zm_put_bin_header(l.wire, c.type, c.flags, true, esc);
    zm_put_subpacket(l.wire, reinterpret_cast<const uint8_t*>(body.data()), int(body.size()), ZCRCW, true, esc);
    zm_put_bin_header(l.wire, ZDATA, zm_position(0), true, esc);
    zm_put_subpacket(l.wire, reinterpret_cast<const uint8_t*>("new"), 3, ZCRCE, true, esc);
    zm_put_bin_header(l.wire, ZEOF, zm_position(3), true, esc);
    zm_put_hex_header(l.wire, ZFIN, zm_position(0));
    l.wire.push_back('O');
    l.wire.push_back('O');
    ZmIo io;
    io.user = &l;
    io.read = [](void* u, uint8_t* b, int max) {
      HostileLine& h = *static_cast<HostileLine*>(u);
      int n = int(std::min(h.wire.size() - h.at, size_t(max)));
      std::copy(h.wire.begin() + long(h.at), h.wire.begin() + long(h.at) + n, b);
      h.at += size_t(n);
      return n;
    };
    io.write = [](void* u, const uint8_t* d, int n) {
      static_cast<HostileLine*>(u)->answers.insert(static_cast<HostileLine*>(u)->answers.end(), d, d + n);
      return true;
    };
    io.now_ms = [](void* u) { return static_cast<HostileLine*>(u)->now; };
    io.file_begin = [](void* u, const ZmFile& f, bool r) { return zm_disk_begin(static_cast<HostileLine*>(u)->disk, f, r); };
    io.resume_check = [](void* u, const ZmFile& f, int64_t n, int64_t crc) {
      return zm_disk_check(static_cast<HostileLine*>(u)->disk, f, n, crc);
    };
    io.write_file = [](void* u, int64_t at, const uint8_t* d, int n) {
      return zm_disk_write(static_cast<HostileLine*>(u)->disk, at, d, n);
    };
    io.file_end = [](void* u, const ZmFile&, ZmFileEnd how, int64_t) {
      return zm_disk_end(static_cast<HostileLine*>(u)->disk, how);
    };
    ZmOptions opt;
    opt.zrqinit_seen = true;
    ZmSession s;
    zm_start_receive(s, io, opt);
    for (int i = 0; i < 200; ++i) {
      ZmStatus st = zm_step(s);
      if (st == ZmStatus::done || st == ZmStatus::failed) break;
      if (st == ZmStatus::waiting) l.now += 20000;  // the sender never answers a ZCRC
    }
    l.disk.out.close();
    EXPECT_EQ(read_file(dl + "/X"), "old");
    EXPECT_FALSE(std::filesystem::exists(dl + "/ran"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/up"));
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dl)) {
      if (!e.is_regular_file()) continue;
      std::string n = e.path().string().substr(dl.size() + 1);
      EXPECT_LE(e.path().filename().string().size(), 60u) << n;
      EXPECT_EQ(e.status().permissions() & (std::filesystem::perms::owner_exec | std::filesystem::perms::set_uid),
                std::filesystem::perms::none) << n;
      if (n != "X") names.push_back(n);
    }
    if (!c.stored.empty()) {
      ASSERT_EQ(names.size(), 1u);
      EXPECT_EQ(names[0], c.stored);
      EXPECT_EQ(read_file(dl + "/" + c.stored), "new");
    } else {
      EXPECT_TRUE(names.empty());
    }
    if (c.type == ZCOMMAND) {
      ZmReader r;
      bool completed = false;
      for (uint8_t b : l.answers)
        if (zm_feed(r, b) == ZmGot::header && r.type == ZCOMPL) completed = zm_position_of(r.hdr) != 0;
      EXPECT_TRUE(completed) << "a ZCOMPL that says the command failed";
    }
  }
}

// Moving across file systems copies: a copy the disk refuses is removed
// and the original stays.
TEST_F(ReceivedFiles, AMoveAcrossFileSystemsChecksTheCopy) {
  struct stat a{}, b{};
  if (::stat("/dev/shm", &a) != 0 || ::stat(dir.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  std::string from = "/dev/shm/qx-move-" + std::to_string(::getpid());
  std::string data(100000, 'x');
  for (long room : {-1L, 50000L}) {
    SCOPED_TRACE(room);
    write_file(from, data);
    disk = FakeDisk{room, 0, false};
    std::string to = dl + "/moved";
    ::unlink(to.c_str());
    int err = file_move_new(from, to);
    if (room < 0) {
      EXPECT_EQ(err, 0);
      EXPECT_EQ(read_file(to), data);
      EXPECT_NE(::access(from.c_str(), F_OK), 0);
    } else {
      EXPECT_EQ(err, ENOSPC);
      EXPECT_NE(::access(to.c_str(), F_OK), 0);
      EXPECT_EQ(read_file(from), data);
    }
    ::unlink(from.c_str());
  }
}

}  // namespace
