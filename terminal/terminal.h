// The terminal display: everything received from the line is interpreted
// here (TTY, ANSI or VT-100) and drawn through the text console.
//
// The receive path is: line -> terminal_receive_char -> (escape
// interpreter) -> terminal_put / direct cell writes -> text console ->
// cell array.  All of the terminal's state is the one TerminalState below;
// the send side (typing path, split screen), the music state and the
// status line are kept with it, so that one assignment of a fresh
// TerminalState resets the lot.
#pragma once
#include <array>
#include <cstdint>

constexpr int TERM_SEQ_MAX = 255;     // characters of one escape sequence
constexpr int TERM_PARAMS_MAX = 50;   // numeric parameters of one sequence
constexpr int TERM_TAB_STOPS = 82;    // tab stop flags, index 0..81
constexpr int TERM_LINE_MAX = 255;    // split-screen local line

struct TermCursor {
  int16_t col, row;  // absolute screen position, 1-based
};

struct SavedCursor {
  int16_t col, row;
  int16_t shape_start, shape_end;
  int16_t fg, bg;
  // The rest of the pen, kept by ESC 7 in the ANSI-BBS mode.
  int16_t bold_add = 0, blink_add = 0, reverse_on = 0;
};

// Where the ANSI-BBS reading of the ANSI dialect stands inside a sequence
// (the ECMA-48 grammar, terminal/escape_bbs.cpp).
enum class BbsPhase : uint8_t {
  escape,        // just after ESC
  escape_inter,  // ESC and intermediates (0x20-0x2F), waiting for the final
  csi,           // ESC [ and parameter bytes
  csi_inter,     // ESC [ ... and intermediates
  csi_ignore,    // a malformed control sequence, consumed to its final
  string,        // DCS, OSC, SOS, PM or APC: consumed up to ST
  string_esc,    // ESC inside a string: ST if a backslash follows
  brace,         // ESC { ... b, the acknowledge
  tune,          // music after ESC [ M, ESC [ N or ESC [ |
};

struct BbsParser {
  BbsPhase phase = BbsPhase::escape;
  char private_mark = 0;   // '<', '=', '>' or '?' opening the parameters, else 0
  char intermediate = 0;   // the first intermediate byte, 0 none
  int16_t intermediates = 0;
  int16_t length = 0;      // bytes after ESC, saturating above TERM_SEQ_MAX
  int16_t param_bytes = 0; // parameter bytes seen (0: "no parameter")
  uint64_t sub_params = 0; // bit i: parameter i followed a colon
  char string_kind = 0;    // 'P', ']', 'X', '^' or '_'
  int32_t string_length = 0;
  int16_t tune_first = 0;  // the tune text still begins with its M
};

// ANSI music: kept for the whole run; a tune changes it for the next ones.
struct MusicState {
  int16_t tempo = 120;        // quarter notes per minute, 32..255
  int16_t length = 4;         // default note length (4 = quarter)
  int16_t octave = 4;         // 0..6
  int16_t on_fraction = 112;  // sounding part of a note, in 1/128
  int16_t off_fraction = 16;  // silent part after it, in 1/128
};

// Where the terminal's own replies leave (device attributes, position
// reports, the acknowledge, what terminal_send_string sends): handed one
// byte at a time, in order.  The caller that installs it owns the line and
// its pacing; null drops them.
using TerminalWrite = void (*)(const uint8_t* bytes, int n, void* user);

// What the terminal reports to the caller that drives it; every pointer
// may be null.  The caller composes what attaches (scripts, capture, the
// printer log) behind the one user pointer.
struct TerminalObserver {
  void (*received)(uint8_t c, void* user) = nullptr;  // every byte the display receives
  void (*shown)(uint8_t c, void* user) = nullptr;     // every character shown or sent
  // One character to the printer; null: there is no printer.
  void (*printed)(uint8_t c, void* user) = nullptr;
  // The print-screen service; null: the screen's 25 rows go to `printed`
  // as text lines.  The form feed after it is the terminal's.
  void (*print_screen)(void* user) = nullptr;
  void (*status_changed)(void* user) = nullptr;       // the status line needs a redraw
  void* user = nullptr;
};
constexpr int STATUS_MESSAGE_SIZE = 32;

// The status line on row 25 (terminal/status.h).
struct StatusLineState {
  // The left field: the name of the connected system (set when a call
  // connects, emptied when it ends); empty otherwise.
  std::array<char, STATUS_MESSAGE_SIZE> message{};
  int16_t message_redraw = 0;   // draw the left field at the next redraw
  int16_t hidden = 0;           // Shift-F12: the status line is not drawn
  std::array<char, 12> time_fix_start{};          // Alt-F
  // The capture state and size the left field shows: state 0 off, 1
  // capturing, 2 suspended; size in kilobytes (status_set_capture).
  int16_t capture_state = 0;
  int32_t capture_kb = 0;
};

