// The capture buffer: blocks and backspace across their edges, the status
// field, spilling with a tiny "CL", the spill file's lock, the flush
// before a child program, and what a save writes, byte for byte.
#include "capture_fixture.h"
#include "support/fake_disk.h"

namespace {

// What the buffer should hold after the bytes: a backspace takes back the
// character before it, if any.
std::string kept(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    if (c == '\b') {
      if (!out.empty()) out.pop_back();
    } else {
      out += c;
    }
  }
  return out;
}

std::string backspaces(int n) { return std::string(size_t(n), '\b'); }

}  // namespace

TEST_F(CaptureTest, BlocksAndBackspaceAcrossTheirEdges) {
  const struct {
    const char* name;
    std::string bytes;
    std::vector<int> counts;  // of the blocks in memory, oldest first
    int total;
  } cases[] = {
      {"empty", "", {0}, 0},
      {"one short of a block", stream(1023), {1023}, 0},
      {"exactly a block", stream(1024), {1024, 0}, 1},
      {"a block and one", stream(1025), {1024, 1}, 1},
      {"back over the edge", stream(1024) + "\b", {1023}, 0},
      {"back to the edge and over it", stream(1025) + backspaces(2), {1023}, 0},
      {"back at the very start", "\b\bab\b", {1}, 0},
      {"back through two blocks", stream(2048) + backspaces(1030), {1018}, 0},
      {"more backspaces than text", "abc" + backspaces(5) + "d", {1}, 0},
      {"three blocks", stream(3 * 1024 + 5), {1024, 1024, 1024, 5}, 3},
  };
  for (const auto& c : cases) {
    capture_reset();
    capture_start(CAPTURE_ON);
    feed(c.bytes);
    const CaptureView v = capture_view();
    std::vector<int> counts;
    for (const CaptureBlock& b : *v.blocks) counts.push_back(b.count);
    EXPECT_EQ(counts, c.counts) << c.name;
    EXPECT_EQ(v.total_full, c.total) << c.name;
    EXPECT_EQ(v.full_in_memory, c.total) << c.name;
    EXPECT_EQ(capture_text(), kept(c.bytes)) << c.name;
    char field[40];
    std::snprintf(field, sizeof field, " CAPTURE: %-17d", c.total);
    EXPECT_EQ(status_field(), field) << c.name;
  }
}

TEST_F(CaptureTest, SuspendedAndOffCaptureNothing) {
  capture_start(CAPTURE_ON);
  feed("kept ");
  capture_suspend_toggle();
  EXPECT_EQ(status_field(), " Suspend: 0                ");
  feed("dropped\b\b\b");
  capture_suspend_toggle();
  EXPECT_EQ(status_field(), " CAPTURE: 0                ");
  feed("again");
  EXPECT_EQ(capture_text(), "kept again");
  capture_reset();
  capture_suspend_toggle();  // off stays off
  feed("nothing");
  EXPECT_EQ(capture_view().state, CAPTURE_OFF);
  EXPECT_EQ(capture_text(), "");
}

// A door program's return starts capture again in the state it had.
TEST_F(CaptureTest, StartsInTheStateItIsGiven) {
  capture_start(CAPTURE_SUSPENDED);
  EXPECT_EQ(status_field(), " Suspend: 0                ");
  feed("not kept");
  EXPECT_EQ(capture_text(), "");
  capture_suspend_toggle();
  feed("kept");
  EXPECT_EQ(capture_text(), "kept");
}

