// The test fake of a host line: the far end is the FakeLineState the
// test holds.  Bytes the program sends collect in to_far; bytes the test
// pushes come out of from_far; the status bits are whatever the test set.
#include "platform/line_fake.h"

#include <algorithm>
#include <cstring>

// Every operation here works on this one global state and ignores the HostLine's contents, so two
// lines opened on the fake share bytes, pins and counters. Opening and closing leave the state
// alone; only fake_line_reset restores the defaults. There is no descriptor to wait on, so pushed
// bytes are found by reading.
FakeLineState fake_line{};

void fake_line_reset() { fake_line = FakeLineState{}; }
void fake_line_push(std::string_view bytes) { fake_line.from_far.append(bytes); }

std::string fake_line_take() {
  std::string out;
  out.swap(fake_line.to_far);
  return out;
}

namespace {

int fake_open(HostLine& line, const std::string& spec, std::string& error) { return 0; }
void fake_close(HostLine& line) {}

int fake_read(HostLine& line, uint8_t* buf, int max) {
  int n = int(std::min<size_t>(size_t(max), fake_line.from_far.size()));
  if (n <= 0) return 0;
  std::memcpy(buf, fake_line.from_far.data(), size_t(n));
  fake_line.from_far.erase(0, size_t(n));
  return n;
}

int fake_write(HostLine& line, const uint8_t* buf, int n) {
  // The room is a budget that writes use up: with 5 left, a write of 8 takes 5 and the next takes
  // 0. The outer max keeps a negative room from turning into a huge size_t.
  int take = std::max(0, std::min(n, fake_line.write_room));
  fake_line.to_far.append(reinterpret_cast<const char*>(buf), size_t(take));
  fake_line.write_room -= take;
  if (take > 0) ++fake_line.writes;
  return take;
}

void fake_set_params(HostLine& line, const LineParams& params) {
  fake_line.params = params;
  ++fake_line.params_sets;
  // A speed over the limit leaves the earlier one in force: with speed_most 2400, setting 1200
  // then 9600 still reports 1200, though params holds 9600.
  if (fake_line.speed_most == 0 || params.speed <= fake_line.speed_most) fake_line.speed_in_force = params.speed;
}

uint32_t fake_speed_in_force(HostLine&) { return fake_line.speed_in_force; }

void fake_set_control(HostLine& line, bool dtr, bool rts) {
  fake_line.dtr = dtr;
  fake_line.rts = rts;
}

uint8_t fake_status(HostLine& line) { return fake_line.status; }

void fake_set_break(HostLine& line, bool on) {
  // Counts off-to-on changes, so repeating on=true adds nothing.
  if (on && !fake_line.brk) ++fake_line.breaks;
  fake_line.brk = on;
}

int fake_wait_fd(HostLine& line) { return -1; }
int fake_wake_ms(HostLine&) { return fake_line.wake_ms; }
bool fake_paced(HostLine&) { return fake_line.paced; }
bool fake_holds_far_end(HostLine&) { return fake_line.holds_far_end; }

}  // namespace

extern const HostLineOps line_fake_ops;
const HostLineOps line_fake_ops{"fake",          fake_open,   fake_close,     fake_read,   fake_write,
                                fake_set_params, fake_set_control, fake_status, fake_set_break,
                                fake_wait_fd,    nullptr,          fake_wake_ms, fake_paced,
                                fake_speed_in_force, fake_holds_far_end};
