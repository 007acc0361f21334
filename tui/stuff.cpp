// The markup player for stuffed keystrokes, and the keyboard-macro files:
// playback refills the stuffed text from a file, recording writes every
// delivered key in a form that plays back to the same keys.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "core/spine.h"
#include "dos/dosfile.h"
#include "serial/serial.h"
#include "tui/keys.h"
#include "tui/keys_internal.h"

namespace {

struct StuffState {
  char text[STUFF_TEXT_MAX + 1] = {};
  int length = 0;
  int position = 0;     // next character to deliver (0-based)
  int literal_end = 0;  // characters before this index came from a %code value
  int secret_end = 0;   // ... and those before this one are the password a %P gave
  int16_t active = 0;
  int16_t paused = 0;
  int16_t playing = 0;
  std::FILE* playback = nullptr;
  int16_t recording = 0;
  std::FILE* record = nullptr;
};
StuffState stuff;

struct KeyName {
  const char* name;
  char key[3];
};

constexpr KeyName key_names[] = {
    {"UP", {27, 0x48}},          {"DOWN", {27, 0x50}}, {"LEFT", {27, 0x4B}},
    {"RIGHT", {27, 0x4D}},       {"HOME", {27, 0x47}}, {"END", {27, 0x4F}},
    {"PGUP", {27, 0x49}},        {"PGDN", {27, 0x51}}, {"INS", {27, 0x52}},
    {"DEL", {27, 0x53}},         {"BS", {8}},          {"ESC", {27}},
    {"TAB", {9}},                {"BTAB", {27, 0x0F}}, {"^END", {27, 0x75}},
    {"^PRT", {27, 0x72}},
};

// Alt scan codes of the letters A-Z.
constexpr uint8_t alt_letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                     0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                     0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

struct AltSign {
  char ch;
  uint8_t scan;
};
constexpr AltSign alt_signs[] = {{'-', 0x82}, {'=', 0x83}, {'>', 0x84}, {'.', 0x85},
                                 {'<', 0x86}, {'/', 0x87}, {';', 0x88}};

// 0 when the character has no Alt code.
uint8_t alt_code(char c) {
  if (c >= 'A' && c <= 'Z') return alt_letters[c - 'A'];
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(0x78 + (c - '1'));
  if (c == '0') return 0x81;
  for (const auto& s : alt_signs)
    if (s.ch == c) return s.scan;
  return 0;
}

// Scan-code bases of the F-key names by prefix: none, $ Shift, ^ Ctrl, @ Alt.
int function_key_scan(const char* name, int n) {
  int p = 0, base = 0x3A;
  switch (name[0]) {
    case '$': base = 0x53; p = 1; break;
    case '^': base = 0x5D; p = 1; break;
    case '@': base = 0x67; p = 1; break;
  }
  if (name[p] != 'F' || n - p < 2) return 0;
  for (int i = p + 1; i < n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
  int number = name[p + 1] - '0';
  if (n - p >= 3) number = number * 10 + (name[p + 2] - '0');
  int scan = number + base;
  return (scan >= 0x3B && scan <= 0x71) ? scan : 0;
}

void set_key(char* buffer, uint8_t a, uint8_t b = 0) {
  buffer[0] = static_cast<char>(a);
  buffer[1] = static_cast<char>(b);
  buffer[2] = '\0';
}

bool is_function_key(uint8_t scan) {
  return scan == 0x85 || (scan >= 0x3B && scan <= 0x44) || (scan >= 0x54 && scan <= 0x71);
}

// The last thing written was a percent code: a digit after it would run on
// into the code's number when the file is played back.
bool code_written = false;
// The key just delivered is a character of a password: a recording holds
// "%P" in its place, never the password itself.
bool secret_delivered = false;

void record_raw(const char* bytes, size_t n, bool code = false) {
  if (!stuff.recording || stuff.record == nullptr) return;
  std::fwrite(bytes, 1, n, stuff.record);
  std::fflush(stuff.record);
  code_written = code;
}

// A value inserted by a percent code is delivered as it stands (a password
// holding "|", "%" or the comment character is typed, not interpreted).
void insert_value(const char* value) {
  int room = STUFF_TEXT_MAX - stuff.length;
  int n = std::min(static_cast<int>(std::strlen(value)), std::max(room, 0));
  char* at = stuff.text + stuff.position;
  std::memmove(at + n, at, stuff.length - stuff.position + 1);
  std::memcpy(at, value, n);
  stuff.length += n;
  stuff.literal_end = stuff.position + n;
}

// The "%" has been taken.  True when a value was inserted (nothing is
// delivered this round); otherwise the buffer holds what to deliver.
bool percent_code(char* buffer) {
  if (stuff.position >= stuff.length) return false;
  unsigned char c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(stuff.text[stuff.position])));
  if (std::isdigit(c)) {
    int value = 0;
    while (stuff.position < stuff.length &&
           std::isdigit(static_cast<unsigned char>(stuff.text[stuff.position]))) {
      value = (value * 10 + (stuff.text[stuff.position] - '0')) % 256;
      ++stuff.position;
    }
    buffer[0] = static_cast<char>(value);
    buffer[1] = '\0';
    return false;
  }
  char value[32];
  switch (c) {
    case 'B':
      std::snprintf(value, sizeof value, "%ld", static_cast<long>(serial_port.port_speed));
      break;
    case 'C':
      std::snprintf(value, sizeof value, "%c", '0' + (settings.com_port % 10 + 10) % 10);
      break;
    case 'R':
      std::snprintf(value, sizeof value, "%s", run_state.door_remote_mode ? "ctty" : "rem");
      break;
    case 'P':
      break;
    default:
      return false;
  }
  ++stuff.position;
  if (c == 'P') {
    const char* password = key_events_password();
    insert_value(password ? password : "");
    stuff.secret_end = stuff.literal_end;
    record_raw("%P", 2);  // played back, it types the password of that call
  } else {
    insert_value(value);
  }
  buffer[0] = '\0';
  return true;
}

