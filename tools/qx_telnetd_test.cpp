// A small telnet server for the tests of the built-in modem.  It listens
// on 127.0.0.1, prints "PORT n" on standard output, serves connections one
// after another (--count, default 1) and then exits.  Per connection it
// asks for ECHO, SGA, BINARY both ways, TERMINAL-TYPE and NAWS, records
// what the client answered in the --log file ("TTYPE ANSI", "NAWS 80 24",
// "BINARY yes"; "CLOSED" when the client hangs up), and then
//   --echo         echoes the client's data (the default),
//   --screen FILE  sends FILE (an ANSI screen) first, then echoes,
//   --exec CMD     runs `sh -c CMD` with its standard input and output
//                  relayed to the connection (IAC doubled and undoubled),
//                  closing the connection when CMD ends,
//   --hangup-after S  closes the connection S seconds after it opened,
//   --stamps FILE  (with --exec) writes to FILE the time of the first data
//                  byte from the client ("client S.N"), of the first from
//                  CMD ("program S.N") and, once CMD has ended and its
//                  output is sent, of its end ("end S.N"); seconds since
//                  the epoch, as date +%s.%N.
// Its telnet handling is written apart from the modem's own codec, so the
// two check each other.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                        SE = 240;

std::string log_path, screen_path, exec_cmd, stamps_path;
int hangup_after = 0;
FILE* logf = nullptr;

void note(const std::string& s) {
  if (!logf) return;
  std::fprintf(logf, "%s\n", s.c_str());
  std::fflush(logf);
}

void stamp(const char* what) {
  if (stamps_path.empty()) return;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (FILE* f = std::fopen(stamps_path.c_str(), "a")) {
    std::fprintf(f, "%s %lld.%09ld\n", what, (long long)ts.tv_sec, ts.tv_nsec);
    std::fclose(f);
  }
}

bool write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += size_t(n);
  }
  return true;
}

std::string escape_iac(const char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += p[i];
    if ((unsigned char)p[i] == IAC) out += char(IAC);
  }
  return out;
}

// Decoder state for the client's bytes.
struct Peer {
  int st = 0;  // 0 data, 1 iac, 2 verb, 3 sb, 4 sb-iac
  unsigned char verb = 0;
  std::string sb;
  bool client_binary = false, last_cr = false;
};

void on_verb(int sock, Peer& p, unsigned char verb, unsigned char opt) {
  const char* names[] = {"WILL", "WONT", "DO", "DONT"};
  note(std::string(names[verb - WILL]) + " " + std::to_string(opt));
  if (verb == WILL && opt == 24) {
    // TERMINAL-TYPE SEND
    write_all(sock, std::string{char(IAC), char(SB), char(24), char(1), char(IAC), char(SE)});
  }
  if (verb == WILL && opt == 0) {
    p.client_binary = true;
    note("BINARY yes");
  }
  if (verb == WONT && opt == 0) p.client_binary = false;
}

void on_sb(Peer& p) {
  if (p.sb.size() >= 2 && (unsigned char)p.sb[0] == 24 && p.sb[1] == 0)
    note("TTYPE " + p.sb.substr(2));
  if (p.sb.size() == 5 && (unsigned char)p.sb[0] == 31) {
    auto b = [&](int i) { return (unsigned char)p.sb[i]; };
    note("NAWS " + std::to_string(b(1) * 256 + b(2)) + " " + std::to_string(b(3) * 256 + b(4)));
  }
}

std::string decode(int sock, Peer& p, const char* buf, size_t n) {
  std::string data;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = buf[i];
    switch (p.st) {
      case 0:
        if (c == IAC) {
          p.st = 1;
        } else {
          if (!p.client_binary && p.last_cr && c == 0) {
            p.last_cr = false;
            break;
          }
          p.last_cr = c == '\r';
          data += char(c);
        }
        break;
      case 1:
        if (c == IAC) {
          data += char(c);
          p.st = 0;
        } else if (c >= WILL && c <= DONT) {
          p.verb = c;
          p.st = 2;
        } else if (c == SB) {
          p.sb.clear();
          p.st = 3;
        } else {
          p.st = 0;
        }
        break;
      case 2: on_verb(sock, p, p.verb, c); p.st = 0; break;
      case 3:
        if (c == IAC) p.st = 4;
        else p.sb += char(c);
        break;
      case 4:
        if (c == SE) {
          on_sb(p);
          p.st = 0;
        } else {
          p.sb += char(c);
          p.st = 3;
        }
        break;
    }
  }
  return data;
}

