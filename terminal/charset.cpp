// The remote character set: the UTF-8 decoder in front of the terminal and
// the encoder behind the typing path.
#include "terminal/charset.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/extras.h"
#include "platform/video.h"
#include "serial/serial.h"
#include "terminal/music.h"
#include "terminal/terminal.h"

namespace {

// What a lead byte begins: how many continuation bytes follow and the
// range the first of them must lie in (which rules out the overlong
// forms, the surrogates and everything above U+10FFFF); need 0 is a byte
// that begins nothing.
struct Lead {
  uint8_t need, lo, hi, bits;
};
constexpr std::array<Lead, 256> build_leads() {
  std::array<Lead, 256> t{};
  for (int b = 0xC2; b <= 0xDF; ++b) t[b] = {1, 0x80, 0xBF, uint8_t(b & 0x1F)};
  for (int b = 0xE0; b <= 0xEF; ++b) t[b] = {2, 0x80, 0xBF, uint8_t(b & 0x0F)};
  t[0xE0].lo = 0xA0;  // below: overlong
  t[0xED].hi = 0x9F;  // above: surrogates
  for (int b = 0xF0; b <= 0xF4; ++b) t[b] = {3, 0x80, 0xBF, uint8_t(b & 0x07)};
  t[0xF0].lo = 0x90;  // below: overlong
  t[0xF4].hi = 0x8F;  // above: beyond U+10FFFF
  return t;
}
constexpr std::array<Lead, 256> LEADS = build_leads();

// Signs without a glyph of their own, shown as the nearest one.
struct Fold {
  uint32_t code_point;
  uint8_t byte;
};
constexpr std::array<Fold, 11> FOLDS = {{
    {0x2010, '-'}, {0x2011, '-'}, {0x2013, '-'}, {0x2014, '-'}, {0x2018, '\''}, {0x2019, '\''},
    {0x201C, '"'}, {0x201D, '"'}, {0x2022, 0xF9}, {0x2026, '.'}, {0xFFFD, REPLACEMENT},
}};

// The upper half by code point, sorted, made once from the screen's table.
struct Glyph {
  uint32_t code_point;
  uint8_t byte;
};
const std::array<Glyph, 128>& upper_half() {
  static const std::array<Glyph, 128> table = [] {
    std::array<Glyph, 128> t{};
    for (int b = 0x80; b < 0x100; ++b) t[size_t(b - 0x80)] = {cp437_to_unicode(uint8_t(b)), uint8_t(b)};
    std::sort(t.begin(), t.end(), [](const Glyph& a, const Glyph& b) { return a.code_point < b.code_point; });
    return t;
  }();
  return table;
}

Utf8Decoder decoder;

}  // namespace

uint8_t cp437_for_code_point(uint32_t code_point) {
  if (code_point < 0x80) return uint8_t(code_point);
  const auto& upper = upper_half();
  auto it = std::lower_bound(upper.begin(), upper.end(), code_point,
                             [](const Glyph& g, uint32_t cp) { return g.code_point < cp; });
  if (it != upper.end() && it->code_point == code_point) return it->byte;
  for (const Fold& f : FOLDS)
    if (f.code_point == code_point) return f.byte;
  return REPLACEMENT;
}

int utf8_decode(Utf8Decoder& d, const uint8_t* in, int n, uint8_t* out) {
  int k = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t b = in[i];
    if (d.need) {
      if (b >= d.lo && b <= d.hi) {
        d.code = d.code << 6 | (b & 0x3F);
        d.lo = 0x80;
        d.hi = 0xBF;
        if (--d.need == 0) out[k++] = cp437_for_code_point(d.code);
        continue;
      }
      // Cut short: the piece so far is one malformed character, and the
      // byte that cut it is read afresh.
      out[k++] = REPLACEMENT;
      d.need = 0;
    }
    if (b < 0x80) {
      out[k++] = b;
      continue;
    }
    const Lead& lead = LEADS[b];
    if (!lead.need) {
      out[k++] = REPLACEMENT;
      continue;
    }
    d.need = lead.need;
    d.lo = lead.lo;
    d.hi = lead.hi;
    d.code = lead.bits;
  }
  return k;
}

