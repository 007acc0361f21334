// Inside the terminal display: the operations of the escape interpreter,
// shared by the receive path (emulation.cpp), the interpreter
// (escape.cpp), the screen operations (screen_ops.cpp) and SGR (sgr.cpp).
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/video.h"

// What a character inside an escape sequence does, by dialect.
enum class EscOp : uint8_t {
  collect,          // appended to the sequence text
  skip,             // ignored, the sequence goes on (ANSI LF and space)
  introducer,       // "(", ")", "[", "{"
  zero,             // "0": G0/G1 line drawing after "(" / ")"
  up,               // "A" (VT-100: G0/G1 normal after "(" / ")")
  down,             // "B" (likewise)
  right,            // "C"
  left,             // "D" (VT-100: index after a bare ESC)
  next_line,        // "E"
  cup_or_tab_set,   // "H": cursor position after "[", else tab stop set
  cup,              // "f" (ANSI "H" too)
  reverse_index,    // "I"
  ri_or_delete,     // "M": reverse index after a bare ESC, else delete lines
  erase_display,    // "J"
  erase_line,       // "K" ("k" in ANSI)
  insert_lines,     // "L"
  delete_chars,     // "P"
  save7,            // "7" after a bare ESC, else collected
  restore8,         // "8" after a bare ESC, else collected
  save,             // "s"
  restore,          // "u"
  ignore,           // "<", "R", "\", "q": the sequence ends
  keypad_app,       // "="
  keypad_normal,    // ">"
  ack,              // "b" after "{", else collected
  device_attr,      // "c"
  identify,         // "Z"
  tab_clear,        // "g"
  set_mode,         // "h"
  reset_mode,       // "l"
  media_copy,       // "i"
  sgr,              // "m"
  report,           // "n"
  region,           // "r"
  music_cr,         // CR in the ANSI dialect: play, stay in the sequence
  music_so,         // SO in the ANSI dialect: play, end
};

extern const std::array<EscOp, 256> esc_ops_vt100;
extern const std::array<EscOp, 256> esc_ops_ansi;
// The characters a collected character leaves the sequence open with
// (besides digits and the separators).
extern const std::array<bool, 256> esc_keeps_open;
// Received codes 96-126 in the line-drawing set, as code page 437.
extern const std::array<uint8_t, 31> line_drawing_glyphs;

// Receive path without the watch hook (used when text is fed again).
void terminal_feed(uint8_t c);
// A byte outside any sequence: a control character or a printable one.
void terminal_ground(uint8_t c);
// A printable character drawn at the cursor (also what REP repeats).
void terminal_graphic(uint8_t c);
void escape_char(uint8_t c);
void escape_begin();
// The ANSI-BBS mode's interpreter (escape_bbs.cpp): one byte inside a
// sequence.
void escape_bbs_char(uint8_t c);

// Screen operations (screen_ops.cpp), all on absolute screen positions.
struct TermPos {
  int col, row;
};
TermPos term_cursor();
void term_set_cursor(int col, int row);
void term_region_check();
void term_select_region();
struct Rect;
Rect term_origin_area();
uint8_t term_attr_of(int fg, int bg);
uint8_t term_erase_attr();  // the VT-100 colour handling for erasures
void term_move(int dcol, int drow);
void term_send_position_report();  // ESC [ row ; col R to the far end
void term_position(int row, int col);
void term_reverse_index();
void term_insert_lines(int n);
void term_delete_lines(int n);
void term_delete_chars(int n);
void term_insert_char(uint8_t c);
void term_erase_display(int how);
void term_erase_line(int how);
void term_save_cursor();
void term_restore_cursor();
void term_set_region(int top, int bottom, bool have_bottom, int min_rows = 3);
// The ANSI-BBS mode's operations (screen_ops.cpp).
void term_move_clamped(int dcol, int drow);
void term_position_clamped(int row, int col);
void term_insert_blanks(int n);
void term_delete_chars_blank(int n);
void term_erase_chars(int n);
void term_scroll_region(int n);
void term_back_tab(int n);
void term_clear_screen();
void term_printer(uint8_t c);
// Printer and capture for one character drawn by other means.
void term_side_effects(uint8_t c);
// One byte of a reply to the output, not shown (the acknowledge).
void term_reply_byte(uint8_t c);
// A reply to a request of the far end, sent whole as terminal_send_string
// sends (`captured`: also to the capture) while the reply budget allows,
// else dropped; true when it was sent.
bool term_reply(std::string_view text, bool captured = true);
// Tells the observer that the status line needs a redraw.
void term_status_changed();

// SGR over the given parameters (count as begun, at most 50 are read),
// then the colours applied.
void sgr_apply(const int16_t* params, int count);
void sgr_rebuild_map();
// SGR as the ANSI-BBS mode reads it: the extensions (2, 22, 25, 27, 39,
// 49, 90-97, 100-107, 38 and 48 with 5;n or 2;r;g;b mapped to the
// sixteen colours); bit i of `sub` marks parameter i as following a colon.
void sgr_bbs_apply(const int16_t* params, int count, uint64_t sub);
void term_apply_colours();
