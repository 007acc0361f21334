// The line kind "ssh:": an SSH session (libssh) on the socket the modem
// connected, and one channel of it with a pty of the current terminal
// type and size.  Everything runs non-blocking: the session is set up a
// step at a time as the socket moves (`opening` stays set meanwhile), and
// the modem says CONNECT when the shell's channel is open.
//
// The host key must be in ~/.ssh/known_hosts (or the system's list), or
// in qx's own list of keys the user took for good (QXHOSTS.SSH in the
// home directory, in known_hosts form); of an unknown key the kind asks
// (LineConn::question) whether to take it for this call or for good, and
// a key that differs from the one either list holds is refused with a
// warning.  Logging in
// tries the public keys of the agent and of ~/.ssh first, then the
// password the dial target carries (the directory entry's) by password
// and by keyboard-interactive; without one it asks for the password, or
// for the answers to keyboard-interactive's prompts.  No secret is logged
// or shown; libssh's own logging stays off.
#include <fcntl.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/spine.h"
#include "modem/line_kind.h"

namespace {

enum class Step {
  handshake, host_key, host_key_asked, auth_none, auth_key, auth_ask_password, auth_password_asked,
  auth_password, auth_kbdint, auth_kbdint_asked, channel, pty, shell, open
};

constexpr int IDLE_READS_MAX = 16;  // reads in a row that may give no data
constexpr int KBDINT_ROUNDS = 4;  // a server that asks more often is refused
constexpr const char* OWN_KNOWN_HOSTS = "QXHOSTS.SSH";  // in the home directory

struct SshLine {
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  Step step = Step::handshake;
  int methods = 0;       // what the server offers after "none"
  int kbdint_rounds = 0;
  int kbdint_prompt = 0;  // the prompt being asked, without a password
  bool password_asked = false;
  std::string password;  // wiped when the line goes
  std::string known_hosts, own_known_hosts;  // the user's list, and qx's own
  // What the session has taken from the socket: when a call into it
  // leaves the count as it was, no packet came in meanwhile.
  ssh_counter_struct taken{};
  SshLine() = default;
  SshLine(const SshLine&) = delete;
  SshLine& operator=(const SshLine&) = delete;
  ~SshLine() {
    if (channel) ssh_channel_free(channel);  // closes it without waiting for the far end
    if (session) {
      ssh_disconnect(session);
      ssh_free(session);  // closes the session's own copy of the socket
    }
    explicit_bzero(password.data(), password.size());
  }
};

SshLine& line(LineConn& c) { return *static_cast<SshLine*>(c.state.get()); }

std::string home_ssh_dir() {
  const char* h = std::getenv("HOME");
  if (h && *h) return std::string(h) + "/.ssh";
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::string(pw->pw_dir) + "/.ssh";
  return ".ssh";
}

std::string login_name() {
  for (const char* v : {"LOGNAME", "USER"})
    if (const char* u = std::getenv(v); u && *u) return u;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
  return "guest";
}

void fail(LineConn& c, std::string why) {
  if (c.failure.empty()) c.failure = std::move(why);
  c.eof = true;
}

// The server's key as "SHA256:...", for the messages.
std::string fingerprint(ssh_session s) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK) return "?";
  unsigned char* hash = nullptr;
  size_t len = 0;
  std::string out = "?";
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) == 0) {
    if (char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len)) {
      out = text;
      ssh_string_free_char(text);
    }
    ssh_clean_pubkey_hash(&hash);
  }
  ssh_key_free(key);
  return out;
}

std::string host_label(const LineConn& c) { return c.port == "22" ? c.host : c.host + ":" + c.port; }

// Where the server's key stands in the list `file`.
ssh_known_hosts_e key_state(ssh_session s, const std::string& file) {
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, file.c_str());
  return ssh_session_is_known_server(s);
}

