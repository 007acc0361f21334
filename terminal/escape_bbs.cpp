// The ANSI dialect as today's BBS software speaks it: escape sequences read
// by the whole ECMA-48 grammar, so that a well-formed sequence is never
// shown as text, whether it is known or not.
//
//   ESC F                 one final byte (0x30-0x7E)
//   ESC I... F            intermediates (0x20-0x2F), then the final
//   ESC [ P... I... F     parameters (0x30-0x3F), intermediates, final
//                         (0x40-0x7E)
//   ESC P/]/X/^/_ ... ST  DCS, OSC, SOS, PM and APC strings, consumed up to
//                         ST (ESC \), an OSC also up to BEL
//
// Control characters inside a sequence act as they do outside it; CAN and
// SUB cancel the sequence; ESC starts a new one.  A byte the grammar has
// no place for (0x80-0xFF) ends the sequence and is then shown.  Music
// (ESC [ M while "MM" is on, ESC [ N, ESC [ |) is collected up to SO and
// handed to play_music.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/settings.h"
#include "core/spine.h"
#include "log/log.h"
#include "terminal/escape.h"
#include "terminal/music.h"
#include "terminal/terminal.h"
#include "tui/console.h"

namespace {

TerminalState& t = terminal_state;
BbsParser& p = terminal_state.bbs;

constexpr int16_t PARAM_LIMIT = 32767;  // numbers saturate here
// A string without its ST ends after this many bytes and what follows is
// shown again; the longest a BBS sends (a font of 256 8x16 glyphs in
// base64) is about 5.5 KB.
constexpr int32_t STRING_MAX = 16384;
// The reply to ESC [ c: CTerm's form, "CTerm" as decimal codes, then the
// version (1.0: none of CTerm's later extensions is claimed).
constexpr const char* DEVICE_ATTRIBUTES = "\033[=67;84;101;114;109;1;0c";

enum class Byte : uint8_t { control, cancel, esc, inter, param, final, del, high };

constexpr std::array<Byte, 256> build_classes() {
  std::array<Byte, 256> cls{};
  for (int c = 0; c < 256; ++c) {
    cls[c] = c < 0x20 ? Byte::control : c < 0x30 ? Byte::inter : c < 0x40 ? Byte::param
           : c < 0x7F ? Byte::final : c == 0x7F ? Byte::del : Byte::high;
  }
  cls[0x18] = cls[0x1A] = Byte::cancel;
  cls[0x1B] = Byte::esc;
  return cls;
}
constexpr std::array<Byte, 256> byte_class = build_classes();

// What a control sequence does, by its final byte (no private marker, no
// intermediates), and the few with a marker or an intermediate.
enum class Csi : uint8_t {
  none, ich, cuu, cud, cuf, cub, cnl, cpl, cha, cup, ed, el, il, dl_or_tune, tune, dch, su, sd,
  ech, cbt, rep, da, vpa, sgr, dsr, stbm, save, restore, set_mode, reset_mode, cursor_shape,
};

struct CsiRow {
  std::string_view finals;
  Csi op;
};

constexpr CsiRow csi_rows[] = {
    {"@", Csi::ich},  {"A", Csi::cuu},   {"B", Csi::cud},  {"C", Csi::cuf},      {"D", Csi::cub},
    {"E", Csi::cnl},  {"F", Csi::cpl},   {"G`", Csi::cha}, {"Hf", Csi::cup},     {"J", Csi::ed},
    {"Kk", Csi::el},  {"L", Csi::il},    {"M", Csi::dl_or_tune}, {"N|", Csi::tune}, {"P", Csi::dch},
    {"S", Csi::su},   {"T", Csi::sd},    {"X", Csi::ech},  {"Z", Csi::cbt},      {"b", Csi::rep},
    {"c", Csi::da},   {"d", Csi::vpa},   {"m", Csi::sgr},  {"n", Csi::dsr},      {"r", Csi::stbm},
    {"s", Csi::save}, {"u", Csi::restore},
};

constexpr std::array<Csi, 128> build_csi() {
  std::array<Csi, 128> ops{};
  for (const CsiRow& row : csi_rows)
    for (char ch : row.finals) ops[static_cast<uint8_t>(ch)] = row.op;
  return ops;
}
constexpr std::array<Csi, 128> csi_plain = build_csi();

// Private marker, intermediate and final of the marked sequences known.
struct MarkedRow {
  char mark, intermediate, final;
  Csi op;
};
constexpr MarkedRow marked_rows[] = {
    {'?', 0, 'h', Csi::set_mode},   {'?', 0, 'l', Csi::reset_mode},  // DEC private modes
    {'=', 0, 'h', Csi::set_mode},   {'=', 0, 'l', Csi::reset_mode},  // ANSI.SYS =7, CTerm's =255
    {0, ' ', 'q', Csi::cursor_shape},                                // DECSCUSR
};

Csi csi_op(uint8_t final) {
  if (p.private_mark == 0 && p.intermediates == 0) return csi_plain[final & 0x7F];
  if (p.intermediates > 1) return Csi::none;
  for (const MarkedRow& row : marked_rows)
    if (row.mark == p.private_mark && row.intermediate == p.intermediate && row.final == final) return row.op;
  return Csi::none;
}

// Characters a tune is made of (upper-cased as collected).
constexpr std::array<bool, 256> build_music_chars() {
  std::array<bool, 256> ok{};
  for (char ch : std::string_view("ABCDEFGLMNOPST0123456789.-+#<>")) {
    ok[static_cast<uint8_t>(ch)] = true;
    if (ch >= 'A' && ch <= 'Z') ok[static_cast<uint8_t>(ch + 32)] = true;
  }
  return ok;
}
constexpr std::array<bool, 256> music_chars = build_music_chars();

void end_sequence() { t.in_escape = 0; }

int param(int i) { return i < t.param_count && i < TERM_PARAMS_MAX ? t.params[i] : 0; }
int count_param() { return param(0) == 0 ? 1 : param(0); }

void add_param_byte(uint8_t c) {
  if (p.param_bytes < PARAM_LIMIT) ++p.param_bytes;
  if (c >= '0' && c <= '9') {
    if (t.param_count > TERM_PARAMS_MAX) return;
    int16_t& v = t.params[t.param_count - 1];
    int n = v * 10 + (c - '0');
    v = static_cast<int16_t>(n > PARAM_LIMIT ? PARAM_LIMIT : n);
  } else if (c == ';' || c == ':') {
    if (t.param_count < TERM_PARAMS_MAX) {
      t.params[t.param_count] = 0;
      if (c == ':') p.sub_params |= uint64_t{1} << t.param_count;
    }
    if (t.param_count <= TERM_PARAMS_MAX) ++t.param_count;
  } else if (p.param_bytes == 1) {
    p.private_mark = static_cast<char>(c);  // '<', '=', '>' or '?' first
  } else {
    p.phase = BbsPhase::csi_ignore;  // a marker after the first byte
  }
}

// ---- Music ----------------------------------------------------------------

bool music_on() { return settings.bbs_music[0] != 'F'; }

void tune_begin() {
  t.in_escape = 1;
  p.phase = BbsPhase::tune;
  // The tune is handed over as the classic dialect collected it: with the
  // M in front, so that a leading F, B, L, N or S is its mode letter.
  t.seq_text[0] = 'M';
  t.seq_len = 1;
  t.seq_text[1] = 0;
  p.tune_first = 1;
}

// Plays the first `n` characters of the tune text and keeps the rest.
void tune_play(int n) {
  char text[TERM_SEQ_MAX + 2];
  int from = 0;
  // The M does not go in front of a note number (ESC [ | N 4 9).
  if (p.tune_first && t.seq_len > 2 && t.seq_text[1] == 'N' && std::isdigit(static_cast<uint8_t>(t.seq_text[2])))
    from = 1;
  int len = n - from;
  std::memcpy(text, t.seq_text.data() + from, len);
  text[len] = ' ';
  text[len + 1] = 0;
  int rest = t.seq_len - n;
  std::memmove(t.seq_text.data(), t.seq_text.data() + n, rest);
  t.seq_len = static_cast<int16_t>(rest);
  t.seq_text[rest] = 0;
  p.tune_first = 0;
  if (len > 0) play_music(text);
}

// A full buffer plays up to the last item that begins in it, so that no
// note loses its length.
void tune_full() {
  int cut = t.seq_len;
  for (int i = t.seq_len - 1; i > 0; --i) {
    char ch = t.seq_text[i];
    if (((ch >= 'A' && ch <= 'Z') || ch == '<' || ch == '>') && t.seq_text[i - 1] != 'M') {
      cut = i;
      break;
    }
  }
  tune_play(cut);
}

void tune_char(uint8_t c) {
  switch (c) {
    case 0x0E:  // SO: the end of the tune
      end_sequence();
      tune_play(t.seq_len);
      return;
    case '\r':  // played so far; the tune goes on
      tune_play(t.seq_len);
      return;
    case '\n': case ' ': case '\t': return;
    default: break;
  }
  if (!music_chars[c]) {
    // Not music: the tune was never ended; it is dropped and the byte
    // taken as it comes.
    end_sequence();
    t.seq_len = 0;
    if (c == 0x1B) {
      escape_begin();
    } else {
      terminal_ground(c);
    }
    return;
  }
  if (t.seq_len >= TERM_SEQ_MAX) tune_full();
  t.seq_text[t.seq_len++] = static_cast<char>(std::toupper(c));
  t.seq_text[t.seq_len] = 0;
}

// ---- Replies and modes -----------------------------------------------------

void set_modes(bool on) {
  for (int i = 0; i < t.param_count && i < TERM_PARAMS_MAX; ++i) {
    int mode = t.params[i];
    if (p.private_mark == '=') {
      if (mode == 7) t.auto_wrap_on = on;  // ANSI.SYS line wrap; =255 (doorway) has no effect
      continue;
    }
    switch (mode) {
      case 7: t.auto_wrap_on = on; break;
      case 25:
        if (on && t.cursor_hidden) {
          t.cursor_hidden = 0;
          cursor_show();
        } else if (!on && !t.cursor_hidden) {
          t.cursor_hidden = 1;
          cursor_hide();
        }
        break;
      case 33:
        t.ice_colours = on;
        video_set_blink(!on);
        break;
      default: break;
    }
  }
}

// DECSCUSR: blocks and underlines as the PC shows them; a bar is shown as
// the usual underline.
void cursor_shape(int kind) {
  if (kind <= 2) {
    cursor_set_shape(0, 7);
  } else {
    cursor_set_shape(6, 7);
  }
}

void save_cursor() {
  term_save_cursor();
  t.saved_cursor.bold_add = t.bold_add;
  t.saved_cursor.blink_add = t.blink_add;
  t.saved_cursor.reverse_on = t.reverse_on;
}

void restore_cursor() {
  t.bold_add = t.saved_cursor.bold_add;
  t.blink_add = t.saved_cursor.blink_add;
  t.reverse_on = t.saved_cursor.reverse_on;
  for (int i = 0; i < 8; ++i) t.colour_map[i] = static_cast<int16_t>(i + t.bold_add + t.blink_add);
  term_restore_cursor();
}

// ESC [ s / ESC [ u: the position only.
void save_position() {
  TermPos at = term_cursor();
  t.saved_cursor.col = static_cast<int16_t>(at.col);
  t.saved_cursor.row = static_cast<int16_t>(at.row);
}

void restore_position() {
  const SavedCursor& s = t.saved_cursor;
  if (s.col >= 1 && s.col <= SCREEN_COLS && s.row >= 1 && s.row <= 24) term_set_cursor(s.col, s.row);
  term_region_check();
}

// ---- Dispatch --------------------------------------------------------------

void csi_dispatch(uint8_t final) {
  end_sequence();
  if (p.length > TERM_SEQ_MAX) return;  // too long to be meant
  const int n = count_param();
  switch (csi_op(final)) {
    case Csi::none: break;
    case Csi::ich: term_insert_blanks(n); break;
    case Csi::cuu: term_move_clamped(0, -n); break;
    case Csi::cud: term_move_clamped(0, n); break;
    case Csi::cuf: term_move_clamped(n, 0); break;
    case Csi::cub: term_move_clamped(-n, 0); break;
    case Csi::cnl:
    case Csi::cpl:
      term_move_clamped(0, csi_op(final) == Csi::cnl ? n : -n);
      term_set_cursor(console_area().left, term_cursor().row);
      break;
    case Csi::cha: term_set_cursor(std::clamp(n, 1, SCREEN_COLS), term_cursor().row); break;
    case Csi::cup: term_position_clamped(param(0), param(1)); break;
    case Csi::vpa: {
      int col = term_cursor().col;
      term_position_clamped(n, 1);
      term_set_cursor(col, term_cursor().row);
      break;
    }
    case Csi::ed:
      term_erase_display(param(0));
      if (param(0) == 2) term_position_clamped(1, 1);
      break;
    case Csi::el: term_erase_line(param(0)); break;
    case Csi::il: term_insert_lines(n); break;
    case Csi::dl_or_tune:
      if (p.param_bytes == 0 && music_on()) {
        tune_begin();
      } else {
        term_delete_lines(n);
      }
      break;
    case Csi::tune:
      if (p.param_bytes == 0) tune_begin();
      break;
    case Csi::dch: term_delete_chars_blank(n); break;
    case Csi::su: term_scroll_region(n); break;
    case Csi::sd: term_scroll_region(-n); break;
    case Csi::ech: term_erase_chars(n); break;
    case Csi::cbt: term_back_tab(n); break;
    case Csi::rep:
      if (t.last_graphic >= 0)
        for (int i = 0; i < n; ++i) terminal_graphic(static_cast<uint8_t>(t.last_graphic));
      break;
    case Csi::da:
      if (param(0) == 0) term_reply(DEVICE_ATTRIBUTES);
      break;
    case Csi::sgr: sgr_bbs_apply(t.params.data(), t.param_count, p.sub_params); break;
    case Csi::dsr:
      if (param(0) == 5) term_reply("\033[0n");
      else if (param(0) == 6) term_send_position_report();
      break;
    case Csi::stbm: term_set_region(param(0), param(1), t.param_count >= 2, 2); break;
    case Csi::save: save_position(); break;
    case Csi::restore: restore_position(); break;
    case Csi::set_mode: set_modes(true); break;
    case Csi::reset_mode: set_modes(false); break;
    case Csi::cursor_shape: cursor_shape(param(0)); break;
  }
}

void acknowledge() {
  term_reply("\x06", false);
  call_state.skip_next_end = 1;
}

void string_begin(char kind) {
  p.phase = BbsPhase::string;
  p.string_kind = kind;
  p.string_length = 0;
}

// ESC and one final byte.
void escape_dispatch(uint8_t c) {
  switch (c) {
    case '[': p.phase = BbsPhase::csi; return;
    case 'P': case ']': case 'X': case '^': case '_': string_begin(static_cast<char>(c)); return;
    case '{': p.phase = BbsPhase::brace; return;
    default: break;
  }
  end_sequence();
  switch (c) {
    case '7': save_cursor(); break;
    case '8': restore_cursor(); break;
    case 'D': terminal_newline(0); break;
    case 'E': terminal_newline(1); break;
    case 'M': term_reverse_index(); break;
    case 'c':
      terminal_reset();
      term_clear_screen();
      term_set_cursor(1, t.top);
      break;
    default: break;  // ESC = ESC > ESC \ ... have no effect here
  }
}

// What every phase but the strings and the tune does with a byte that is
// not its own: controls act, CAN and SUB cancel, ESC begins again, a byte
// above 0x7F ends the sequence and is shown.  Returns false for the
// phase's own bytes.
bool common_byte(uint8_t c, Byte cls) {
  switch (cls) {
    case Byte::control: terminal_ground(c); return true;
    case Byte::cancel: end_sequence(); return true;
    case Byte::esc: escape_begin(); return true;
    case Byte::del: return true;
    case Byte::high:
      end_sequence();
      terminal_ground(c);
      return true;
    default: return false;
  }
}

void string_char(uint8_t c) {
  if (c == 0x1B) {
    p.phase = BbsPhase::string_esc;
    return;
  }
  if (c == 0x18 || c == 0x1A || (c == 0x07 && p.string_kind == ']')) {
    end_sequence();
    return;
  }
  if (++p.string_length > STRING_MAX) {
    end_sequence();
    terminal_ground(c);
  }
}

}  // namespace