// The "{" has been taken and is in the buffer; it stays there when no name
// matches.
void brace_code(char* buffer) {
  int start = stuff.position;
  int close = -1;
  for (int i = start + 1; i < stuff.length; ++i)
    if (stuff.text[i] == '}') {
      close = i;
      break;
    }
  if (close < 0) return;
  int n = close - start;
  if (n < 1 || n > 5) return;
  char name[6];
  for (int i = 0; i < n; ++i)
    name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(stuff.text[start + i])));
  name[n] = '\0';
  if (n == 1 && name[0] == '?') {
    stuff.active = 0;
    stuff.paused = 1;
    buffer[0] = '\0';
    stuff.position = close + 1;
    return;
  }
  if (n == 2 && name[0] == '@') {
    if (uint8_t code = alt_code(name[1])) {
      set_key(buffer, 27, code);
      stuff.position = close + 1;
      return;
    }
  }
  if (int scan = function_key_scan(name, n)) {
    set_key(buffer, 27, static_cast<uint8_t>(scan));
    stuff.position = close + 1;
    return;
  }
  for (const auto& k : key_names)
    if (std::strcmp(k.name, name) == 0) {
      std::memcpy(buffer, k.key, 3);
      buffer[3] = '\0';
      stuff.position = close + 1;
      return;
    }
}

// A refill never ends between an extended-key marker and its scan code,
// and a pause in a playback file holds playback until the field ends.
void playback_refill() {
  if (!stuff.playing) return;
  if (!stuff.paused) stuff.active = 1;
  if (stuff.length - stuff.position >= PLAYBACK_REFILL_BELOW) return;
  int pos = std::min(stuff.position, stuff.length);
  std::memmove(stuff.text, stuff.text + pos, stuff.length - pos);
  stuff.length -= pos;
  stuff.literal_end = std::max(0, stuff.literal_end - pos);
  stuff.secret_end = std::max(0, stuff.secret_end - pos);
  stuff.position = 0;
  bool need_partner = false;
  while (stuff.length < STUFF_TEXT_MAX && (stuff.length < PLAYBACK_CHUNK || need_partner)) {
    int c = std::fgetc(stuff.playback);
    if (c == EOF) {
      macro_playback_stop();
      break;
    }
    if (c == 0) c = 0xFF;
    stuff.text[stuff.length++] = static_cast<char>(c);
    need_partner = (c == 0xFF) && !need_partner;
  }
  stuff.text[stuff.length] = '\0';
}

FILE* open_file(const char* path, bool existing, const char* mode) {
  std::string host = host_path(path, existing);
  if (host.empty()) host = path;
  return std::fopen(host.c_str(), mode);
}

}  // namespace

