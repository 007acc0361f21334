// The remote side's character set.  The screen, and everything that reads
// what the terminal shows (capture, review, the printer), works in code
// page 437.  A remote side that speaks UTF-8 is decoded in front of the
// terminal: each character becomes the code page 437 byte of the same
// glyph, or REPLACEMENT when there is none; what the user types is sent
// to it as UTF-8.  The setting is REMOTE_CHARSET in QXEXTRA.CNF (general
// and per directory entry): CP437, the default, or UTF-8.
#pragma once
#include <cstdint>

enum class RemoteCharset : uint8_t { cp437, utf8 };
RemoteCharset remote_charset();
void remote_charset_set(RemoteCharset set);  // the general value

// A character the screen cannot show.
constexpr uint8_t REPLACEMENT = '?';

// The state of a decoder between two runs: a character may be split
// anywhere.  `need` continuation bytes are still to come, the next one
// within [lo, hi].
struct Utf8Decoder {
  uint32_t code = 0;
  uint8_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;
};
// Decodes n bytes into out (room for n + 1 bytes: a character cut short
// by the first byte gives two): one code page 437 byte per
// character, REPLACEMENT for each malformed piece (a byte that cannot
// start a character, an overlong form, a surrogate, a code point above
// U+10FFFF, a sequence cut short), ASCII as it is.  Returns the count.
int utf8_decode(Utf8Decoder& decoder, const uint8_t* in, int n, uint8_t* out);
// The code page 437 byte for a code point: ASCII as it is, the upper half's
// glyphs, a few typographic signs folded onto their nearest glyph (curly
// quotes, dashes, the bullet); REPLACEMENT otherwise.  The glyphs of the
// control codes are not given: those bytes act as controls.
uint8_t cp437_for_code_point(uint32_t code_point);
// The UTF-8 form of a code page 437 byte (1 to 3 bytes in out).
int utf8_encode_cp437(uint8_t byte, char out[4]);

// Received bytes on their way to the terminal (terminal_receive and
// terminal_receive_char), decoded when the remote side speaks UTF-8.
void remote_receive(const uint8_t* data, int n);
void remote_receive_char(uint8_t c);
// The same as remote_receive, but it stops after the byte that starts a
// tune (terminal_receive_some); returns how many bytes it took.
int remote_receive_some(const uint8_t* data, int n);
// A typed byte (code page 437) on its way to the line.
void remote_send_typed(uint8_t c);
// A string of typed bytes (the split screen's line) on its way to the line.
void remote_send_typed_string(const char* text);
// Forgets a character cut short (a new call).
void remote_decoder_reset();
