// libssh, loaded when the first SSH call is made.  qx is not linked
// against it: linked, the library and the ones under it (OpenSSL,
// Kerberos, GSSAPI) were loaded and bound at every start, about 2 ms of
// each run of the program, `qx --zmodem-send` and `--zmodem-receive` too,
// for the few runs that dial an SSH host.  Here are the entries
// line_ssh.cpp calls, each taking its function from the library the first
// time: a call of libssh that is not here is a link error, and is added
// below as the others are.  Without the library on the machine ssh_new
// gives no session, which the line reports as a failed call.
#include <libssh/libssh.h>

#include "platform/late_library.h"

namespace {

void* library() {
  static void* const handle = late_library_open({"libssh.so.4", "libssh.so"});
  return handle;
}

// Only reached once ssh_new has given a session, so the library is there.
template <typename F>
F* library_entry(const char* name) {
  return reinterpret_cast<F*>(late_library_entry(library(), "libssh", name));
}

}  // namespace

#define QX_SSH_ENTRY(ret, name, params, args)                  \
  ret name params {                                           \
    static auto* const call = library_entry<decltype(name)>(#name);    \
    return call args;                                         \
  }

extern "C" {

ssh_session ssh_new(void) {
  if (!library()) return nullptr;
  static auto* const call = library_entry<decltype(ssh_new)>("ssh_new");
  return call();
}

QX_SSH_ENTRY(void, ssh_free, (ssh_session s), (s))
QX_SSH_ENTRY(int, ssh_options_set, (ssh_session s, enum ssh_options_e type, const void* value), (s, type, value))
QX_SSH_ENTRY(int, ssh_connect, (ssh_session s), (s))
QX_SSH_ENTRY(void, ssh_disconnect, (ssh_session s), (s))
QX_SSH_ENTRY(void, ssh_set_blocking, (ssh_session s, int blocking), (s, blocking))
QX_SSH_ENTRY(int, ssh_blocking_flush, (ssh_session s, int timeout), (s, timeout))
QX_SSH_ENTRY(int, ssh_get_poll_flags, (ssh_session s), (s))
QX_SSH_ENTRY(void, ssh_set_counters, (ssh_session s, ssh_counter scounter, ssh_counter rcounter),
             (s, scounter, rcounter))
QX_SSH_ENTRY(const char*, ssh_get_error, (void* error), (error))
QX_SSH_ENTRY(void, ssh_string_free_char, (char* text), (text))
// The host key and its check.
QX_SSH_ENTRY(int, ssh_get_server_publickey, (ssh_session s, ssh_key* key), (s, key))
QX_SSH_ENTRY(void, ssh_key_free, (ssh_key key), (key))
QX_SSH_ENTRY(int, ssh_get_publickey_hash,
             (const ssh_key key, enum ssh_publickey_hash_type type, unsigned char** hash, size_t* length),
             (key, type, hash, length))
QX_SSH_ENTRY(char*, ssh_get_fingerprint_hash, (enum ssh_publickey_hash_type type, unsigned char* hash, size_t length),
             (type, hash, length))
QX_SSH_ENTRY(void, ssh_clean_pubkey_hash, (unsigned char** hash), (hash))
QX_SSH_ENTRY(enum ssh_known_hosts_e, ssh_session_is_known_server, (ssh_session s), (s))
QX_SSH_ENTRY(int, ssh_session_export_known_hosts_entry, (ssh_session s, char** line), (s, line))
// Authentication.
QX_SSH_ENTRY(int, ssh_userauth_none, (ssh_session s, const char* user), (s, user))
QX_SSH_ENTRY(int, ssh_userauth_list, (ssh_session s, const char* user), (s, user))
QX_SSH_ENTRY(int, ssh_userauth_publickey_auto, (ssh_session s, const char* user, const char* passphrase),
             (s, user, passphrase))
QX_SSH_ENTRY(int, ssh_userauth_password, (ssh_session s, const char* user, const char* password), (s, user, password))
QX_SSH_ENTRY(int, ssh_userauth_kbdint, (ssh_session s, const char* user, const char* submethods), (s, user, submethods))
QX_SSH_ENTRY(int, ssh_userauth_kbdint_getnprompts, (ssh_session s), (s))
QX_SSH_ENTRY(const char*, ssh_userauth_kbdint_getprompt, (ssh_session s, unsigned int i, char* echo), (s, i, echo))
QX_SSH_ENTRY(int, ssh_userauth_kbdint_setanswer, (ssh_session s, unsigned int i, const char* answer), (s, i, answer))
// The channel.
QX_SSH_ENTRY(ssh_channel, ssh_channel_new, (ssh_session s), (s))
QX_SSH_ENTRY(void, ssh_channel_free, (ssh_channel c), (c))
QX_SSH_ENTRY(int, ssh_channel_open_session, (ssh_channel c), (c))
QX_SSH_ENTRY(int, ssh_channel_request_pty_size, (ssh_channel c, const char* term, int cols, int rows),
             (c, term, cols, rows))
QX_SSH_ENTRY(int, ssh_channel_request_shell, (ssh_channel c), (c))
QX_SSH_ENTRY(int, ssh_channel_poll, (ssh_channel c, int is_stderr), (c, is_stderr))
QX_SSH_ENTRY(int, ssh_channel_read_nonblocking, (ssh_channel c, void* dest, uint32_t count, int is_stderr),
             (c, dest, count, is_stderr))
QX_SSH_ENTRY(int, ssh_channel_write, (ssh_channel c, const void* data, uint32_t length), (c, data, length))
QX_SSH_ENTRY(uint32_t, ssh_channel_window_size, (ssh_channel c), (c))
QX_SSH_ENTRY(int, ssh_channel_is_eof, (ssh_channel c), (c))
QX_SSH_ENTRY(int, ssh_channel_is_closed, (ssh_channel c), (c))

}  // extern "C"