void stuff_next_key(char* buffer) {
  buffer[0] = '\0';
  secret_delivered = false;
  playback_refill();
  if (!stuff.active || stuff.position >= stuff.length) {
    stuff.active = 0;
    return;
  }
  bool literal = stuff.position < stuff.literal_end;
  secret_delivered = stuff.position < stuff.secret_end;
  uint8_t c = static_cast<uint8_t>(stuff.text[stuff.position++]);
  buffer[0] = static_cast<char>(c);
  buffer[1] = '\0';
  if (!literal) {
    const char comment = settings.macro_comment_char;
    if (comment != '\0' && c == static_cast<uint8_t>(comment)) {
      stuff.position = 0x7FFF;
      buffer[0] = '\0';
      return;
    }
    switch (c) {
      case '|':
        buffer[0] = 13;
        break;
      case '~':
        delay_ms(settings.tilde_delay_ms);
        record_raw("~", 1);
        buffer[0] = '\0';
        return;
      case '%':
        if (percent_code(buffer)) return;
        break;
      case '{':
        brace_code(buffer);
        if (stuff.paused) return;
        break;
      case 0xFF:
        if (stuff.position < stuff.length)
          set_key(buffer, 27, static_cast<uint8_t>(stuff.text[stuff.position++]));
        else
          buffer[0] = '\0';
        break;
      default:
        break;
    }
  }
  if (settings.char_delay_ms > 0) delay_ms(settings.char_delay_ms);
}

// Markup characters are written as percent codes so that the file plays
// back to the same keys; so are the comment character (which would end the
// rest of the text on playback) and FFh (the extended-key marker).
void record_key(const char* key) {
  if (!stuff.recording) return;
  if (secret_delivered) {
    secret_delivered = false;
    return;
  }
  uint8_t c = static_cast<uint8_t>(key[0]);
  if (c == 27 && key[1] != '\0') {
    uint8_t scan = static_cast<uint8_t>(key[1]);
    if (is_function_key(scan)) return;
    char bytes[2] = {0, static_cast<char>(scan)};
    record_raw(bytes, 2);
    return;
  }
  const char comment = settings.macro_comment_char;
  bool escape = c == '%' || c == '{' || c == '|' || c == '~' || c == 0xFF ||
                (comment != '\0' && c == static_cast<uint8_t>(comment)) ||
                (code_written && c >= '0' && c <= '9');
  if (escape) {
    char code[8];
    int n = std::snprintf(code, sizeof code, "%%%d", c);
    record_raw(code, n, true);
  } else {
    record_raw(key, 1);
  }
}

namespace {

// A recording holds what was typed, a password typed by hand among it:
// the file is its owner's alone, whatever mode it had before.
FILE* open_recording(const char* path) {
  std::string host = host_path(path, false);
  if (host.empty()) host = path;
  const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0600);
  FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

bool macro_record_start(const char* path) {
  macro_record_stop();
  stuff.record = open_recording(path);
  code_written = false;
  stuff.recording = stuff.record != nullptr;
  return stuff.recording;
}

void macro_record_stop() {
  if (stuff.record) std::fclose(stuff.record);
  stuff.record = nullptr;
  stuff.recording = 0;
}

bool macro_playback_start(const char* path) {
  macro_playback_stop();
  stuff.playback = open_file(path, true, "rb");
  if (stuff.playback == nullptr) return false;
  stuff.playing = 1;
  stuff.text[0] = '\0';
  stuff.length = 0;
  stuff.position = 0;
  stuff.literal_end = 0;
  stuff.secret_end = 0;
  stuff.paused = 0;
  stuff.active = 1;
  return true;
}

void macro_playback_stop() {
  if (stuff.playback) std::fclose(stuff.playback);
  stuff.playback = nullptr;
  stuff.playing = 0;
}

void macro_files_close() {
  macro_playback_stop();
  macro_record_stop();
}

bool macro_recording() { return stuff.recording != 0; }
bool macro_playing() { return stuff.playing != 0; }

std::FILE* macro_playback_file() { return stuff.playback; }
std::FILE* macro_record_file() { return stuff.record; }

void stuff_set_text(const char* source, size_t n) {
  std::memcpy(stuff.text, source, n);
  stuff.text[n] = '\0';
  stuff.length = static_cast<int>(n);
  stuff.position = 0;
  stuff.literal_end = 0;
  stuff.secret_end = 0;
  stuff.active = 1;
  // The pause belonged to the text this one replaces.
  stuff.paused = 0;
}

void stuff_drop_rest() { stuff.length = 0; }

bool stuff_pause_pending() { return stuff.paused != 0; }

bool stuff_secret_delivered() { return secret_delivered; }

bool stuff_in_progress() { return stuff.active != 0 && stuff.position < stuff.length; }

void stuff_resume() {
  stuff.paused = 0;
  stuff.active = 1;
}

void stuff_pause_clear() { stuff.paused = 0; }

void stuff_clear() {
  stuff.text[0] = '\0';
  stuff.length = 0;
  stuff.position = 0;
  stuff.literal_end = 0;
  stuff.secret_end = 0;
  stuff.active = 0;
  stuff.paused = 0;
}

void stuff_reset() {
  macro_files_close();
  stuff = StuffState{};
}
