// The decoder of host terminal input into BIOS key words.  Plain bytes
// become ASCII keys; escape sequences of xterm (CSI and SS3, with the
// ;2 ;3 ;5 modifier forms), VT220 (ESC [ n ~), rxvt (ESC [ n ^ / $ / @,
// ESC [ a-d, ESC O a-d) and the Linux console (ESC [ [ A-E, ESC [ 25-34 ~)
// become extended keys (ASCII 0 and the BIOS scan code); Alt comes as an ESC prefix or with the 8th bit set;
// other UTF-8 is mapped to code page 437 where it has a glyph.  Anything
// not understood is swallowed whole, so nothing of it reaches the line.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/keyboard.h"
#include "platform/video.h"

namespace {

// The keys of sequences, and their scan codes plain / with Shift / Ctrl / Alt
// (the enhanced keyboard's codes; Shift leaves the cursor keys alone, but
// for Shift-PgUp and Shift-PgDn, which page the scrollback).
enum Key { UP, DOWN, LEFT, RIGHT, HOME, END, PGUP, PGDN, INS, DEL,
           F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, BACKTAB, NO_KEY };

struct KeyScans {
  uint8_t plain, shift, ctrl, alt;
};
constexpr std::array<KeyScans, NO_KEY> key_scans = {{
    {0x48, 0x48, 0x8D, 0x98}, {0x50, 0x50, 0x91, 0xA0},  // Up, Down
    {0x4B, 0x4B, 0x73, 0x9B}, {0x4D, 0x4D, 0x74, 0x9D},  // Left, Right
    {0x47, 0x47, 0x77, 0x97}, {0x4F, 0x4F, 0x75, 0x9F},  // Home, End
    {0x49, 0xB0, 0x84, 0x99}, {0x51, 0xB1, 0x76, 0xA1},  // PgUp, PgDn (Shift: the scrollback's own)
    {0x52, 0x52, 0x92, 0xA2}, {0x53, 0x53, 0x93, 0xA3},  // Ins, Del
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71},                            // F1-F10
    {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},  // F11, F12
    {0x0F, 0x0F, 0x0F, 0x0F},                            // Shift-Tab
}};

// Modifier bits as xterm numbers them (the parameter is 1 + these).
constexpr int MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4, MOD_META = 8;

// Final letters of CSI and SS3 key sequences.
struct FinalKey {
  char final;
  Key key;
};
constexpr std::array<FinalKey, 12> letter_keys = {{
    {'A', UP}, {'B', DOWN}, {'C', RIGHT}, {'D', LEFT}, {'H', HOME}, {'F', END},
    {'P', F1}, {'Q', F2}, {'R', F3}, {'S', F4}, {'Z', BACKTAB}, {'E', NO_KEY},
}};

// ESC [ n ~ (VT220 and xterm), by n.
struct TildeKey {
  int n;
  Key key;
};
constexpr std::array<TildeKey, 20> tilde_keys = {{
    {1, HOME}, {2, INS}, {3, DEL}, {4, END}, {5, PGUP}, {6, PGDN}, {7, HOME}, {8, END},
    {11, F1}, {12, F2}, {13, F3}, {14, F4}, {15, F5}, {17, F6}, {18, F7}, {19, F8},
    {20, F9}, {21, F10}, {23, F11}, {24, F12},
}};

// ESC [ n ~ with n 25-34 (F13-F20) are shifted function keys, counted
// differently by the Linux console (Shift-F1 is 25) and rxvt (Shift-F3 is
// 25; its Shift-F1 and Shift-F2 are the same as F11 and F12).
constexpr std::array<int, 8> shifted_numbers = {25, 26, 28, 29, 31, 32, 33, 34};