// Checks the server's key, in the user's list and then in qx's own;
// false when the call may not go on.
bool host_key_ok(LineConn& c, ssh_session s) {
  SshLine& l = line(c);
  ssh_known_hosts_e state = key_state(s, l.known_hosts);
  if (state == SSH_KNOWN_HOSTS_UNKNOWN || state == SSH_KNOWN_HOSTS_NOT_FOUND) {
    state = key_state(s, l.own_known_hosts);
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, l.known_hosts.c_str());
  }
  switch (state) {
    case SSH_KNOWN_HOSTS_OK: return true;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      fail(c, "SSH: THE HOST KEY OF " + host_label(c) + " HAS CHANGED, call refused\n" +
                  "SSH: it is now " + fingerprint(s));
      return false;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      c.question = {LineAsk::host_key, fingerprint(s), host_label(c), false};
      return true;
    default:
      fail(c, "SSH: the known hosts file could not be read");
      return false;
  }
}

// Adds the server's key to qx's own list (made for the user alone, never
// written through a link); false when it could not be kept.
bool keep_host_key(const SshLine& l) {
  char* entry = nullptr;
  if (ssh_session_export_known_hosts_entry(l.session, &entry) != SSH_OK || !entry) return false;
  std::string text = entry;
  ssh_string_free_char(entry);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty() || text.find('\n') != std::string::npos) return false;
  text += '\n';
  int fd = ::open(l.own_known_hosts.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool whole = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  return ::close(fd) == 0 && whole;
}

void ask(LineConn& c, LineAsk what, std::string text, bool echo) {
  c.question = {what, std::move(text), c.user + "@" + host_label(c), echo};
}

// Asks the current prompt of a keyboard-interactive round; false when the
// round has none left.
bool kbdint_ask(LineConn& c, ssh_session s) {
  SshLine& l = line(c);
  if (l.kbdint_prompt >= ssh_userauth_kbdint_getnprompts(s)) return false;
  char echo = 0;
  const char* prompt = ssh_userauth_kbdint_getprompt(s, unsigned(l.kbdint_prompt), &echo);
  ask(c, LineAsk::prompt, prompt ? prompt : "", echo != 0);
  return true;
}

// Answers one round of keyboard-interactive questions: the hidden ones
// with the password, the others with nothing.
bool kbdint_answer(ssh_session s, const std::string& password) {
  int n = ssh_userauth_kbdint_getnprompts(s);
  for (int i = 0; i < n; ++i) {
    char echo = 0;
    ssh_userauth_kbdint_getprompt(s, unsigned(i), &echo);
    if (ssh_userauth_kbdint_setanswer(s, unsigned(i), echo ? "" : password.c_str()) < 0) return false;
  }
  return true;
}

