// The settings record, its defaults and the QX.CNF reader and writer.
#include "core/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config_keys.h"
#include "core/spine.h"
#include "dos/dosfile.h"

Settings settings = settings_defaults();

namespace {

template <size_t N>
void set_text(std::array<char, N>& field, const char* value) {
  std::strncpy(field.data(), value, N - 1);
  field[N - 1] = '\0';
}

constexpr const char* DEFAULT_RESULT_CODES[RESULT_CODE_SLOTS] = {
    "0,OK",           "1,CONNECT",          "2,RING",
    "3,NO CARRIER",   "4,ERROR",            "5,CONNECT 1200",
    "6,NO DIAL TONE", "7,BUSY",             "8,NO ANSWER",
    "9,CONNECT 4800", "10,CONNECT 2400",    "11,RINGING",
    "12,VOICE",       "13,CONNECT 9600",    "14,CONNECT 4800/ARQ",
    "15,CONNECT 1200/ARQ", "16,CONNECT 2400/ARQ", "17,CONNECT 9600/ARQ",
    "18,CONNECT 19200/ARQ",
};

// The window colour set that a "BW" line beginning with T applies.
void apply_window_colour_set(Settings& s) {
  s.window_fg = 15;
  s.window_bg = 0;
  s.frame_fg = 7;
  s.frame_bg = 0;
  s.title_fg = 0;
  s.title_bg = 7;
  s.phone_hilite_fg = 0;
  s.phone_hilite_bg = 7;
  s.option_hilite_fg = 15;
  s.option_hilite_bg = 0;
  s.option_lolite_fg = 7;
  s.option_lolite_bg = 0;
  s.status_fg = 0;
  s.status_bg = 7;
}

// The decimal number at the start of a value: leading blanks, an optional
// sign, digits up to the first non-digit; no digits give 0.  Wraps like
// the 32-bit arithmetic it stands for instead of overflowing.
int32_t value_number(const char* v) {
  while (*v == ' ' || *v == '\t') ++v;
  bool negative = false;
  if (*v == '-' || *v == '+') negative = (*v++ == '-');
  uint32_t n = 0;
  while (*v >= '0' && *v <= '9') n = n * 10u + uint32_t(*v++ - '0');
  if (negative) n = 0u - n;
  return int32_t(n);
}

char* field_ptr(Settings& s, const ConfigKey& k) {
  return reinterpret_cast<char*>(&s) + k.offset;
}

void read_value(Settings& s, const ConfigKey& k, const char* value) {
  char* p = field_ptr(s, k);
  switch (k.type) {
    case ConfigType::Number: {
      int16_t n = int16_t(uint16_t(uint32_t(value_number(value)) & 0xFFFF));
      std::memcpy(p, &n, sizeof n);
      break;
    }
    case ConfigType::Number32: {
      int32_t n = value_number(value);
      std::memcpy(p, &n, sizeof n);
      break;
    }
    case ConfigType::Text:
      std::strncpy(p, value, k.size - 1);
      p[k.size - 1] = '\0';
      break;
    case ConfigType::Char:
      *p = value[0];
      break;
  }
}

int write_value(char* out, size_t room, const Settings& s, const ConfigKey& k) {
  const char* p = reinterpret_cast<const char*>(&s) + k.offset;
  switch (k.type) {
    case ConfigType::Number: {
      int16_t n;
      std::memcpy(&n, p, sizeof n);
      return std::snprintf(out, room, "%.2s=%d\r\n", k.key, n);
    }
    case ConfigType::Number32: {
      int32_t n;
      std::memcpy(&n, p, sizeof n);
      return std::snprintf(out, room, "%.2s=%ld\r\n", k.key, long(n));
    }
    case ConfigType::Text:
      return std::snprintf(out, room, "%.2s=%.*s\r\n", k.key, int(strnlen(p, k.size)), p);
    case ConfigType::Char:
      // No character ("CC=" read in) is written as nothing: a NUL byte in
      // the file would be read back as a blank.
      if (*p == '\0') return std::snprintf(out, room, "%.2s=\r\n", k.key);
      return std::snprintf(out, room, "%.2s=%c\r\n", k.key, *p);
  }
  return 0;
}

void trim_blanks(char* t) {
  size_t n = std::strlen(t);
  while (n > 0 && (t[n - 1] == ' ' || t[n - 1] == '\t')) t[--n] = '\0';
  size_t lead = 0;
  while (t[lead] == ' ' || t[lead] == '\t') ++lead;
  if (lead) std::memmove(t, t + lead, n - lead + 1);
}


// One line of the file (key already upper-cased in `line`).
void apply_line(Settings& s, char* line) {
  size_t len = std::strlen(line);
  if (len < 2) return;
  char key[3] = {char(std::toupper(static_cast<unsigned char>(line[0]))),
                 char(std::toupper(static_cast<unsigned char>(line[1]))), 0};
  const char* value = len >= 3 ? line + 3 : line + len;

  if (key[0] == 'S' && key[1] >= '1' && key[1] <= '9') {
    int slot = key[1] == '1' ? 8 : key[1] - '2';
    set_text(s.speed_strings[slot], value);
    return;
  }
  if (key[0] == 'P' && key[1] >= '0' && key[1] <= '7') {
    int d = key[1] - '0';
    int slot = d == 6 ? 3 : (d >= 3 && d <= 5) ? d + 1 : d;
    set_text(s.format_strings[slot], value);
    return;
  }
  if (std::strcmp(key, "RC") == 0) {
    const char* comma = std::strchr(value, ',');
    if (!comma || comma == value) return;
    int slot = value_number(value);
    if (slot < 0 || slot >= RESULT_CODE_SLOTS) return;
    char record[41];
    std::strncpy(record, comma + 1, 40);
    record[40] = '\0';
    set_text(s.result_codes[slot], record);
    return;
  }
  if (std::strcmp(key, "BW") == 0) {
    if (value[0] == 'T') apply_window_colour_set(s);
    return;
  }
  for (const ConfigKey& k : CONFIG_KEYS) {
    if (k.key[0] == key[0] && k.key[1] == key[1]) {
      read_value(s, k, value);
      if (std::strcmp(key, "VT") == 0) {
        const char* v = value;
        while (*v == ' ' || *v == '\t') ++v;
        settings.vt100_on = std::toupper(static_cast<unsigned char>(*v)) == 'T' ? 1 : 0;
      }
      return;
    }
  }
}

std::string config_path() {
  char path[128];
  home_path(path, "QX.CNF");
  return host_path(path, true);
}

}  // namespace