// The keypad in application mode (ESC O x).
struct KeypadKey {
  char final;
  char ascii;
};
constexpr std::array<KeypadKey, 18> keypad_keys = {{
    {'M', '\r'}, {'X', '='}, {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'},
    {'o', '/'}, {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'},
    {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
}};

// Alt with a letter A-Z.
constexpr std::array<uint8_t, 26> alt_letter_scans = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

constexpr int SEQ_MAX = 32;  // longer sequences are swallowed to their end

struct Decoder {
  std::array<uint8_t, SEQ_MAX> seq{};  // a pending escape sequence, seq[0] = ESC
  int len = 0;
  bool swallowing = false;  // inside an overlong sequence: drop up to its final byte
  bool esc_before = false;  // an ESC came before this sequence's ESC: Alt, or the Esc key
  std::array<uint8_t, 4> utf8{};
  int utf8_len = 0, utf8_need = 0;
  uint64_t last_ms = 0;
};
Decoder dec;

void push_word(uint16_t word) { kbd_push(uint8_t(word & 0xFF), uint8_t(word >> 8)); }

void push_esc() { push_word(kbd_word_for_ascii(0x1B)); }

// The ESC before a sequence that did not become an Alt key was the Esc key.
void flush_esc_before() {
  if (dec.esc_before) push_esc();
  dec.esc_before = false;
}

void push_key(Key key, int mods) {
  if (key == NO_KEY) return;
  if (dec.esc_before) mods |= MOD_ALT;  // ESC ESC [ A: Alt-Up
  dec.esc_before = false;
  const KeyScans& s = key_scans[key];
  uint8_t scan = (mods & MOD_CTRL) ? s.ctrl : (mods & (MOD_ALT | MOD_META)) ? s.alt
               : (mods & MOD_SHIFT) ? s.shift : s.plain;
  if (key == INS && !(mods & (MOD_CTRL | MOD_ALT | MOD_META))) kbd_toggle_flags(KBD_INSERT);
  kbd_push(0, scan);
}

// Alt together with one ASCII key.
void push_alt(uint8_t c) {
  if (c >= 'a' && c <= 'z') c = uint8_t(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return kbd_push(0, alt_letter_scans[c - 'A']);
  if (c >= '1' && c <= '9') return kbd_push(0, uint8_t(0x78 + c - '1'));
  switch (c) {
    case '0': return kbd_push(0, 0x81);
    case '-': return kbd_push(0, 0x82);
    case '=': return kbd_push(0, 0x83);
    case '/': return kbd_push(0, 0x35);  // the enhanced keyboard's Alt-/
    // The codes the macro markup gives {@>} {@.} {@<}: the same keys as
    // Ctrl-PgUp, F11 and F12 (record, stop, play back), which terminals
    // often keep for themselves.
    case '>': return kbd_push(0, 0x84);
    case '.': return kbd_push(0, 0x85);
    case '<': return kbd_push(0, 0x86);
    case 0x08:
    case 0x7F: return kbd_push(0, 0x0E);  // Alt-Backspace
    case '\r': return kbd_push(0, 0x1C);  // Alt-Enter
    case '\t': return kbd_push(0, 0xA5);  // Alt-Tab
    case 0x1B: return push_esc();
    default: return;  // no BIOS code for it: dropped
  }
}

// The numeric parameters of seq[from..to): "1;5" -> {1, 5}.  False when
// there are private markers or more than two numbers.
bool parse_params(int from, int to, int& first, int& second) {
  first = -1;
  second = -1;
  int* cur = &first;
  for (int i = from; i < to; ++i) {
    uint8_t c = dec.seq[i];
    if (c >= '0' && c <= '9') {
      int v = *cur < 0 ? 0 : *cur;
      if (v > 9999) return false;
      *cur = v * 10 + (c - '0');
    } else if (c == ';' && cur == &first) {
      if (first < 0) first = 1;
      cur = &second;
    } else {
      return false;
    }
  }
  return true;
}

int mods_of(int param) { return param > 1 ? (param - 1) & 0x0F : 0; }

void decode_letter(uint8_t final, int first, int second, bool ss3) {
  for (const FinalKey& fk : letter_keys) {
    if (fk.final != final) continue;
    // ESC [ 1 ; 5 A (xterm), ESC O 5 A (older xterm), ESC O A
    int mods = second >= 0 ? mods_of(second) : (ss3 ? mods_of(first) : 0);
    if (!ss3 && first > 1 && second < 0) return;  // ESC [ 2 A is not a key
    if (fk.key == BACKTAB) mods = 0;
    return push_key(fk.key, mods);
  }
  if (final >= 'a' && final <= 'd' && first < 0) {  // rxvt: Shift (CSI) and Ctrl (SS3) arrows
    constexpr Key arrows[] = {UP, DOWN, RIGHT, LEFT};
    return push_key(arrows[final - 'a'], ss3 ? MOD_CTRL : MOD_SHIFT);
  }
  if (ss3 && first < 0) {
    for (const KeypadKey& kp : keypad_keys)
      if (kp.final == final) {
        flush_esc_before();
        return push_word(kbd_word_for_ascii(uint8_t(kp.ascii)));
      }
  }
}

int rxvt = -1;  // the host is rxvt; -1: not known yet, TERM tells

bool rxvt_keys() {
  if (rxvt < 0) kbd_decode_terminal(getenv("TERM"));
  return rxvt;
}

void decode_numbered(int n, int mods) {
  for (const TildeKey& tk : tilde_keys)
    if (tk.n == n) return push_key(tk.key, mods);
  for (size_t i = 0; i < shifted_numbers.size(); ++i)
    if (shifted_numbers[i] == n) return push_key(Key((rxvt_keys() ? F3 : F1) + i), mods | MOD_SHIFT);
}

// A complete sequence is in seq[0..len).
void decode_sequence() {
  int n = dec.len;
  uint8_t kind = dec.seq[1], final = dec.seq[n - 1];
  int first = 0, second = 0;
  if (kind == '[' && n == 4 && dec.seq[2] == '[') {  // Linux console F1-F5
    if (final >= 'A' && final <= 'E') push_key(Key(F1 + (final - 'A')), 0);
    return;
  }
  if (!parse_params(2, n - 1, first, second)) return;
  if (kind == 'O') return decode_letter(final, first, second, true);
  switch (final) {
    case '~': return decode_numbered(first, mods_of(second));
    case '^': return decode_numbered(first, MOD_CTRL);            // rxvt
    case '@': return decode_numbered(first, MOD_CTRL | MOD_SHIFT);
    case '$': return decode_numbered(first, MOD_SHIFT);
    default: return decode_letter(final, first, second, false);
  }
}

void feed(uint8_t b);

void feed_plain(uint8_t b) {
  if (b == 0x1B) {
    dec.seq[0] = b;
    dec.len = 1;
  } else if (b == 0x00) {
    kbd_push(0, 0x03);  // Ctrl-@, as the BIOS gives it
  } else if (b < 0x80) {
    push_word(kbd_word_for_ascii(b));
  } else if (b >= 0xC2 && b <= 0xF4) {
    dec.utf8[0] = b;
    dec.utf8_len = 1;
    dec.utf8_need = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  } else {
    push_alt(b & 0x7F);  // the 8th bit as Alt
  }
}

void finish_utf8() {
  uint32_t cp = dec.utf8[0] & (0x7F >> dec.utf8_need);
  for (int i = 1; i < dec.utf8_len; ++i) cp = cp << 6 | (dec.utf8[i] & 0x3F);
  dec.utf8_len = dec.utf8_need = 0;
  int ch = cp >= 0x80 ? cp437_from_unicode(cp) : -1;  // overlong forms give nothing
  if (ch >= 0) kbd_push(uint8_t(ch), 0);
}

// An unfinished UTF-8 character: a lone lead byte was the 8th bit as Alt.
void abandon_utf8() {
  if (dec.utf8_len == 1) push_alt(dec.utf8[0] & 0x7F);
  dec.utf8_len = dec.utf8_need = 0;
}

bool digits_only(int from, int to) {
  return std::all_of(&dec.seq[from], &dec.seq[to], [](uint8_t c) { return c >= '0' && c <= '9'; });
}

void finish_sequence() {
  decode_sequence();
  dec.len = 0;
  dec.esc_before = false;  // not used by a key: part of what was swallowed
}

void feed_sequence(uint8_t b) {
  if (dec.len == SEQ_MAX) {
    dec.len = 0;
    dec.esc_before = false;
    dec.swallowing = true;
    return feed(b);
  }
  dec.seq[dec.len++] = b;
  if (dec.len == 2) {
    if (b == '[' || b == 'O') return;
    if (b == 0x1B) {  // ESC ESC: Alt and a key's sequence, or Esc and Esc
      if (dec.esc_before) push_esc();
      dec.esc_before = true;
      dec.len = 1;
      return;
    }
    dec.len = 0;
    flush_esc_before();
    if (b >= 0x80) return feed_plain(b);  // Alt with a non-ASCII character: the character
    return push_alt(b);
  }
  if (dec.seq[1] == '[' && dec.len == 3 && b == '[') return;  // ESC [ [ x
  if (dec.seq[1] == '[' && dec.len == 4 && dec.seq[2] == '[') return finish_sequence();
  // rxvt's Shift keys end in '$' (ESC [ 2 $); elsewhere '$' is an
  // intermediate byte of a longer sequence.
  bool dollar_final = b == '$' && dec.seq[1] == '[' && dec.len > 3 && digits_only(2, dec.len - 1);
  if (b >= 0x20 && b <= 0x3F && !dollar_final) return;  // parameters and intermediates
  if ((b >= 0x40 && b <= 0x7E) || dollar_final) return finish_sequence();
  // A control character or a high byte breaks the sequence off: what was
  // read so far is dropped and the byte is taken as it stands.
  dec.len = 0;
  dec.esc_before = false;
  feed_plain(b);
}

void feed(uint8_t b) {
  if (dec.swallowing) {
    if (b >= 0x20 && b <= 0x3F) return;
    dec.swallowing = false;
    if (b >= 0x40 && b <= 0x7E) return;
    return feed_plain(b);
  }
  if (dec.utf8_need) {
    if ((b & 0xC0) == 0x80) {
      dec.utf8[dec.utf8_len++] = b;
      if (dec.utf8_len == dec.utf8_need) finish_utf8();
      return;
    }
    abandon_utf8();
  }
  if (dec.len) return feed_sequence(b);
  feed_plain(b);
}

}  // namespace

bool kbd_decode_pending() { return dec.len > 0 || dec.utf8_need > 0 || dec.swallowing; }

uint64_t kbd_decode_deadline() { return dec.last_ms + KBD_ESC_TIMEOUT_MS; }

void kbd_decode_timeout(uint64_t now_ms) {
  if (!kbd_decode_pending() || now_ms < dec.last_ms + KBD_ESC_TIMEOUT_MS) return;
  if (dec.len == 1) {  // the Esc key (twice after ESC ESC)
    flush_esc_before();
    push_esc();
  }
  if (dec.len == 2 && dec.seq[1] == 'O') {  // Alt-O, not SS3
    flush_esc_before();
    push_alt('O');
  }
  dec.len = 0;
  dec.esc_before = false;
  dec.swallowing = false;
  if (dec.utf8_need) abandon_utf8();
}

void kbd_decode(const uint8_t* bytes, int n, uint64_t now_ms) {
  kbd_decode_timeout(now_ms);
  for (int i = 0; i < n; ++i) feed(bytes[i]);
  if (n > 0) dec.last_ms = now_ms;
}

void kbd_decode_reset() { dec = Decoder{}; }

void kbd_decode_terminal(const char* term) { rxvt = term && std::strncmp(term, "rxvt", 4) == 0; }