// Moves the session set-up on as far as the socket lets it.
void open_step(LineConn& c) {
  SshLine& l = line(c);
  ssh_session s = l.session;
  for (;;) {
    int rc = SSH_OK;
    switch (l.step) {
      case Step::handshake:
        rc = ssh_connect(s);
        if (rc == SSH_AGAIN) return;
        if (rc != SSH_OK) return fail(c, std::string("SSH: ") + ssh_get_error(s));
        l.step = Step::host_key;
        break;
      case Step::host_key:
        if (!host_key_ok(c, s)) return;
        if (c.question.ask != LineAsk::none) {
          l.step = Step::host_key_asked;
          return;
        }
        l.step = Step::auth_none;
        break;
      case Step::host_key_asked:
      case Step::auth_password_asked:
      case Step::auth_kbdint_asked: return;  // until the answer comes
      case Step::auth_none:
        rc = ssh_userauth_none(s, nullptr);
        if (rc == SSH_AUTH_AGAIN) return;
        if (rc == SSH_AUTH_SUCCESS) {
          l.step = Step::channel;
          break;
        }
        if (rc == SSH_AUTH_ERROR) return fail(c, std::string("SSH: ") + ssh_get_error(s));
        l.methods = ssh_userauth_list(s, nullptr);
        l.step = Step::auth_key;
        break;
      case Step::auth_key:
        if (!(l.methods & SSH_AUTH_METHOD_PUBLICKEY)) {
          l.step = Step::auth_password;
          break;
        }
        rc = ssh_userauth_publickey_auto(s, nullptr, nullptr);
        if (rc == SSH_AUTH_AGAIN) return;
        if (rc == SSH_AUTH_ERROR) return fail(c, std::string("SSH: ") + ssh_get_error(s));
        l.step = rc == SSH_AUTH_SUCCESS ? Step::channel : Step::auth_ask_password;
        break;
      case Step::auth_ask_password:
        // Without the entry's password, the caller is asked for one when
        // the server takes passwords.
        l.step = Step::auth_password;
        if (l.password.empty() && !l.password_asked && (l.methods & SSH_AUTH_METHOD_PASSWORD)) {
          l.password_asked = true;
          l.step = Step::auth_password_asked;
          ask(c, LineAsk::password, "Password", false);
          return;
        }
        break;
      case Step::auth_password:
        if (l.password.empty() || !(l.methods & SSH_AUTH_METHOD_PASSWORD)) {
          l.step = Step::auth_kbdint;
          break;
        }
        rc = ssh_userauth_password(s, nullptr, l.password.c_str());
        if (rc == SSH_AUTH_AGAIN) return;
        if (rc == SSH_AUTH_ERROR) return fail(c, std::string("SSH: ") + ssh_get_error(s));
        l.step = rc == SSH_AUTH_SUCCESS ? Step::channel : Step::auth_kbdint;
        break;
      case Step::auth_kbdint:
        // The entry's password answers the hidden prompts; without one
        // (or after one asked for did not do) the caller answers each.
        if (!(l.methods & SSH_AUTH_METHOD_INTERACTIVE) || (l.password.empty() && l.password_asked))
          return fail(c, "SSH: login as " + c.user + " refused");
        rc = ssh_userauth_kbdint(s, nullptr, nullptr);
        if (rc == SSH_AUTH_AGAIN) return;
        if (rc == SSH_AUTH_INFO) {
          if (++l.kbdint_rounds > KBDINT_ROUNDS) return fail(c, "SSH: login as " + c.user + " refused");
          if (l.password.empty()) {
            l.kbdint_prompt = 0;
            if (kbdint_ask(c, s)) {
              l.step = Step::auth_kbdint_asked;
              return;
            }
            break;  // a round without prompts
          }
          if (!kbdint_answer(s, l.password)) return fail(c, "SSH: login as " + c.user + " refused");
          break;  // ask again with the answers
        }
        if (rc != SSH_AUTH_SUCCESS) return fail(c, "SSH: login as " + c.user + " refused");
        l.step = Step::channel;
        break;
      case Step::channel:
        explicit_bzero(l.password.data(), l.password.size());
        l.password.clear();
        if (!l.channel) l.channel = ssh_channel_new(s);
        if (!l.channel) return fail(c, "SSH: no channel");
        rc = ssh_channel_open_session(l.channel);
        if (rc == SSH_AGAIN) return;
        if (rc != SSH_OK) return fail(c, std::string("SSH: ") + ssh_get_error(s));
        l.step = Step::pty;
        break;
      case Step::pty: {
        // The terminfo names are in lower case.
        std::string term = c.terminal_type;
        for (char& ch : term) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        rc = ssh_channel_request_pty_size(l.channel, term.c_str(), c.cols, c.rows);
        if (rc == SSH_AGAIN) return;
        if (rc != SSH_OK) return fail(c, std::string("SSH: no pty: ") + ssh_get_error(s));
        l.step = Step::shell;
        break;
      }
      case Step::shell:
        rc = ssh_channel_request_shell(l.channel);
        if (rc == SSH_AGAIN) return;
        if (rc != SSH_OK) return fail(c, std::string("SSH: no shell: ") + ssh_get_error(s));
        l.step = Step::open;
        c.opening = false;
        return;
      case Step::open: return;
    }
  }
}

// Whether the session holds bytes for the socket.  The session's own flag
// for it is cheap (no system call) but may stay set after its buffer has
// gone out: it is cleared only when the session sees the socket writable,
// which it looks for only while it has bytes to write.  Taken for true,
// it kept the modem waiting for room on a socket that always has room,
// and the wait spun (during an upload whose window was shut, all the
// time).  So a set flag is checked by a flush, which with nothing
// buffered returns at once, and otherwise sends what the socket takes.
// Such a flush may take in a packet too: then the channel may hold data
// (`more`).
bool write_pending(LineConn& c, SshLine& l) {
  if (!(ssh_get_poll_flags(l.session) & SSH_WRITE_PENDING)) return false;
  const uint64_t before = l.taken.in_bytes;
  const bool unsent = ssh_blocking_flush(l.session, 0) == SSH_AGAIN;
  if (l.taken.in_bytes != before && !c.opening && !c.eof && l.channel) c.more = true;
  return unsent;
}