// What the replies to the far end's requests (attributes, reports, the
// acknowledge) may still send.  Each reply byte is followed by the line's
// 10 ms pause, so a host that asks and asks would otherwise keep the
// program pausing, serving neither the keyboard nor the line: replies
// draw on a credit of REPLY_BURST bytes that fills again by
// REPLY_REFILL_PER_SECOND, and a reply the credit cannot pay for whole is
// not sent.  A reset of the terminal from the far end leaves it.
constexpr int32_t REPLY_BURST = 64;
constexpr int32_t REPLY_REFILL_PER_SECOND = 32;
struct ReplyBudget {
  int32_t credit = REPLY_BURST * 1000;  // in thousandths of a byte
  uint64_t at_ms = 0;                   // when the credit was last brought up to date
};

struct TerminalState {
  // Escape-sequence parser.
  int16_t in_escape = 0;
  std::array<char, TERM_SEQ_MAX + 1> seq_text{};  // after ESC, upper-cased, no introducer
  int16_t seq_len = 0;
  char introducer = ' ';                           // ' ', '[', '(', ')' or '{'
  std::array<int16_t, TERM_PARAMS_MAX> params{};
  int16_t param_count = 0;                         // parameters begun (1 after ESC)

  // Character sets.
  std::array<int16_t, 2> g_sets{};  // G0, G1 designated as the line-drawing set
  int16_t shift_out = 0;            // G1 in use (after SO)

  // Modes.
  int16_t wrap_pending = 0;   // auto wrap just moved on; a following CR or LF is swallowed
  int16_t insert_mode = 0;    // mode 4
  int16_t origin_mode = 0;    // mode 6
  int16_t auto_wrap_on = 1;   // mode 7, from "AW"
  int16_t newline_mode = 0;   // mode 20
  int16_t cursor_keys_app = 0;
  int16_t keypad_app = 0;     // ESC =
  int16_t screen_output_on = 1;
  int16_t printer_log_on = 0;
  int16_t printer_lines = 0;  // lines printed since the last form feed
  int16_t monitor_mode = 0;   // control characters shown visibly
  int16_t auto_linefeed_on = 0;  // CR followed by LF, from "LF"

  // Terminal region (scroll region) rows.
  int16_t top = 1, bottom = 24, height = 24;
  int16_t outside_region = 0;  // output uses rows 1-24: the cursor is below the region

  std::array<int16_t, TERM_TAB_STOPS> tab_stops{};

  // Colours.
  int16_t fg = 7, bg = 0;
  int16_t bold_add = 0;   // 0 or 8
  int16_t blink_add = 0;  // 0 or 128
  std::array<int16_t, 8> colour_map{0, 1, 2, 3, 4, 5, 6, 7};
  SavedCursor saved_cursor{1, 1, 6, 7, 7, 0};

  // Send side and split screen (the typing path).
  int16_t half_duplex = 0;
  int16_t split_screen = 0;
  TermCursor remote_cursor{1, 1}, local_cursor{1, 1};
  std::array<char, TERM_LINE_MAX + 1> line_buffer{};  // zero-terminated
  // Which characters of line_buffer a password gave (typed by %P): sent
  // as they are, never shown or captured.
  std::array<bool, TERM_LINE_MAX + 1> line_secret{};

  MusicState music;
  StatusLineState status;

  // The ANSI-BBS mode.
  BbsParser bbs;
  int16_t reverse_on = 0;        // SGR 7: the current colours shown swapped
  int16_t ice_colours = 0;       // ?33 h: the blink bit shows a bright background
  int16_t cursor_hidden = 0;     // ?25 l hid the cursor
  int16_t last_graphic = -1;     // the last character drawn, for REP; -1 none

  ReplyBudget replies;

  // Set by the caller that drives the terminal (terminal_set_output,
  // terminal_set_observer); terminal_reset leaves them.
  TerminalWrite output = nullptr;
  void* output_user = nullptr;
  TerminalObserver observer;
};

extern TerminalState terminal_state;

// How the ANSI dialect reads escape sequences: as today's BBS software
// sends them (the default: the whole ECMA-48 grammar, nothing well formed
// shown as text), or exactly as the program always did, where a sequence
// it does not know is shown as text and its parameters taken as colours.
// The setting is ANSI_MODE in QXEXTRA.CNF; ansi_mode_set changes its
// general value.
enum class AnsiMode : uint8_t { bbs, classic };
AnsiMode ansi_mode();
void ansi_mode_set(AnsiMode mode);

void terminal_receive_char(uint8_t c);
void terminal_put(uint8_t c);
void terminal_newline(int with_cr);
void terminal_reset();
void terminal_send_string(const char* text);
// Region back to rows 1-24, origin mode off.
void terminal_region_reset();
// Feeds a run of received bytes (the same as terminal_receive_char on each).
void terminal_receive(const uint8_t* data, int n);
// The same, but it stops after a byte that starts a tune: the bytes after
// it wait for the tune's end.  Returns how many it took.
int terminal_receive_some(const uint8_t* data, int n);

void terminal_set_output(TerminalWrite write, void* user);
void terminal_set_observer(const TerminalObserver& observer);
const TerminalObserver& terminal_observer();

// The settings' caller tells the terminal that the settings changed: the
// region goes back to rows 1-24 and origin mode off, and the modes the
// settings give (auto wrap "AW", the line feed after CR "LF") are taken
// from them again, as at terminal_reset; split screen keeps its wrap.
void terminal_settings_changed();
