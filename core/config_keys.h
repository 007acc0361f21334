// The table of configuration keys, in the order the writer puts them into
// QX.CNF, with their defaults.  The P0-P7, S1-S9 and RC lines are written as groups by the
// writer; their rows here mark where they go.
#pragma once
#include <array>
#include <cstddef>
#include <string>

#include "core/settings.h"

// Ties each two-letter configuration key to a member of Settings by byte offset and size, so code
// that walks CONFIG_KEYS can reach any setting without naming it. The type tag tells such code how
// to treat the bytes at that offset, and the fallback gives the default as text whatever the type.
// The QX_ macros build the rows from a member name, which keeps offset and size in step with the
// struct; the tag is chosen by hand and has to be matched to the member.
enum class ConfigType { Number, Number32, Text, Char };

struct ConfigKey {
  // Two letters and the terminating NUL; a longer literal in a row does not compile.
  char key[3];
  ConfigType type;
  // Counted in bytes from the start of a Settings object, so one row serves any instance, not just
  // the global one.
  size_t offset;
  // The member's full size in bytes, not the length of the text it holds at the moment.
  size_t size;
  const char* fallback;  // the compiled-in default, as the file would hold it
};

// QX_NUM("CM", com_port, "1") becomes a ConfigKey with key "CM", type Number, the offset and size
// of com_port, and fallback "1". Renaming a member without changing its row stops the build.
#define QX_NUM(k, f, d) ConfigKey{k, ConfigType::Number, offsetof(Settings, f), sizeof(Settings::f), d}
#define QX_NUM32(k, f, d) ConfigKey{k, ConfigType::Number32, offsetof(Settings, f), sizeof(Settings::f), d}
#define QX_TEXT(k, f, d) ConfigKey{k, ConfigType::Text, offsetof(Settings, f), sizeof(Settings::f), d}
// The size is fixed at 1 here rather than taken from the member, as the setting is a single
// character.
#define QX_CHAR(k, f, d) ConfigKey{k, ConfigType::Char, offsetof(Settings, f), 1, d}

// The array's length is deduced from the rows, so adding one needs no count changed. Nothing here
// rejects a repeated key.
inline constexpr std::array CONFIG_KEYS = {
    QX_NUM("CM", com_port, "1"),
    QX_NUM("ST", stop_bits, "1"),
    QX_NUM("DA", data_bits, "8"),
    QX_NUM("PA", parity, "0"),
    QX_TEXT("SR", strip_8th_bit, "FALSE"),
    QX_NUM32("BA", baud_default, "1200"),
    QX_NUM32("MB", baud_maximum, "19200"),
    QX_TEXT("CS", cts_flow, "FALSE"),
    QX_NUM("CL", capture_kb, "16"),  // followed by P0..P7 and S2..S9, S1
    QX_NUM("ML", ms_loop_count, "50"),
    QX_TEXT("PR", dial_prefix, "ATDT"),
    QX_TEXT("HU", hangup_string, "~+++~ATH|"),
    QX_TEXT("PF", indicator_minus, " "),
    QX_TEXT("P+", indicator_plus, " "),
    QX_TEXT("P*", indicator_star, " "),
    QX_TEXT("P!", indicator_bang, " "),
    QX_TEXT("PO", dial_postfix, "|"),
    QX_TEXT("MI", init_string, "AT V1 Q0 E0 X1 S0=0 S2=43|"),
    QX_TEXT("SY", speaker_on, "ATM1|"),
    QX_TEXT("SN", speaker_off, "ATM0|"),
    QX_NUM("RT", redial_seconds, "90"),
    QX_TEXT("HY", on_hook_string, "ATH0|"),
    QX_TEXT("HN", off_hook_string, "ATH1|"),
    QX_TEXT("FC", carrier_forced, "FALSE"),
    QX_TEXT("AR", auto_redial_busy, "TRUE"),
    QX_NUM("CT", carrier_timeout, "60"),
    QX_TEXT("DP", phone_dir_path, ""),
    QX_TEXT("TP", download_dir, ""),
    QX_TEXT("UP", upload_dir, ""),
    QX_TEXT("SP", script_dir, ""),
    QX_TEXT("LF", auto_linefeed, "FALSE"),
    QX_TEXT("LO", log_path, ""),
    QX_NUM("TL", tilde_delay_ms, "1000"),
    QX_NUM("BL", break_ms, "250"),
    QX_TEXT("CP", capture_dir, ""),
    QX_NUM("XO", xon_char, "17"),
    QX_NUM("XF", xoff_char, "19"),
    QX_TEXT("VT", vt100, "FALSE"),
    QX_TEXT("EW", exploding_windows, "FALSE"),
    QX_TEXT("WN", stop_whistle, "FALSE"),
    QX_TEXT("SO", bios_video, "MIXED"),
    QX_NUM("FG", online_fg, "7"),
    QX_NUM("BG", online_bg, "0"),
    QX_CHAR("CC", macro_comment_char, ";"),
    QX_NUM("MX", xmodem_buffers, "8"),
    QX_TEXT("PC", pacing_char, ""),
    QX_TEXT("EL", end_of_line, "CR"),
    QX_TEXT("BP", pad_blank_lines, "FALSE"),
    QX_NUM("WF", window_fg, "15"),
    QX_NUM("WB", window_bg, "0"),
    QX_NUM("WR", frame_fg, "7"),
    QX_NUM("WS", frame_bg, "0"),
    QX_NUM("WU", title_fg, "0"),
    QX_NUM("WV", title_bg, "7"),
    QX_NUM("DU", phone_hilite_fg, "0"),
    QX_NUM("DV", phone_hilite_bg, "7"),
    QX_NUM("HF", option_hilite_fg, "15"),
    QX_NUM("HB", option_hilite_bg, "0"),
    QX_NUM("OF", option_lolite_fg, "7"),
    QX_NUM("OB", option_lolite_bg, "0"),
    QX_NUM("TF", status_fg, "0"),
    QX_NUM("TB", status_bg, "7"),
    QX_TEXT("LG", keep_log, "FALSE"),
    QX_NUM("AD", char_delay_ms, "0"),
    QX_TEXT("PD", phone_dir_name, "QX"),
    QX_TEXT("DM", dma_option, "FAST"),
    QX_TEXT("FD", fixed_dte, "FALSE"),
    QX_TEXT("MM", bbs_music, "TRUE"),
    QX_NUM("LP", lines_per_page, "60"),
    QX_TEXT("KY", macro_file_name, "QX"),
    QX_TEXT("BS", swap_bs_del, "FALSE"),
    QX_TEXT("AW", auto_wrap, "TRUE"),
    QX_TEXT("CK", check_disk_space, "TRUE"),
    QX_NUM("SB", blank_minutes, "0"),
    QX_TEXT("AS", answer_string, "ATA|"),
    QX_TEXT("PG", paginate_printer, "FALSE"),
};

#undef QX_NUM
#undef QX_NUM32
#undef QX_TEXT
#undef QX_CHAR

// The whole file as the writer makes it, CR LF line ends.
std::string config_text(const Settings& s);