// Whatever the size, what is spilled and what is held make up the stream;
// the spill file begins with the separator and holds whole blocks.
TEST_F(CaptureTest, SpillingKeepsEveryByteInOrder) {
  const struct {
    int cl;
    size_t bytes;
    int in_memory;  // full blocks held afterwards
  } cases[] = {
      {8, 8 * 1024, 8},          // not more than CL: nothing spilled
      {8, 9 * 1024, 5},          // the 9th full block spills the 4 oldest
      {8, 9 * 1024 + 100, 5},
      {8, 100 * 1024 + 17, 8},
      {1, 5 * 1024 + 3, 1},      // half of 1 is still one block
      {3, 40 * 1024, 3},         // 4 full spill one
  };
  for (const auto& c : cases) {
    capture_reset();
    (void)::unlink("$$SPILL");
    settings.capture_kb = int16_t(c.cl);
    capture_start(CAPTURE_ON);
    const std::string sent = stream(c.bytes);
    feed(sent);
    const CaptureView v = capture_view();
    EXPECT_EQ(v.full_in_memory, c.in_memory) << c.cl << " " << c.bytes;
    EXPECT_EQ(v.total_full, int(c.bytes / 1024)) << c.cl << " " << c.bytes;
    const std::string spilled = c.bytes > size_t(c.cl) * 1024 ? after_separator(spill()) : spill();
    EXPECT_EQ(spilled.size() % 1024, 0u) << c.cl << " " << c.bytes;
    EXPECT_TRUE(spilled + capture_text() == sent) << c.cl << " " << c.bytes;
    ASSERT_TRUE(capture_toggle("OUT.TXT"));
    EXPECT_TRUE(after_separator(read_file("OUT.TXT")) == sent) << c.cl << " " << c.bytes;
    EXPECT_FALSE(exists("$$SPILL"));
    EXPECT_EQ(capture_view().state, CAPTURE_OFF);
  }
}

TEST_F(CaptureTest, SaveWithoutSpillBeginsWithTheSeparatorNamingTheSystem) {
  call_state.connected = 1;  // a call to Night Owl BBS, as call_started leaves it
  std::snprintf(call_state.name.data(), call_state.name.size(), "Night Owl BBS");
  capture_start(CAPTURE_ON);
  feed("hello\r\n");
  ASSERT_TRUE(capture_toggle("OUT.TXT"));
  EXPECT_EQ(after_separator(read_file("OUT.TXT"), "Night Owl BBS"), "hello\r\n");
  call_state.connected = 0;
  capture_start(CAPTURE_ON);
  feed("x");
  ASSERT_TRUE(capture_toggle("OUT2.TXT"));
  EXPECT_EQ(after_separator(read_file("OUT2.TXT")), "x");
}

// The separator names the system a capture began on even when the call
// has ended by the save.
TEST_F(CaptureTest, ACaptureBegunOnACallNamesItsSystemAfterTheHangUp) {
  call_state.connected = 1;
  std::snprintf(call_state.name.data(), call_state.name.size(), "Night Owl BBS");
  capture_start(CAPTURE_ON);
  feed("before\r\n");
  call_state.connected = 0;  // the far end hung up
  feed("after");
  ASSERT_TRUE(capture_toggle("OUT.TXT"));
  EXPECT_EQ(after_separator(read_file("OUT.TXT"), "Night Owl BBS"), "before\r\nafter");
}

// A spill file an earlier run left behind comes first in the next save,
// and goes with it.
TEST_F(CaptureTest, ALeftOverSpillFileIsTakenIntoTheNextSave) {
  write_file("$$SPILL", "left from before|");
  capture_start(CAPTURE_ON);
  feed("now");
  ASSERT_TRUE(capture_toggle("OUT.TXT"));
  EXPECT_EQ(read_file("OUT.TXT"), "left from before|now");
  EXPECT_FALSE(exists("$$SPILL"));
}

