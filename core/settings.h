// The settings record: every option of the program, kept in QX.CNF in the
// home directory as lines of a two-letter key, "=", the value and CR LF.
// Texts are zero-terminated in buffers of the sizes given; yes/no options
// are the texts "TRUE"/"FALSE", tested by their first character.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

using Text6 = std::array<char, 6>;
using Text16 = std::array<char, 16>;
using Text18 = std::array<char, 18>;
using Text22 = std::array<char, 22>;
using Text31 = std::array<char, 31>;
using Text32 = std::array<char, 32>;
using Text42 = std::array<char, 42>;
using Path62 = std::array<char, 62>;

constexpr int RESULT_CODE_SLOTS = 19;

struct Settings {
  int16_t com_port;             // CM
  int16_t stop_bits;            // ST
  int16_t data_bits;            // DA
  int16_t parity;               // PA 0 none 1 even 2 odd 3 mark
  Text6 strip_8th_bit;          // SR
  int32_t baud_default;         // BA
  int32_t baud_maximum;         // MB
  Text6 cts_flow;               // CS
  int16_t capture_kb;           // CL
  std::array<Text16, 8> format_strings;  // P0..P7 by data-format slot
  std::array<Text16, 9> speed_strings;   // S2..S9, S1 by speed slot
  int16_t ms_loop_count;        // ML
  Text22 dial_prefix;           // PR
  Text22 hangup_string;         // HU
  Text31 indicator_minus;       // PF
  Text31 indicator_plus;        // P+
  Text31 indicator_star;        // P*
  Text31 indicator_bang;        // P!
  Text32 dial_postfix;          // PO
  Text42 init_string;           // MI
  Text22 speaker_on;            // SY
  Text22 speaker_off;           // SN
  int16_t redial_seconds;       // RT
  Text22 on_hook_string;        // HY
  Text22 off_hook_string;       // HN
  Text6 carrier_forced;         // FC
  Text6 auto_redial_busy;       // AR
  int16_t carrier_timeout;      // CT
  Path62 phone_dir_path;        // DP
  Path62 download_dir;          // TP
  Path62 upload_dir;            // UP
  Path62 script_dir;            // SP
  Text6 auto_linefeed;          // LF
  Path62 log_path;              // LO
  int16_t tilde_delay_ms;       // TL
  int16_t break_ms;             // BL
  Path62 capture_dir;           // CP
  int16_t xon_char;             // XO
  int16_t xoff_char;            // XF
  Text6 vt100;                  // VT
  Text6 exploding_windows;      // EW
  Text6 stop_whistle;           // WN
  Text6 bios_video;             // SO
  int16_t online_fg;            // FG
  int16_t online_bg;            // BG
  char macro_comment_char;      // CC
  int16_t xmodem_buffers;       // MX
  Text6 pacing_char;            // PC
  Text6 end_of_line;            // EL
  Text6 pad_blank_lines;        // BP
  int16_t window_fg;            // WF
  int16_t window_bg;            // WB
  int16_t frame_fg;             // WR
  int16_t frame_bg;             // WS
  int16_t title_fg;             // WU
  int16_t title_bg;             // WV
  int16_t phone_hilite_fg;      // DU
  int16_t phone_hilite_bg;      // DV
  int16_t option_hilite_fg;     // HF
  int16_t option_hilite_bg;     // HB
  int16_t option_lolite_fg;     // OF
  int16_t option_lolite_bg;     // OB
  int16_t status_fg;            // TF
  int16_t status_bg;            // TB
  Text6 keep_log;               // LG
  int16_t char_delay_ms;        // AD
  Text18 phone_dir_name;        // PD
  Text6 dma_option;             // DM
  Text6 fixed_dte;              // FD
  Text6 bbs_music;              // MM
  int16_t lines_per_page;       // LP
  Text18 macro_file_name;       // KY
  Text6 swap_bs_del;            // BS
  Text6 auto_wrap;              // AW
  Text6 check_disk_space;       // CK
  int16_t blank_minutes;        // SB
  Text22 answer_string;         // AS
  Text6 paginate_printer;       // PG
  std::array<Text42, RESULT_CODE_SLOTS> result_codes;  // RC
  // The emulation in use (1 VT-100): set when a VT line is read, then by
  // the dialled entry, the setup and a script's switch; QX.CNF keeps the
  // configured text above.
  int16_t vt100_on = 0;
};

extern Settings settings;

// The settings' users read the record above; whoever changes it tells
// the subsystems that read it (the program's apply_settings).

// The compiled-in defaults (directory defaults are left empty here; the
// start-up fills them with the home directory).
Settings settings_defaults();

// The blanker's idle time ("SB" minutes) in hundredths of a second.
inline int32_t blank_limit() { return int32_t(settings.blank_minutes) * 6000; }

// True when a yes/no text begins with "T".
inline bool flag_on(const Text6& t) { return t[0] == 'T'; }

// Reading QX.CNF changes the settings only: the caller then tells the
// subsystems that keep something derived from them (the log file, the
// terminal's region, the blanker's idle time).
void config_read();
// False when the disk refused (the old file then stays as it was).
bool config_write();
// Carrier forced on for this run only (the command line's cable connect,
// a door return's): the setting reads TRUE, while QX.CNF keeps the value
// it had, so a later write does not force carrier on every later start.
void settings_force_carrier_for_run();
void config_post_process();
// Whether `line` is a whole alternative of a result-code record (its
// alternatives separated by ",", backslash or "|"; only the first
// occurrence is examined), and the first slot whose record holds it, or 99.
bool result_matches(const char* record, const char* line);
int result_code_match(const char* line);
// The highest speed QX.CNF holds: the setup's speeds above it (230400,
// 460800, 921600) are written there as this, and kept in QXEXTRA.CNF
// (extras_keep_speeds, extras_take_speeds).
constexpr int32_t BAUD_CNF_TOP = 115200;
// A speed the settings take (19, 38, 115, 230, 460 and 921 standing for
// theirs), else `fallback`.
int32_t validate_baud(int32_t v, int32_t fallback);
// Reads settings from a text in memory, as config_read does from the file
// (used by config_read and the fuzz target).  No post-processing.
void config_parse_text(const char* data, size_t size);
void normalize_flag_text(char* text);
void normalize_path(char* text);
