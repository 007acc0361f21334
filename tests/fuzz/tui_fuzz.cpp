// Stuffed text through the key markup and arbitrary console and window
// operations: nothing may crash, hang or write outside the screen, and the
// window stack always empties.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "tui/console.h"
#include "tui/keys.h"

namespace {

std::array<std::array<char, MACRO_SIZE>, MACRO_COUNT> macros{};
const char* password() { return "p|w%{?}"; }

void fuzz_stuffing(const uint8_t* data, size_t size) {
  // The first 40 lines of the input fill the macro table, the rest is the text.
  macros = {};
  size_t pos = 0;
  for (int m = 0; m < MACRO_COUNT && pos < size; ++m) {
    size_t n = 0;
    while (pos < size && data[pos] != '\n') {
      // The last byte of each macro stays zero, and what does not fit is skipped up to the line
      // end.
      if (n < MACRO_SIZE - 1) macros[m][n++] = static_cast<char>(data[pos]);
      ++pos;
    }
    ++pos;
    // At most three lines become macros, 0 to 2; everything after them is stuffed as text.
    if (m == 2) break;
  }
  // pos ends one past the input when it stops inside a macro line, so both uses are clamped: two
  // bytes without a line feed leave pos at 3, and the text is empty.
  std::string text(reinterpret_cast<const char*>(data) + std::min(pos, size), size - std::min(pos, size));
  keys_set_macros(&macros);
  KeyEvents e;
  e.password = [](void*) { return password(); };
  keys_set_events(e);
  stuff_keys(0, text.c_str());
  // A fixed count, so that text whose macros keep giving keys still ends.
  for (int round = 0; round < 3000; ++round) {
    char key[4] = {1, 1, 1, 1};
    key_get(key);
    if (std::strlen(key) > 2) __builtin_trap();
    if (stuff_pause_pending()) stuff_resume();
  }
  stuff_clear();
}

void fuzz_windows(const uint8_t* data, size_t size) {
  int opened = 0;
  // Each operation takes five bytes, a selector and four signed values from -128 to 127; a shorter
  // tail is ignored.
  for (size_t i = 0; i + 4 < size; i += 5) {
    int8_t a = static_cast<int8_t>(data[i + 1]), b = static_cast<int8_t>(data[i + 2]);
    int8_t c = static_cast<int8_t>(data[i + 3]), d = static_cast<int8_t>(data[i + 4]);
    switch (data[i] % 8) {
      case 0: window_open(a, b, c, d, "fuzz title"); ++opened; break;
      // Closing is also tried with no window open; the guard keeps the count from going below
      // zero.
      case 1: window_close(); if (opened) --opened; break;
      case 2: console_set_area(a, b, c, d); break;
      case 3: console_goto(a, b); break;
      case 4: console_putc(static_cast<uint8_t>(a)); console_putc(static_cast<uint8_t>(b)); break;
      case 5: console_insert_line(); console_delete_line(); break;
      case 6: full_screen_begin(); console_clear_eol(); full_screen_end(); break;
      case 7: print_markup("[a]%b%c"); console_scroll_up(); break;
    }
  }
  window_close_all();
  if (window_count() != 0 || opened < 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Set up once per process, so state carries over between inputs; stuff_clear and
  // window_close_all empty the stuffed text and the window stack for the next one.
  static bool ready = [] {
    clock_fake_enable(true);
    settings = settings_defaults();
    settings.macro_comment_char = ';';
    settings.char_delay_ms = 0;
    settings.tilde_delay_ms = 0;
    window_system_reset();
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  if (data[0] & 1)
    fuzz_stuffing(data + 1, size - 1);
  else
    fuzz_windows(data + 1, size - 1);
  return 0;
}
