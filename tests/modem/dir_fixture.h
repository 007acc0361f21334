// A temporary phone directory for the modem tests: settings pointing at a
// fresh directory, and helpers to write and read raw .DIR bytes.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/spine.h"
#include "modem/dialer.h"
#include "modem/directory_file.h"
#include "platform/clock.h"
#include "platform/keyboard.h"

using Bytes = std::vector<uint8_t>;

// The entry and page records are packed to the file's layout, so their
// wider fields sit at odd addresses.  Tests compare them through a copy
// (`+entry.call_count`): gtest's EXPECT_EQ binds a reference to each
// argument, and a reference to a misaligned field is undefined.

// A raw entry built byte by byte at the documented offsets.
inline void raw_put16(Bytes& b, size_t at, int v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void raw_put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void raw_text(Bytes& b, size_t at, const char* t) { memcpy(&b[at], t, strlen(t) + 1); }

inline Bytes raw_page(int count, uint16_t reserved = 0) {
  Bytes b(DIR_PAGE_SIZE, 0);
  raw_put16(b, 0, count);
  raw_put16(b, 2, reserved);
  return b;
}
// Fills slot (1..16) of a raw page with a named entry.
inline void raw_entry(Bytes& page, int slot, const char* name, const char* number = "5551234",
                      uint32_t baud = 2400, int calls = 0, uint32_t minutes = 0,
                      const char* date = "") {
  size_t e = 4 + size_t(slot - 1) * DIR_ENTRY_SIZE;
  page[e] = MARK_NONE;
  raw_text(page, e + 1, name);
  raw_text(page, e + 32, "24hrs");
  raw_text(page, e + 42, "secret");
  raw_put16(page, e + 73, calls);
  raw_put32(page, e + 75, minutes);
  raw_text(page, e + 87, number);
  raw_text(page, e + 102, date);
  raw_put32(page, e + 117, baud);
  page[e + 121] = 0;
  page[e + 122] = 8;
  page[e + 123] = 1;
  page[e + 124] = PROTOCOL_NONE;
}

class DirTest : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/qx-dir-XXXXXX";
    dir = mkdtemp(tmpl);
    settings = settings_defaults();
    snprintf(run_state.home_dir.data(), run_state.home_dir.size(), "%s", dir.c_str());
    snprintf(settings.phone_dir_path.data(), settings.phone_dir_path.size(), "%s", dir.c_str());
    snprintf(settings.phone_dir_name.data(), settings.phone_dir_name.size(), "TEST");
    snprintf(settings.log_path.data(), settings.log_path.size(), "%s", dir.c_str());
    // Every "Strike any key" is answered: a key arrives whenever the
    // program waits with none queued.
    clock_fake_enable(true);
    clock_fake_set({2026, 12, 22}, {9, 5, 0, 0});
    kbd_clear();
    clock_fake_wait_hook = [] {
      if (!kbd_available()) kbd_push(13, 0x1C);
    };
    directory_close();
    phone_dir = PhoneDirectory{};
    dial_state.target = CallTarget{};
  }
  void TearDown() override {
    clock_fake_wait_hook = nullptr;
    kbd_clear();
    clock_fake_enable(false);
    directory_close();
    std::filesystem::remove_all(dir);
  }
  std::string path(const char* base = "TEST") const { return dir + "/" + base + ".DIR"; }
  void write_file(const Bytes& b, const char* base = "TEST") const {
    std::ofstream(path(base), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  Bytes read_file(const char* base = "TEST") const {
    std::ifstream in(path(base), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  static Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  // The names of the entries in use on page k of the file.
  std::vector<std::string> names_on_page(int k) const {
    Bytes b = read_file();
    std::vector<std::string> out;
    if (b.size() < size_t(k + 1) * DIR_PAGE_SIZE) return out;
    const uint8_t* p = &b[size_t(k) * DIR_PAGE_SIZE];
    int count = p[0] | (p[1] << 8);
    for (int s = 0; s < count && s < 16; s++) out.emplace_back(reinterpret_cast<const char*>(p + 4 + s * 160 + 1));
    return out;
  }
};
