// A transfer line over a plain descriptor (a pseudo-terminal, a socket or
// a pipe pair), buffered in user space: bytes are read and written in
// large chunks, never one system call per byte.  Used by tools/qx_xfer and
// by the tests that run two ends of a transfer in two processes.
#include "transfer/fdline.h"

#include "platform/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <vector>

namespace {

FdLine& of(void* user) { return *static_cast<FdLine*>(user); }

// Writes the queue from tpos onward. Without `block` it stops at the first write that would wait;
// with it, it polls in rounds of up to a second until the queue is empty or the line fails.
void try_write(FdLine& line, bool block) {
  while (line.tpos < line.tx.size()) {
    ssize_t n = ::write(line.out, line.tx.data() + line.tpos, line.tx.size() - line.tpos);
    if (n > 0) {
      line.tpos += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A hard write error ends the line. The queue is dropped with it, so callers that wait for
    // empty output still finish.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      line.hup = true;
      line.tx.clear();
      line.tpos = 0;
      return;
    }
    if (!block) break;
    pollfd p{line.out, POLLOUT, 0};
    ::poll(&p, 1, 1000);
  }
  if (line.tpos == line.tx.size()) {
    line.tx.clear();
    line.tpos = 0;
  } else if (line.tpos > 65536) {
    // Bytes already written stay at the front until more than 65536 have gathered, which spares
    // moving the rest of the queue after each partial write.
    line.tx.erase(line.tx.begin(), line.tx.begin() + long(line.tpos));
    line.tpos = 0;
  }
}

bool fill(FdLine& line) {
  if (line.rpos < line.rlen) return true;
  // After a read that found nothing, `dry` answers further polls without a system call. Only
  // fd_idle and fd_flush_input clear it, so a loop that waits for input must idle between polls.
  if (line.dry || line.hup) return false;
  // Output that fd_send_bytes held back leaves before the read, since the other end may be waiting
  // for it before it answers.
  if (!line.tx.empty()) try_write(line, false);
  ssize_t n = ::read(line.in, line.rx.data(), line.rx.size());
  if (n > 0) {
    line.rpos = 0;
    line.rlen = int(n);
    return true;
  }
  // A read of 0 is the end of the input and counts as lost carrier; EAGAIN and EINTR only mean
  // nothing has come yet.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) line.hup = true;
  line.dry = true;
  return false;
}

void fd_send_bytes(void* user, const uint8_t* b, int n) {
  FdLine& line = of(user);
  line.tx.insert(line.tx.end(), b, b + n);
  size_t pending = line.tx.size() - line.tpos;
  // One to three pending bytes, such as a single reply byte, go out at once, and so do 4096 or
  // more. A 100-byte piece on an empty queue waits for the next read, idle or drain.
  if (pending >= 4096 || pending <= 3) try_write(line, false);
  // At 1 MiB of backlog the sender blocks, which bounds the queue's memory.
  if (line.tx.size() - line.tpos >= (1u << 20)) try_write(line, true);
}
void fd_send_byte(void* user, uint8_t b) { fd_send_bytes(user, &b, 1); }

int fd_poll(void* user) {
  FdLine& line = of(user);
  if (!fill(line)) return -1;
  return line.rx[size_t(line.rpos++)];
}
bool fd_waiting(void* user) { return fill(of(user)); }
int fd_read(void* user, uint8_t* out, int max) {
  FdLine& line = of(user);
  if (!fill(line)) return 0;
  int n = std::min(max, line.rlen - line.rpos);
  std::copy_n(line.rx.data() + line.rpos, n, out);
  line.rpos += n;
  return n;
}

void fd_flush_input(void* user) {
  FdLine& line = of(user);
  line.rpos = line.rlen = 0;
  line.dry = false;
  while (!line.hup) {
    ssize_t n = ::read(line.in, line.rx.data(), line.rx.size());
    if (n > 0) continue;
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) line.hup = true;
    break;
  }
  line.dry = false;
}

void fd_reset_output(void* user) {
  FdLine& line = of(user);
  line.tx.clear();
  line.tpos = 0;
}
void fd_wait_output_empty(void* user) { try_write(of(user), true); }
int fd_tx_pending(void* user) { return int(of(user).tx.size() - of(user).tpos); }
int fd_carrier(void* user) { return of(user).hup ? 0 : 1; }

void fd_idle(void* user, int ms) {
  FdLine& line = of(user);
  if (line.rpos < line.rlen) return;
  if (!line.tx.empty()) try_write(line, false);
  pollfd p[2] = {{line.in, POLLIN, 0}, {line.out, POLLOUT, 0}};
  // The output is polled only while something is queued; an idle writable descriptor would end
  // each wait at once.
  int n = line.tx.empty() ? 1 : 2;
  if (ms > 50) ms = 50;
  // A negative timeout would make poll wait without limit.
  if (ms < 0) ms = 0;
  ::poll(p, nfds_t(n), ms);
  line.dry = false;
}

int fd_key(void*) { return 0; }

void set_nonblock(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

TransferIo transfer_io_fd(FdLine& line, int in_fd, int out_fd) {
  line = FdLine{};
  line.in = in_fd;
  line.out = out_fd;
  set_nonblock(in_fd);
  if (out_fd != in_fd) set_nonblock(out_fd);
  TransferIo io;
  io.user = &line;
  io.send_byte = fd_send_byte;
  io.send_bytes = fd_send_bytes;
  io.poll = fd_poll;
  io.bytes_waiting = fd_waiting;
  io.flush_input = fd_flush_input;
  io.reset_output = fd_reset_output;
  io.wait_output_empty = fd_wait_output_empty;
  io.tx_pending = fd_tx_pending;
  io.carrier = fd_carrier;
  io.now_ms = [](void*) { return clock_ms(); };
  io.idle = fd_idle;
  io.key = fd_key;
  io.read = fd_read;
  return io;
}

int fd_line_open_device(const char* path) {
  int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, and clearing HUPCL keeps the last close from hanging
    // up.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~HUPCL;
    ::tcsetattr(fd, TCSANOW, &t);
  }
  return fd;
}