// What the modem's loop needs to know after the session was at work:
// whether to watch for room on the socket, and whether the channel may
// hold data not taken yet.  A packet that came in meanwhile (the count
// of bytes taken from the socket moved) may have left data in it; `more`
// then brings the modem back to read.  (Asking the channel itself would
// poll the socket, and could take in a packet for the other stream.)
void note_pending(LineConn& c, uint64_t taken_before) {
  SshLine& l = line(c);
  c.want_write = write_pending(c, l);
  if (c.opening || c.eof || !l.channel) c.more = false;
  else if (l.taken.in_bytes != taken_before) c.more = true;
}

void ssh_line_connect(LineConn& c) {
  auto l = std::make_shared<SshLine>();
  c.state = l;
  c.opening = true;
  l->password = c.password;
  explicit_bzero(c.password.data(), c.password.size());
  c.password.clear();
  if (c.user.empty()) c.user = login_name();
  l->session = ssh_new();
  if (!l->session) return fail(c, "SSH: no session");
  ssh_session s = l->session;
  int fd = ::dup(c.sock);  // the session closes its own copy
  if (fd < 0) return fail(c, "SSH: no descriptor");
  if (ssh_options_set(s, SSH_OPTIONS_FD, &fd) != SSH_OK) {
    ::close(fd);
    return fail(c, "SSH: no session");
  }
  bool no = false;
  int quiet = SSH_LOG_NOLOG;
  std::string dir = home_ssh_dir();
  l->known_hosts = dir + "/known_hosts";
  char own[128];
  home_path(own, OWN_KNOWN_HOSTS);
  l->own_known_hosts = own;
  // The dial string says where and as whom; no ssh_config changes that.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
  ssh_options_set(s, SSH_OPTIONS_HOST, c.host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT_STR, c.port.c_str());
  ssh_options_set(s, SSH_OPTIONS_USER, c.user.c_str());
  ssh_options_set(s, SSH_OPTIONS_SSH_DIR, dir.c_str());
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, l->known_hosts.c_str());
  ssh_set_counters(s, &l->taken, nullptr);
  ssh_set_blocking(s, 0);
  open_step(c);
  note_pending(c, 0);
}

// Whether the socket holds bytes the session has not taken yet.
bool socket_readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// The channel's data into net_in.  The modem calls this at every turn of
// its loop, and every call into the session with its channel empty polls
// the socket: so while the channel holds nothing (`more` clear) and the
// socket nothing new, the session is left alone.  The session takes the
// socket a few kilobytes at a time and hands data out only when a whole
// packet (up to 32 KB) is in, so a look that yields nothing goes on while
// it took bytes from the socket: stopping there would leave most of the
// packet for later turns of the loop, a few kilobytes each.  Only a look
// at both streams that took nothing from the socket shows them empty
// (a look at one stream may take in a packet for the other).
void ssh_line_read(LineConn& c, size_t room) {
  SshLine& l = line(c);
  if (c.eof) return;
  uint64_t before = l.taken.in_bytes;
  if (c.opening) {
    open_step(c);
    if (c.opening || c.eof) return note_pending(c, before);
  } else if (!c.more && !socket_readable(c.sock)) {
    if (ssh_channel_is_eof(l.channel) || ssh_channel_is_closed(l.channel)) c.eof = true;
    c.want_write = write_pending(c, l);
    return;
  }
  std::array<char, 32768> buf;  // a whole packet's data at most
  for (int idle = 0; !c.eof && c.net_in.size() < room;) {
    uint64_t look = l.taken.in_bytes;
    uint32_t want = uint32_t(std::min(buf.size(), room - c.net_in.size()));
    int n = ssh_channel_read_nonblocking(l.channel, buf.data(), want, 0);
    if (n == 0) n = ssh_channel_read_nonblocking(l.channel, buf.data(), want, 1);
    if (n > 0) {
      c.net_in.append(buf.data(), size_t(n));
      idle = 0;
      continue;
    }
    if (n < 0 || ssh_channel_is_eof(l.channel) || ssh_channel_is_closed(l.channel)) {
      c.eof = true;
      break;
    }
    if (l.taken.in_bytes == look) {  // both streams empty, the socket too
      c.more = false;
      c.want_write = write_pending(c, l);
      return;
    }
    // (A packet is whole within a few looks; past that, the modem comes
    // back for the rest.)
    if (++idle > IDLE_READS_MAX) break;
  }
  note_pending(c, before);
  if (!c.eof && c.net_in.size() >= room) c.more = true;  // the channel may hold more
}