// A second live program finds "$$SPILL" locked: it spills to a name of
// its own, says so, and leaves the first one's file alone.
TEST_F(CaptureTest, ALockedSpillFileIsLeftToItsOwner) {
  write_file("$$SPILL", "the other's");
  FileHandle other;
  ASSERT_TRUE(other.open(dir + "/$$SPILL", O_RDWR));
  ASSERT_EQ(::flock(other.fd, LOCK_EX | LOCK_NB), 0);
  static std::string told;
  told.clear();
  capture_set_events(CaptureEvents{[](const char* path) { told += path; }});
  settings.capture_kb = 1;
  capture_start(CAPTURE_ON);
  const std::string own = capture_view().spill_path;
  EXPECT_NE(own, dir + "/$$SPILL");
  EXPECT_EQ(told, own);
  EXPECT_EQ(own.rfind(dir + "/$$SPILL.", 0), 0u) << own;
  const std::string sent = stream(3 * 1024 + 9);
  feed(sent);
  EXPECT_EQ(read_file("$$SPILL"), "the other's");
  ASSERT_TRUE(capture_toggle("OUT.TXT"));
  EXPECT_TRUE(after_separator(read_file("OUT.TXT")) == sent);
  EXPECT_EQ(read_file("$$SPILL"), "the other's");
  EXPECT_FALSE(exists(own));
}

// Before a child program everything goes to the spill file; capture goes
// on in the same state, and the save holds both parts.
TEST_F(CaptureTest, FlushBeforeAChildProgram) {
  for (int state : {CAPTURE_ON, CAPTURE_SUSPENDED}) {
    capture_reset();
    (void)::unlink("$$SPILL");
    capture_start(CAPTURE_ON);
    const std::string before = stream(2 * 1024 + 300);
    feed(before);
    if (state == CAPTURE_SUSPENDED) capture_suspend_toggle();
    capture_flush_for_child();
    const CaptureView v = capture_view();
    EXPECT_EQ(v.state, state);
    ASSERT_EQ(v.blocks->size(), 1u);
    EXPECT_EQ(v.blocks->front().count, 0);
    EXPECT_EQ(v.total_full, 2);
    EXPECT_TRUE(after_separator(spill()) == before);
    if (state == CAPTURE_SUSPENDED) capture_suspend_toggle();
    feed("after");
    ASSERT_TRUE(capture_toggle("OUT.TXT"));
    EXPECT_TRUE(after_separator(read_file("OUT.TXT")) == before + "after");
  }
}

// A spill write the disk refuses frees nothing and leaves the spill file
// as long as it was; the user is told and capture goes on.
TEST_F(CaptureTest, AFailedSpillWriteFreesNothing) {
  settings.capture_kb = 2;
  capture_start(CAPTURE_ON);
  const std::string first = stream(3 * 1024);
  feed(first);  // spills one block
  const std::string spilled = spill();
  ASSERT_EQ(after_separator(spilled).size(), 1024u);
  disk = FakeDisk{};
  disk.room = 100;  // a part of the next block fits, then the disk is full
  file_ops_install(fake_disk_ops);
  type({" "});
  feed(stream(1024, 3 * 1024));
  file_ops_reset();
  ASSERT_EQ(screens().size(), 1u);
  EXPECT_NE(screens()[0].find("Cannot access SPILL file"), std::string::npos) << screens()[0];
  EXPECT_EQ(spill(), spilled);
  EXPECT_EQ(capture_view().full_in_memory, 3);
  EXPECT_EQ(capture_view().state, CAPTURE_ON);
  ASSERT_TRUE(capture_toggle("OUT.TXT"));
  EXPECT_TRUE(after_separator(read_file("OUT.TXT")) == first + stream(1024, 3 * 1024));
}

// The field is written whole: no digit is left behind when the number
// shrinks or capture ends, past 1000 KB as well.
TEST_F(CaptureTest, TheStatusFieldIsClearedWhole) {
  settings.capture_kb = 256;
  capture_start(CAPTURE_ON);
  feed(std::string(1001 * 1024, 'x'));
  EXPECT_EQ(status_field(), " CAPTURE: 1001             ");
  feed(backspaces(1024 * 2));
  EXPECT_EQ(status_field(), " CAPTURE: 999              ");
  ASSERT_TRUE(capture_toggle("OUT.TXT"));
  status_redraw();
  EXPECT_EQ(status_field(), std::string(27, ' '));
}