int utf8_encode_cp437(uint8_t byte, char out[4]) {
  uint32_t cp = byte < 0x80 ? byte : cp437_to_unicode(byte);
  if (cp < 0x80) {
    out[0] = char(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = char(0xC0 | cp >> 6);
    out[1] = char(0x80 | (cp & 0x3F));
    return 2;
  }
  out[0] = char(0xE0 | cp >> 12);
  out[1] = char(0x80 | (cp >> 6 & 0x3F));
  out[2] = char(0x80 | (cp & 0x3F));
  return 3;
}

RemoteCharset remote_charset() {
  static uint32_t seen = ~0u;
  static RemoteCharset set = RemoteCharset::cp437;
  if (uint32_t now = extras_generation(); now != seen) {
    seen = now;
    std::string v = extra_text(Extra::RemoteCharset);
    for (char& c : v) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    v.erase(std::remove(v.begin(), v.end(), ' '), v.end());
    set = v == "UTF-8" || v == "UTF8" ? RemoteCharset::utf8 : RemoteCharset::cp437;
  }
  return set;
}

void remote_charset_set(RemoteCharset set) {
  extra_set(Extra::RemoteCharset, set == RemoteCharset::utf8 ? "UTF-8" : "CP437");
}

void remote_decoder_reset() { decoder = Utf8Decoder{}; }

void remote_receive(const uint8_t* data, int n) {
  if (remote_charset() != RemoteCharset::utf8) {
    terminal_receive(data, n);
    return;
  }
  uint8_t out[513];
  int i = 0;
  while (i < n) {
    // ASCII between characters goes on as it came, in one run.
    int j = i;
    if (!decoder.need)
      while (j < n && data[j] < 0x80) ++j;
    if (j > i) {
      terminal_receive(data + i, j - i);
      i = j;
      continue;
    }
    int take = std::min(n - i, int(sizeof out) - 1);
    int k = utf8_decode(decoder, data + i, take, out);
    terminal_receive(out, k);
    i += take;
  }
}

int remote_receive_some(const uint8_t* data, int n) {
  if (remote_charset() != RemoteCharset::utf8) return terminal_receive_some(data, n);
  int i = 0;
  while (i < n) {
    // A tune is ASCII: runs of it go whole; the rest a byte at a time.
    int j = i;
    if (!decoder.need)
      while (j < n && data[j] < 0x80) ++j;
    if (j > i) {
      int k = terminal_receive_some(data + i, j - i);
      bool stopped = k < j - i;
      i += k;
      if (stopped) return i;
      continue;
    }
    remote_receive_char(data[i++]);
    if (music_playing()) return i;
  }
  return i;
}

void remote_receive_char(uint8_t c) {
  if (remote_charset() != RemoteCharset::utf8 || (c < 0x80 && !decoder.need)) {
    terminal_receive_char(c);
    return;
  }
  uint8_t out[2];
  int k = utf8_decode(decoder, &c, 1, out);
  for (int i = 0; i < k; ++i) terminal_receive_char(out[i]);
}

void remote_send_typed(uint8_t c) {
  if (c < 0x80 || remote_charset() != RemoteCharset::utf8) {
    serial_send_byte(c);
    return;
  }
  char out[4];
  int k = utf8_encode_cp437(c, out);
  for (int i = 0; i < k; ++i) serial_send_byte(uint8_t(out[i]));
}

void remote_send_typed_string(const char* text) {
  if (remote_charset() != RemoteCharset::utf8) {
    terminal_send_string(text);
    return;
  }
  std::string encoded;
  for (const char* p = text; *p; ++p) {
    char out[4];
    encoded.append(out, size_t(utf8_encode_cp437(uint8_t(*p), out)));
  }
  terminal_send_string(encoded.c_str());
}