void ssh_line_write(LineConn& c, const uint8_t* data, size_t n) {
  c.net_out.append(reinterpret_cast<const char*>(data), n);
}

// Hands `net_out` to the channel as far as its window takes it, and the
// session's own output to the socket.
void ssh_line_flush(LineConn& c) {
  SshLine& l = line(c);
  if (c.eof) return;
  uint64_t before = l.taken.in_bytes;
  bool called = c.opening;  // whether the session has been at work
  if (c.opening) open_step(c);
  while (!c.opening && !c.eof && !c.net_out.empty()) {
    called = true;
    uint32_t window = ssh_channel_window_size(l.channel);
    if (window == 0) break;
    uint32_t take = uint32_t(std::min<size_t>({c.net_out.size(), size_t(window), size_t(32768)}));
    int n = ssh_channel_write(l.channel, c.net_out.data(), take);
    if (n < 0) {
      c.eof = true;
      c.net_out.clear();
      break;
    }
    if (n == 0) break;
    c.net_out.erase(0, size_t(n));
  }
  if (!c.eof && (called || write_pending(c, l))) ssh_blocking_flush(l.session, 0);
  // A shut window opens with the far end's window adjust, which comes in
  // on the socket.
  c.out_held = !c.eof && !c.opening && !c.net_out.empty() && ssh_channel_window_size(l.channel) == 0;
  note_pending(c, before);
}

bool ssh_line_break(LineConn&) { return false; }

void ssh_line_answer(LineConn& c, bool yes, std::string_view reply) {
  LineAsk what = c.question.ask;
  c.question = {};
  if (!c.state || c.eof) return;
  SshLine& l = line(c);
  ssh_session s = l.session;
  uint64_t before = l.taken.in_bytes;
  switch (l.step) {
    case Step::host_key_asked:
      if (what != LineAsk::host_key) return;
      if (!yes)
        return fail(c, "SSH: unknown host key " + fingerprint(s) + "\n" + "SSH: call refused; add the key of " +
                           host_label(c) + " to ~/.ssh/known_hosts to accept it");
      if (reply == kKeepHostKey && !keep_host_key(l))
        return fail(c, "SSH: the host key of " + host_label(c) + " could not be kept in " + l.own_known_hosts);
      l.step = Step::auth_none;
      break;
    case Step::auth_password_asked:
      if (what != LineAsk::password) return;
      if (!yes || reply.empty()) return fail(c, "SSH: login as " + c.user + " refused");
      l.password = reply;
      l.step = Step::auth_password;
      break;
    case Step::auth_kbdint_asked:
      if (what != LineAsk::prompt) return;
      if (!yes) return fail(c, "SSH: login as " + c.user + " refused");
      {
        std::string answer(reply);
        int rc = ssh_userauth_kbdint_setanswer(s, unsigned(l.kbdint_prompt), answer.c_str());
        explicit_bzero(answer.data(), answer.size());
        if (rc < 0) return fail(c, "SSH: login as " + c.user + " refused");
      }
      ++l.kbdint_prompt;
      if (kbdint_ask(c, s)) return;
      l.step = Step::auth_kbdint;  // the round goes back with its answers
      break;
    default: return;
  }
  open_step(c);
  note_pending(c, before);
}

void ssh_line_hang_up(LineConn& c) {
  c.state.reset();
  explicit_bzero(c.password.data(), c.password.size());
  c.password.clear();
  c.opening = c.want_write = c.more = c.out_held = false;
  c.question = {};
}

}  // namespace

const LineKind line_kind_ssh{
    "ssh",           "ssh:",          "22",           true,
    false,           ssh_line_connect, ssh_line_read, ssh_line_write,
    ssh_line_flush,  ssh_line_break,  ssh_line_hang_up, ssh_line_answer,
};
