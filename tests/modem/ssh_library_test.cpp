// libssh and ALSA are loaded at their first call, not at the program's
// start: loaded at the start (linked), they and what they pull in
// (OpenSSL, Kerberos) cost every run of qx about 5 ms, a twentieth of a
// 10 MB Zmodem transfer through `qx --zmodem-send`.  Each test runs in a
// process of its own, so "not loaded yet" is that of a fresh start.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <string_view>

namespace {

bool loaded(const char* name) {
  void* h = ::dlopen(name, RTLD_NOLOAD | RTLD_LAZY);
  if (h) ::dlclose(h);
  return h != nullptr;
}

TEST(Libraries, NeitherSshNorAlsaNorWhatTheyPullInIsLoadedAtTheStart) {
  for (const char* name : {"libssh.so.4", "libcrypto.so.3", "libgssapi_krb5.so.2", "libasound.so.2"})
    EXPECT_FALSE(loaded(name)) << name;
}

TEST(Libraries, TheFirstSshCallLoadsLibssh) {
  ssh_session s = ssh_new();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(loaded("libssh.so.4"));
  int port = 2222;
  EXPECT_EQ(ssh_options_set(s, SSH_OPTIONS_PORT, &port), SSH_OK);
  EXPECT_EQ(std::string_view(ssh_get_error(s)), "");
  ssh_free(s);
}

}  // namespace