bool result_matches(const char* record, const char* line) {
  const auto separator = [](char c) { return c == ',' || c == '\\' || c == '|' || c == 0; };
  size_t n = std::strlen(line);
  if (n == 0) return false;
  const char* at = std::strstr(record, line);
  if (at == nullptr) return false;
  bool starts = at == record || separator(at[-1]);
  return starts && separator(at[n]);
}

int result_code_match(const char* line) {
  for (int slot = 0; slot < RESULT_CODE_SLOTS; slot++)
    if (result_matches(settings.result_codes[slot].data(), line)) return slot;
  return 99;
}

int32_t validate_baud(int32_t v, int32_t fallback) {
  switch (v) {
    case 19: return 19200;
    case 38: return 38400;
    case 115: return 115200;
    case 230: return 230400;
    case 460: return 460800;
    case 921: return 921600;
    case 300: case 1200: case 2400: case 4800: case 9600:
    case 19200: case 38400: case 115200: case 230400: case 460800: case 921600:
      return v;
    default:
      return fallback;
  }
}

Settings settings_defaults() {
  Settings s{};
  for (const ConfigKey& k : CONFIG_KEYS) read_value(s, k, k.fallback);
  for (int i = 0; i < RESULT_CODE_SLOTS; ++i) set_text(s.result_codes[i], DEFAULT_RESULT_CODES[i]);
  return s;
}

void normalize_flag_text(char* text) {
  trim_blanks(text);
  for (char* p = text; *p; ++p) *p = char(std::toupper(static_cast<unsigned char>(*p)));
}

// Paths keep their case (Linux names are case-sensitive); blanks are
// trimmed and one trailing separator is removed, except from a root.
void normalize_path(char* text) {
  trim_blanks(text);
  size_t n = std::strlen(text);
  if (n > 1 && (text[n - 1] == '\\' || text[n - 1] == '/')) text[--n] = '\0';
  if (n == 1 && std::isalpha(static_cast<unsigned char>(text[0]))) {
    text[1] = ':';
    text[2] = '\0';
  }
}

void config_parse_text(const char* data, size_t size) {
  // Lines are read 255 characters at a time; a longer line continues as
  // the next line.  CR LF and LF both end a line.
  char line[258];
  size_t used = 0;
  auto flush = [&]() {
    line[used] = '\0';
    if (used > 0 && line[used - 1] == '\r') line[--used] = '\0';
    apply_line(settings, line);
    used = 0;
  };
  for (size_t i = 0; i < size; ++i) {
    char c = data[i];
    if (c == '\n') {
      flush();
      continue;
    }
    if (c == '\0') c = ' ';  // a NUL would end the text early
    line[used++] = c;
    if (used == 255) flush();
  }
  if (used > 0) flush();
}

void config_read() {
  std::string path = config_path();
  std::string data;
  // No real configuration is bigger than a megabyte.
  if (int err = file_read_whole(path, data, 1u << 20)) {
    // Only a missing file is created: one that is there but cannot be
    // read (its permissions) is the user's, not to be replaced by defaults.
    if (err == ENOENT) config_write();
    config_post_process();
    return;
  }
  config_parse_text(data.data(), data.size());
  config_post_process();
}

