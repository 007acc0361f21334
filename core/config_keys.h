// The table of configuration keys, in the order the writer puts them into
// QX.CNF.  The P0-P7, S1-S9 and RC lines are written as groups by the
// writer; their rows here mark where they go.
#pragma once
#include <array>
#include <cstddef>
#include <string>

#include "core/settings.h"

enum class ConfigType { Number, Number32, Text, Char };

struct ConfigKey {
  char key[3];
  ConfigType type;
  size_t offset;
  size_t size;
};

#define QX_NUM(k, f) ConfigKey{k, ConfigType::Number, offsetof(Settings, f), sizeof(Settings::f)}
#define QX_NUM32(k, f) ConfigKey{k, ConfigType::Number32, offsetof(Settings, f), sizeof(Settings::f)}
#define QX_TEXT(k, f) ConfigKey{k, ConfigType::Text, offsetof(Settings, f), sizeof(Settings::f)}
#define QX_CHAR(k, f) ConfigKey{k, ConfigType::Char, offsetof(Settings, f), 1}

inline constexpr std::array CONFIG_KEYS = {
    QX_NUM("CM", com_port),
    QX_NUM("ST", stop_bits),
    QX_NUM("DA", data_bits),
    QX_NUM("PA", parity),
    QX_TEXT("SR", strip_8th_bit),
    QX_NUM32("BA", baud_default),
    QX_NUM32("MB", baud_maximum),
    QX_TEXT("CS", cts_flow),
    QX_NUM("CL", capture_kb),  // followed by P0..P7 and S2..S9, S1
    QX_NUM("ML", ms_loop_count),
    QX_TEXT("PR", dial_prefix),
    QX_TEXT("HU", hangup_string),
    QX_TEXT("PF", indicator_minus),
    QX_TEXT("P+", indicator_plus),
    QX_TEXT("P*", indicator_star),
    QX_TEXT("P!", indicator_bang),
    QX_TEXT("PO", dial_postfix),
    QX_TEXT("MI", init_string),
    QX_TEXT("SY", speaker_on),
    QX_TEXT("SN", speaker_off),
    QX_NUM("RT", redial_seconds),
    QX_TEXT("HY", on_hook_string),
    QX_TEXT("HN", off_hook_string),
    QX_TEXT("FC", carrier_forced),
    QX_TEXT("AR", auto_redial_busy),
    QX_NUM("CT", carrier_timeout),
    QX_TEXT("DP", phone_dir_path),
    QX_TEXT("TP", download_dir),
    QX_TEXT("UP", upload_dir),
    QX_TEXT("SP", script_dir),
    QX_TEXT("LF", auto_linefeed),
    QX_TEXT("LO", log_path),
    QX_NUM("TL", tilde_delay_ms),
    QX_NUM("BL", break_ms),
    QX_TEXT("CP", capture_dir),
    QX_NUM("XO", xon_char),
    QX_NUM("XF", xoff_char),
    QX_TEXT("VT", vt100),
    QX_TEXT("EW", exploding_windows),
    QX_TEXT("WN", stop_whistle),
    QX_TEXT("SO", bios_video),
    QX_NUM("FG", online_fg),
    QX_NUM("BG", online_bg),
    QX_CHAR("CC", macro_comment_char),
    QX_NUM("MX", xmodem_buffers),
    QX_TEXT("PC", pacing_char),
    QX_TEXT("EL", end_of_line),
    QX_TEXT("BP", pad_blank_lines),
    QX_NUM("WF", window_fg),
    QX_NUM("WB", window_bg),
    QX_NUM("WR", frame_fg),
    QX_NUM("WS", frame_bg),
    QX_NUM("WU", title_fg),
    QX_NUM("WV", title_bg),
    QX_NUM("DU", phone_hilite_fg),
    QX_NUM("DV", phone_hilite_bg),
    QX_NUM("HF", option_hilite_fg),
    QX_NUM("HB", option_hilite_bg),
    QX_NUM("OF", option_lolite_fg),
    QX_NUM("OB", option_lolite_bg),
    QX_NUM("TF", status_fg),
    QX_NUM("TB", status_bg),
    QX_TEXT("LG", keep_log),
    QX_NUM("AD", char_delay_ms),
    QX_TEXT("PD", phone_dir_name),
    QX_TEXT("DM", dma_option),
    QX_TEXT("FD", fixed_dte),
    QX_TEXT("MM", bbs_music),
    QX_NUM("LP", lines_per_page),
    QX_TEXT("KY", macro_file_name),
    QX_TEXT("BS", swap_bs_del),
    QX_TEXT("AW", auto_wrap),
    QX_TEXT("CK", check_disk_space),
    QX_NUM("SB", blank_minutes),
    QX_TEXT("AS", answer_string),
    QX_TEXT("PG", paginate_printer),
};

#undef QX_NUM
#undef QX_NUM32
#undef QX_TEXT
#undef QX_CHAR

// The whole file as the writer makes it, CR LF line ends.
std::string config_text(const Settings& s);