void serve(int sock) {
  std::string hello;
  for (auto [verb, opt] : {std::pair{WILL, 1}, {WILL, 3}, {DO, 3}, {WILL, 0}, {DO, 0}, {DO, 24},
                           {DO, 31}}) {
    hello += char(IAC);
    hello += char(verb);
    hello += char(opt);
  }
  write_all(sock, hello);
  if (!screen_path.empty()) {
    if (FILE* f = std::fopen(screen_path.c_str(), "rb")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) write_all(sock, escape_iac(buf, n));
      std::fclose(f);
    }
  }
  int to_child = -1, from_child = -1;
  pid_t pid = -1;
  if (!exec_cmd.empty()) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]); close(in[1]); close(out[0]); close(out[1]); close(sock);
      execl("/bin/sh", "sh", "-c", exec_cmd.c_str(), (char*)nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child = in[1];
    from_child = out[0];
  }
  Peer p;
  bool client_seen = false, program_seen = false;
  char buf[8192];
  time_t end = hangup_after > 0 ? time(nullptr) + hangup_after : 0;
  for (;;) {
    pollfd fds[2] = {{sock, POLLIN, 0}, {from_child, POLLIN, 0}};
    int nf = from_child >= 0 ? 2 : 1;
    int r = poll(fds, nf, end ? 200 : -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (end && time(nullptr) >= end) {
      note("HANGUP");
      break;
    }
    if (fds[0].revents) {
      ssize_t n = read(sock, buf, sizeof buf);
      if (n <= 0) {
        note("CLOSED");  // the client hung up
        break;
      }
      std::string data = decode(sock, p, buf, size_t(n));
      if (data.empty()) continue;
      if (!client_seen && to_child >= 0) {
        client_seen = true;
        stamp("client");
      }
      if (to_child >= 0) {
        if (!write_all(to_child, data)) break;
      } else if (!write_all(sock, escape_iac(data.data(), data.size()))) {
        break;
      }
    }
    if (nf == 2 && fds[1].revents) {
      ssize_t n = read(from_child, buf, sizeof buf);
      if (n <= 0) break;  // the program ended
      if (!program_seen) {
        program_seen = true;
        stamp("program");
      }
      if (!write_all(sock, escape_iac(buf, size_t(n)))) break;
    }
  }
  if (to_child >= 0) close(to_child);
  if (from_child >= 0) close(from_child);
  if (pid > 0) {
    waitpid(pid, nullptr, 0);
    stamp("end");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, count = 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--port") port = std::atoi(next().c_str());
    else if (a == "--count") count = std::atoi(next().c_str());
    else if (a == "--log") log_path = next();
    else if (a == "--screen") screen_path = next();
    else if (a == "--exec") exec_cmd = next();
    else if (a == "--stamps") stamps_path = next();
    else if (a == "--hangup-after") hangup_after = std::atoi(next().c_str());
    else if (a == "--echo") {}
    else {
      std::fprintf(stderr, "qx_telnetd_test: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  if (!log_path.empty()) logf = std::fopen(log_path.c_str(), "w");
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(ls, (sockaddr*)&a, sizeof a) != 0 || listen(ls, 4) != 0) {
    std::perror("qx_telnetd_test: bind");
    return 1;
  }
  socklen_t len = sizeof a;
  getsockname(ls, (sockaddr*)&a, &len);
  std::printf("PORT %d\n", ntohs(a.sin_port));
  std::fflush(stdout);
  for (int served = 0; served < count; ++served) {
    int s = accept(ls, nullptr, nullptr);
    if (s < 0) break;
    serve(s);
    close(s);
  }
  close(ls);
  return 0;
}