void settings_force_carrier_for_run() {
  Text6& in_file = run_state.carrier_forced_in_file;
  if (!in_file[0]) in_file = settings.carrier_forced;
  std::strcpy(settings.carrier_forced.data(), "TRUE");
}

std::string config_text(const Settings& given) {
  const Settings* shown = &given;
  Settings kept;
  const Text6& in_file = run_state.carrier_forced_in_file;
  const bool forced = in_file[0] && std::strcmp(given.carrier_forced.data(), "TRUE") == 0;
  // A speed above 115200 is kept in QXEXTRA.CNF; QX.CNF holds the highest
  // it has always held.
  const bool fast = given.baud_default > BAUD_CNF_TOP || given.baud_maximum > BAUD_CNF_TOP;
  if (forced || fast) {
    kept = given;
    if (forced) kept.carrier_forced = in_file;
    kept.baud_default = std::min(kept.baud_default, BAUD_CNF_TOP);
    kept.baud_maximum = std::min(kept.baud_maximum, BAUD_CNF_TOP);
    shown = &kept;
  }
  const Settings& s = *shown;
  std::string out;
  char buf[512];
  for (const ConfigKey& k : CONFIG_KEYS) {
    int n;
    if (k.key[0] == 'P' && k.key[1] >= '0' && k.key[1] <= '7') {
      continue;  // written as a group below, in the writer's order
    }
    if (k.key[0] == 'S' && k.key[1] >= '1' && k.key[1] <= '9') continue;
    if (k.key[0] == 'R' && k.key[1] == 'C') continue;
    n = write_value(buf, sizeof buf, s, k);
    out.append(buf, size_t(n > 0 ? n : 0));
    if (k.key[0] == 'C' && k.key[1] == 'L') {
      // "P0" ... "P7": slots 0, 1, 2, 4, 5, 6, then slot 3 as P6 and 7 as P7.
      constexpr int order[8] = {0, 1, 2, 4, 5, 6, 3, 7};
      for (int i = 0; i < 8; ++i) {
        n = std::snprintf(buf, sizeof buf, "P%d=%s\r\n", i, s.format_strings[order[i]].data());
        out.append(buf, size_t(n));
      }
      for (int slot = 0; slot < 9; ++slot) {
        n = std::snprintf(buf, sizeof buf, "S%d=%s\r\n", slot == 8 ? 1 : slot + 2,
                          s.speed_strings[slot].data());
        out.append(buf, size_t(n));
      }
    }
  }
  for (int slot = 0; slot < RESULT_CODE_SLOTS; ++slot) {
    int n = std::snprintf(buf, sizeof buf, "RC=%d,%s\r\n", slot, s.result_codes[slot].data());
    out.append(buf, size_t(n));
  }
  return out;
}

// Replaced in one step (written beside, synced, renamed over the old
// file), so a crash or a full disk never leaves half a file in its place;
// a QX.CNF that is a symbolic link is written where it points.
bool config_write() { return file_replace(config_path(), config_text(settings)); }

void config_post_process() {
  Settings& s = settings;
  for (char* t : {s.cts_flow.data(), s.carrier_forced.data(), s.fixed_dte.data(),
                  s.auto_redial_busy.data(), s.end_of_line.data(), s.pad_blank_lines.data(),
                  s.keep_log.data(), s.dma_option.data(), s.strip_8th_bit.data(),
                  s.auto_wrap.data(), s.stop_whistle.data(), s.exploding_windows.data(),
                  s.bbs_music.data(), s.swap_bs_del.data(), s.check_disk_space.data(),
                  s.bios_video.data(), s.paginate_printer.data(), s.auto_linefeed.data(),
                  s.vt100.data()})
    normalize_flag_text(t);
  for (char* t : {s.phone_dir_path.data(), s.log_path.data(), s.upload_dir.data(),
                  s.download_dir.data(), s.script_dir.data(), s.capture_dir.data()})
    normalize_path(t);
  for (auto& rc : s.result_codes) trim_blanks(rc.data());
  for (char* t : {s.dial_prefix.data(), s.hangup_string.data(), s.dial_postfix.data(),
                  s.init_string.data(), s.speaker_on.data(), s.speaker_off.data(),
                  s.on_hook_string.data(), s.off_hook_string.data()})
    trim_blanks(t);

  if (s.com_port < 1 || s.com_port > 4) s.com_port = 1;
  s.baud_default = validate_baud(s.baud_default, 1200);
  s.baud_maximum = validate_baud(s.baud_maximum, s.baud_default);

  if (s.capture_kb < 8) s.capture_kb = 8;
  if (s.capture_kb > 256) s.capture_kb = 256;
  if (s.xmodem_buffers < 4) s.xmodem_buffers = 4;
  if (s.xmodem_buffers > 255) s.xmodem_buffers = 255;
}