void escape_bbs_char(uint8_t c) {
  const Byte cls = byte_class[c];
  if (p.length <= TERM_SEQ_MAX) ++p.length;
  switch (p.phase) {
    case BbsPhase::escape:
      if (common_byte(c, cls)) return;
      if (cls == Byte::inter) {
        p.phase = BbsPhase::escape_inter;
      } else {
        escape_dispatch(c);
      }
      return;
    case BbsPhase::escape_inter:
      if (common_byte(c, cls)) return;
      if (cls != Byte::inter) end_sequence();  // ESC ( 0, ESC # 8, ...: no effect here
      return;
    case BbsPhase::csi:
      if (common_byte(c, cls)) return;
      if (cls == Byte::param) {
        add_param_byte(c);
      } else if (cls == Byte::inter) {
        p.phase = BbsPhase::csi_inter;
        p.intermediate = static_cast<char>(c);
        p.intermediates = 1;
      } else {
        csi_dispatch(c);
      }
      return;
    case BbsPhase::csi_inter:
      if (common_byte(c, cls)) return;
      if (cls == Byte::param) {
        p.phase = BbsPhase::csi_ignore;
      } else if (cls == Byte::inter) {
        if (p.intermediates < PARAM_LIMIT) ++p.intermediates;
      } else {
        csi_dispatch(c);
      }
      return;
    case BbsPhase::csi_ignore:
      if (common_byte(c, cls)) return;
      if (cls == Byte::final) end_sequence();
      return;
    case BbsPhase::brace:
      if (common_byte(c, cls)) return;
      if (cls == Byte::final) {
        end_sequence();
        if (c == 'b') acknowledge();
      }
      return;
    case BbsPhase::string: string_char(c); return;
    case BbsPhase::string_esc:
      if (c == '\\') {
        end_sequence();
        return;
      }
      // The ESC ended the string and begins a sequence of its own.
      escape_begin();
      escape_bbs_char(c);
      return;
    case BbsPhase::tune: tune_char(c); return;
  }
}
