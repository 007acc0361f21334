// platform_wait: the one place the program sleeps.  It polls the host
// terminal and the lines' descriptors, feeds typed bytes to the keyboard
// decoder, services the UARTs, moves the speaker's queued tones on and keeps
// the screen up to date.  With the fake clock it moves the clock instead of
// sleeping.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/clock.h"
#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/speaker.h"
#include "platform/uart.h"
#include "platform/video.h"

namespace {

constexpr int MAX_LINE_FDS = 8;

// One byte decodes to at most two keys (a pending Esc and the key after
// it); the terminal is read only while the queue has room for what comes.
constexpr int KEYS_PER_BYTE = 2;

bool keyboard_has_room() { return kbd_room() >= KEYS_PER_BYTE; }

// Reads what the host terminal has and decodes it; true when bytes came.
bool read_keyboard() {
  std::array<uint8_t, 256> buf{};
  size_t room = size_t(kbd_room() / KEYS_PER_BYTE);
  if (room == 0) return false;
  ssize_t n = read(STDIN_FILENO, buf.data(), std::min(buf.size(), room));
  if (n <= 0) return false;
  kbd_decode(buf.data(), int(n), clock_ms());
  return true;
}

bool polling = false;  // host_poll_input() is running: no nesting

void look_at_keyboard_now() {
  if (!host_terminal_active()) return;
  pollfd pfd{STDIN_FILENO, POLLIN, 0};
  if (poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN)) read_keyboard();
  kbd_decode_timeout(clock_ms());
}

void fake_wait(int ms) {
  clock_fake_advance(uint32_t(ms));
  speaker_service();
  interrupts_service();
  if (clock_fake_wait_hook) clock_fake_wait_hook();
  interrupts_service();  // what the hook's far end sent arrives in this wait
  look_at_keyboard_now();
  video_render_if_due();
}

// The poll timeout: the rest of the wait, shortened so that a lone ESC
// becomes the Esc key, a waiting frame is drawn and the next queued tone
// starts in time.
int poll_timeout(uint64_t deadline, uint64_t now) {
  int timeout = deadline > now ? int(std::min<uint64_t>(deadline - now, 60'000)) : 0;
  if (host_terminal_active() && kbd_decode_pending()) {
    uint64_t esc = kbd_decode_deadline();
    timeout = std::min(timeout, esc > now ? int(esc - now) : 0);
  }
  int frame = video_render_wait_ms();
  if (frame >= 0) timeout = std::min(timeout, frame);
  int tone = speaker_next_ms();
  if (tone >= 0) timeout = std::min(timeout, tone);
  return timeout;
}

}  // namespace

void host_poll_input() {
  speaker_service();
  if (polling || !host_terminal_active()) return;
  polling = true;
  look_at_keyboard_now();
  video_render_if_due();
  polling = false;
}

// The descriptors a wait stops watching: a line that hung up or failed
// reports so at once, forever (with POLLIN, though nothing more comes),
// and would otherwise end every wait at once and spin the program.  The
// UART model sees the hangup on its own reads.
struct Ignored {
  std::array<int, MAX_LINE_FDS> fds{};
  int count = 0;
  bool has(int fd) const { return std::find(fds.begin(), fds.begin() + count, fd) != fds.begin() + count; }
  void add(int fd) {
    if (count < MAX_LINE_FDS && !has(fd)) fds[count++] = fd;
  }
};

// Set once standard input has hung up: it reports so at every poll from
// then on, and watching it would turn every wait into a spin.
static bool keyboard_hung_up = false;
// The line descriptor last seen hung up: the first sight ends the wait
// (the program may be sleeping until a minute is out, and the lost line
// is to be noticed now); after that the descriptor is only ignored.
static int line_hup_seen = -1;

void platform_wait(int ms) {
  if (ms < 0) ms = 0;
  if (clock_fake_enabled()) return fake_wait(ms);
  uint64_t deadline = clock_ms() + uint64_t(ms);
  // A request to end cuts short the wait it arrives in, so that dialogs
  // unwind; the waits of the orderly shut-down after it run their time.
  const bool ending_at_entry = host_termination_requested();
  // The end of the queued tones ends the wait too: whoever waits for a
  // tune to finish goes on at once.
  const bool playing_at_entry = speaker_playing();
  Ignored ignored;
  uart_take_arrival();  // what came before the wait was seen by its caller
  for (;;) {
    speaker_service();
    interrupts_service();
    video_render_if_due();
    // Bytes the service just took from a line are something: the line's
    // descriptor has nothing more to say of them.
    if (uart_take_arrival()) return;
    std::array<pollfd, MAX_LINE_FDS + 1> pfds{};
    int count = 0;
    // A full queue: the typed bytes wait in the terminal (polling it would
    // only wake this wait again and again).
    bool keyboard = host_terminal_active() && keyboard_has_room() && !keyboard_hung_up;
    if (keyboard) pfds[count++] = {STDIN_FILENO, POLLIN, 0};
    std::array<int, MAX_LINE_FDS> line_fds{};
    int lines = std::clamp(uart_wait_fds(line_fds.data(), MAX_LINE_FDS), 0, MAX_LINE_FDS);
    for (int i = 0; i < lines; ++i)
      if (!ignored.has(line_fds[i])) pfds[count++] = {line_fds[i], POLLIN, 0};

    uint64_t now = clock_ms();
    int ready = poll(pfds.data(), nfds_t(count), poll_timeout(deadline, now));
    bool input = false;
    for (int i = 0; i < count && ready > 0; ++i) {
      short ev = pfds[i].revents;
      if (pfds[i].fd == line_hup_seen && !(ev & (POLLHUP | POLLERR | POLLNVAL))) line_hup_seen = -1;
      if (!ev) continue;
      if (keyboard && i == 0) {
        if (read_keyboard()) input = kbd_available();
        if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
          keyboard_hung_up = true;
          host_request_termination();
        }
      } else if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
        ignored.add(pfds[i].fd);  // the service below still takes what is left
        if (pfds[i].fd != line_hup_seen) input = true;
        line_hup_seen = pfds[i].fd;
      } else if (ev & POLLIN) {
        input = true;
      }
    }
    if (host_terminal_active()) kbd_decode_timeout(clock_ms());
    speaker_service();
    interrupts_service();
    video_render_if_due();
    if (input || kbd_available()) return;
    if (playing_at_entry && !speaker_playing()) return;
    if (!ending_at_entry && host_termination_requested()) return;
    // A signal (a new terminal size, a request to end) ends the wait too:
    // what it asks for is done by the caller, not at the end of a sleep.
    if (ready < 0) return;
    if (clock_ms() >= deadline) return;
  }
}
