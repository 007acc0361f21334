// The keys of QXEXTRA.CNF, qx's own settings beside QX.CNF: one row per
// key, in the order a new file lists them, with its kind and default.  The
// reader, the writer, the accessors and the list in docs/manual.md all
// follow this table; a new setting is one `Extra` name and one row here.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

// Names of the settings, the index of their row in EXTRA_KEYS.
enum class Extra : unsigned char {
  RemotePrint,
  AnsiMode,
  ZmodemResume,
  RemoteCharset,
  ZmodemAuto,
  ZmodemEscape,
  ScrollbackRows,
  Com1Device,
  Com2Device,
  Com3Device,
  Com4Device,
  BaudDefault,
  BaudMaximum,
};

enum class ExtraKind : unsigned char {
  Flag,    // "TRUE" or "FALSE", read by the first character (T/F, any case)
  Number,  // a decimal number
  Text,    // any text up to the line end
};

struct ExtraKey {
  Extra id;
  std::string_view key;   // as written in the file (read without regard to case)
  ExtraKind kind;
  std::string_view fallback;  // the default, as the file would hold it
  bool per_entry;         // may also be given for one phone-directory entry
  std::string_view meaning;   // one line for the manual
};

inline constexpr std::array EXTRA_KEYS = {
    ExtraKey{Extra::RemotePrint, "REMOTE_PRINT", ExtraKind::Flag, "FALSE", true,
             "VT-100: the remote side may print (ESC [ 5 i, ESC [ i, ESC [ ? 5 i)"},
    ExtraKey{Extra::AnsiMode, "ANSI_MODE", ExtraKind::Text, "BBS", true,
             "ANSI dialect: BBS reads escape sequences as today's BBS software sends them, CLASSIC exactly as qx always did"},
    ExtraKey{Extra::ZmodemResume, "ZMODEM_RESUME", ExtraKind::Flag, "FALSE", false,
             "qx's own Zmodem: a download goes on from the end of a file already partly here, when the sender allows it and its file begins with the same bytes (its CRC-32); an upload lets the far end go on with a part it has"},
    ExtraKey{Extra::RemoteCharset, "REMOTE_CHARSET", ExtraKind::Text, "CP437", true,
             "the remote side's character set: CP437, or UTF-8 (decoded onto the screen's glyphs, typed characters sent as UTF-8)"},
    ExtraKey{Extra::ZmodemAuto, "ZMODEM_AUTO", ExtraKind::Flag, "TRUE", true,
             "Zmodem starts by itself in the terminal: a download when the far end starts sending, an upload when it waits to receive"},
    ExtraKey{Extra::ZmodemEscape, "ZMODEM_ESCAPE", ExtraKind::Flag, "FALSE", true,
             "qx's own Zmodem sends every control character escaped, for lines that eat some of them"},
    ExtraKey{Extra::ScrollbackRows, "SCROLLBACK_ROWS", ExtraKind::Number, "2000", false,
             "rows kept as they leave the top of the screen, paged back with Shift-PgUp or Alt-- (0: none)"},
    ExtraKey{Extra::Com1Device, "COM1_DEVICE", ExtraKind::Text, "", false,
             "COM1's line when QX_COM1 is not set: a device path, or modem (empty: the built-in modem)"},
    ExtraKey{Extra::Com2Device, "COM2_DEVICE", ExtraKind::Text, "", false, "COM2's line, as COM1_DEVICE"},
    ExtraKey{Extra::Com3Device, "COM3_DEVICE", ExtraKind::Text, "", false, "COM3's line, as COM1_DEVICE"},
    ExtraKey{Extra::Com4Device, "COM4_DEVICE", ExtraKind::Text, "", false, "COM4's line, as COM1_DEVICE"},
    ExtraKey{Extra::BaudDefault, "BAUD_DEFAULT", ExtraKind::Number, "0", false,
             "the setup's Baud rate (default) above 115200: 230400, 460800 or 921600, where the device allows it; in force while QX.CNF holds 115200 (0: QX.CNF's)"},
    ExtraKey{Extra::BaudMaximum, "BAUD_MAXIMUM", ExtraKind::Number, "0", false,
             "the setup's Baud rate (maximum) above 115200, as BAUD_DEFAULT"},
};

constexpr bool extra_table_in_order() {
  for (size_t i = 0; i < EXTRA_KEYS.size(); ++i)
    if (static_cast<size_t>(EXTRA_KEYS[i].id) != i) return false;
  return true;
}
static_assert(extra_table_in_order(), "EXTRA_KEYS rows must follow the order of Extra");

constexpr const ExtraKey& extra_key(Extra id) { return EXTRA_KEYS[static_cast<size_t>(id)]; }
