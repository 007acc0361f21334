// The Reconfigure menu (Alt-I) and its sub-menus: Screen Colors,
// Miscellaneous, PATH Names, Prefixes & Suffixes, ASCII Transmit and
// CTS & DTE Options.  Each menu is a table of items; an item names the
// setting it edits by its configuration key and says how it is typed.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "core/config_keys.h"
#include "core/extras.h"
#include "core/settings.h"
#include "core/spine.h"
#include "setup/setup.h"
#include "terminal/status.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

namespace {

// What the menus changed and the typing path has not yet applied.
struct ChangeNote {
  bool settings = false;
  bool port = false;
};
ChangeNote change_note;

SetupEvents events;

// What one visit to the menus has done so far.
struct SetupRun {
  bool chosen = false;   // an item was chosen: the settings are checked on leaving
  bool port = false;     // item 1 was chosen: the port is opened again
  bool colours = false;  // a colour was chosen: the status row is drawn again
};

enum class Input : uint8_t {
  Number,        // decimal digits, kept within the item's range
  Speed,         // a line speed, 32 bits (checked on leaving)
  Text,          // the setting's text
  Char,          // one character
  Parity,        // N, E, O or M
  Colour,        // a colour number within the item's range
  Menu,          // opens another menu
  NotAvailable,  // listed as "n/a"; choosing it changes nothing
};

using SubMenu = int (*)(SetupRun&);

struct Item {
  std::string_view label;  // as printed, up to the value
  std::string_view key;    // the setting's configuration key, empty for none
  Input input;
  int width = 0;           // digits typed, or characters shown
  int lo = 0, hi = 0;      // a number's range
  SubMenu open = nullptr;
};

// Where an item's label and value go inside the menu's window.
struct Place {
  int col, row, value_col;
};

struct Menu {
  const char* title;
  Rect frame;
  std::span<const Item> items;
  int digits;              // 2 where there are more than nine items
  Place (*place)(int n);   // of item n
  const char* prompt;      // printed with the markup at prompt_col, prompt_row
  int prompt_col, prompt_row;
  void (*decorate)();      // anything else the menu shows, or null
};

const ConfigKey* config_key(std::string_view key) {
  for (const ConfigKey& k : CONFIG_KEYS)
    if (key == std::string_view(k.key, 2)) return &k;
  return nullptr;
}

char* field_of(const ConfigKey& k) { return reinterpret_cast<char*>(&settings) + k.offset; }

int16_t get16(const ConfigKey& k) {
  int16_t v;
  std::memcpy(&v, field_of(k), sizeof v);
  return v;
}
void set16(const ConfigKey& k, int v) {
  const int16_t n = static_cast<int16_t>(v);
  std::memcpy(field_of(k), &n, sizeof n);
}
int32_t get32(const ConfigKey& k) {
  int32_t v;
  std::memcpy(&v, field_of(k), sizeof v);
  return v;
}
void set32(const ConfigKey& k, int32_t v) { std::memcpy(field_of(k), &v, sizeof v); }

constexpr char PARITY_LETTERS[] = "NEOM";

void show_value(const Item& item) {
  const ConfigKey* k = config_key(item.key);
  char text[16];
  switch (item.input) {
    case Input::Number:
    case Input::Colour:
      std::snprintf(text, sizeof text, "%d", get16(*k));
      console_puts(text);
      break;
    case Input::Speed:
      std::snprintf(text, sizeof text, "%ld", long(get32(*k)));
      console_puts(text);
      break;
    case Input::Text:
      setup_show_cut(std::string_view(field_of(*k), strnlen(field_of(*k), k->size)), item.width);
      break;
    case Input::Char:
      setup_show_cut(std::string_view(field_of(*k), strnlen(field_of(*k), 1)), 1);
      break;
    case Input::Parity: {
      const int p = get16(*k);
      console_putc(static_cast<uint8_t>(p >= 0 && p <= 3 ? PARITY_LETTERS[p] : 'N'));
      break;
    }
    case Input::NotAvailable:
      console_puts("n/a");
      break;
    case Input::Menu:
      break;
  }
}

void draw(const Menu& m) {
  console_clear_area();
  for (size_t i = 0; i < m.items.size(); ++i) {
    const Place p = m.place(int(i) + 1);
    console_goto(p.col, p.row);
    console_puts(m.items[i].label);
    if (p.value_col) {
      console_goto(p.value_col, p.row);
      show_value(m.items[i]);
    }
  }
  if (m.decorate) m.decorate();
  print_markup_at(m.prompt_col, m.prompt_row, m.prompt);
}

// The interior width of the window open now.
int interior_width() {
  const Rect a = console_area();
  return a.right - a.left + 1;
}

// The digits typed for a number: blanks around them allowed, nothing else.
bool parse_digits(const char* text, long& out) {
  while (*text == ' ') ++text;
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  long n = 0;
  while (std::isdigit(static_cast<unsigned char>(*text))) {
    n = n * 10 + (*text++ - '0');
    if (n > 999999999L) n = 999999999L;
  }
  while (*text == ' ') ++text;
  if (*text != '\0') return false;
  out = n;
  return true;
}

// A number edited in a field of `digits`: Enter alone or Esc keeps it, as
// does anything that is not digits; what is typed is kept within lo-hi.
void edit_number(const ConfigKey& k, const Item& item, bool wide) {
  char field[16];
  std::snprintf(field, sizeof field, "%ld", wide ? long(get32(k)) : long(get16(k)));
  edit_state.allow_escape = 1;
  field_edit_shown(field, item.width, 0);
  long n = 0;
  if (edit_state.exit_key == 27 || !parse_digits(field, n)) return;
  if (wide) {
    set32(k, int32_t(n));
    return;
  }
  set16(k, int(std::clamp<long>(n, item.lo, item.hi)));
}

// The text of a setting is edited in place when the whole of it fits
// before the window's edge, else on the prompt row after the item's
// number, where it has the room.
void edit_text(const Menu& m, const ConfigKey& k, const Place& p, int n) {
  char* field = field_of(k);
  const int capacity = int(k.size) - 1;
  if (p.value_col + capacity > interior_width()) {
    clear_line_at(1, m.prompt_row);
    console_printf("  %d. ", n);
  }
  setup_edit_text(field, capacity);
}

void edit_char(const ConfigKey& k) {
  char field[2] = {*field_of(k), '\0'};
  edit_state.allow_escape = 1;
  field_edit_shown(field, 1, 0);
  const uint8_t c = static_cast<uint8_t>(field[0]);
  if (edit_state.exit_key == 27 || c < 32 || c == 127) return;
  *field_of(k) = field[0];
}

// Enter alone keeps the parity; N, E, O, M give 0-3 in either case, any
// other letter none.
void edit_parity(const ConfigKey& k) {
  const int now = get16(k);
  char field[2] = {now >= 0 && now <= 3 ? PARITY_LETTERS[now] : 'N', '\0'};
  edit_state.allow_escape = 1;
  field_edit_shown(field, 1, 0);
  if (edit_state.exit_key == 27 || field[0] == '\0') return;
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(field[0])));
  const char* at = std::strchr(PARITY_LETTERS, c);
  set16(k, at && c ? int(at - PARITY_LETTERS) : 0);
}

// The emulation follows item 10 at once.
void vt100_now(const ConfigKey& k) {
  normalize_flag_text(field_of(k));
  settings.vt100_on = field_of(k)[0] == 'T' ? 1 : 0;
  request_status_redraw();
}

// Runs a menu until Enter or Esc (0) or a command key (its scan code).
int run_menu(const Menu& m, SetupRun& run) {
  window_open(m.frame.left, m.frame.top, m.frame.right, m.frame.bottom, m.title);
  int command = 0;
  draw(m);
  const int col = console_where_x(), row = console_where_y();
  for (;;) {
    clear_line_at(col, row);
    uint8_t key = 0;
    const int n = which_one(m.digits, &key);
    if (n == 0) {
      command = key;
      break;
    }
    if (n < 1 || n > int(m.items.size())) continue;
    const Item& item = m.items[size_t(n) - 1];
    run.chosen = true;
    const Place p = m.place(n);
    console_goto(p.value_col ? p.value_col : p.col, p.row);
    const ConfigKey* k = item.key.empty() ? nullptr : config_key(item.key);
    switch (item.input) {
      case Input::Number:
        edit_number(*k, item, false);
        if (item.key == "CM") run.port = true;
        break;
      case Input::Colour:
        run.colours = true;
        console_puts("  ");
        console_goto(p.value_col, p.row);
        edit_number(*k, item, false);
        break;
      case Input::Speed:
        edit_number(*k, item, true);
        break;
      case Input::Text:
        edit_text(m, *k, p, n);
        if (item.key == "VT") vt100_now(*k);
        break;
      case Input::Char:
        edit_char(*k);
        break;
      case Input::Parity:
        edit_parity(*k);
        break;
      case Input::Menu:
        command = item.open(run);
        break;
      case Input::NotAvailable:
        break;
    }
    if (command) break;
    draw(m);
  }
  window_close();
  return command;
}

// One item per row from row 2, the value at a column of its own.
template <int ValueCol>
Place column(int n) {
  return {1, n + 1, ValueCol};
}

// The sub-menus.
int extras_item(SetupRun&) { return extras_menu(); }
int result_codes_item(SetupRun&) { return result_code_menu(); }
int non_hayes_item(SetupRun&) { return non_hayes_menu(); }

constexpr Item COLOUR_ITEMS[] = {
    {"   1. Online foreground ............ ", "FG", Input::Colour, 2, 0, 15},
    {"   2. Online background ............ ", "BG", Input::Colour, 2, 0, 7},
    {"   3. Window foreground ............ ", "WF", Input::Colour, 2, 0, 15},
    {"   4. Window background ............ ", "WB", Input::Colour, 2, 0, 7},
    {"   5. Window frame foreground ...... ", "WR", Input::Colour, 2, 0, 15},
    {"   6. Window frame background ...... ", "WS", Input::Colour, 2, 0, 7},
    {"   7. Window title foreground ...... ", "WU", Input::Colour, 2, 0, 15},
    {"   8. Window title background ...... ", "WV", Input::Colour, 2, 0, 7},
    {"   9. Option hi-lite foreground .... ", "HF", Input::Colour, 2, 0, 15},
    {"  10. Option hi-lite background .... ", "HB", Input::Colour, 2, 0, 7},
    {"  11. Option lo-lite foreground .... ", "OF", Input::Colour, 2, 0, 15},
    {"  12. Option lo-lite background .... ", "OB", Input::Colour, 2, 0, 7},
    {"  13. Status Line foreground ....... ", "TF", Input::Colour, 2, 0, 15},
    {"  14. Status Line background ....... ", "TB", Input::Colour, 2, 0, 7},
    {"  15. Phone Dir hi-lite foreground . ", "DU", Input::Colour, 2, 0, 15},
    {"  16. Phone Dir hi-lite background . ", "DV", Input::Colour, 2, 0, 7},
};

void colour_legend() {
  static constexpr const char* LEGEND[] = {
      "0: Black     8: Dark Gray", "1: Blue      9: L. Blue",   "2: Green    10: L. Green",
      "3: Cyan     11: L. Cyan",  "4: Red      12: L. Red",    "5: Purple   13: L. Purple",
      "6: Brown    14: Yellow",   "7: Gray     15: White",
  };
  print_at(44, 4, "      Color Numbers");
  print_at(44, 5, std::string(25, '\xC4').c_str());
  for (int i = 0; i < 8; ++i) print_at(44, 6 + i, LEGEND[i]);
}

constexpr Menu COLOUR_MENU{"Screen Colors", {4, 4, 77, 24}, COLOUR_ITEMS, 2, column<38>,
                           "  Which One? ", 1, 19, colour_legend};

constexpr Item PATH_ITEMS[] = {
    {"   1. Phone directory PATH ......... ", "DP", Input::Text, 34},
    {"   2. Default Upload directory ..... ", "UP", Input::Text, 34},
    {"   3. Default Download directory ... ", "TP", Input::Text, 34},
    {"   4. Default Script directory ..... ", "SP", Input::Text, 34},
    {"   5. Default File Section PATH .... ", "", Input::NotAvailable},
    {"   6. Default Message Base PATH .... ", "", Input::NotAvailable},
    {"   7. Sysop Message Base PATH ...... ", "", Input::NotAvailable},
    {"   8. Default Capture directory .... ", "CP", Input::Text, 34},
    {"   9. Log file PATH ................ ", "LO", Input::Text, 34},
};
constexpr Menu PATH_MENU{"PATH Names", {4, 6, 77, 19}, PATH_ITEMS, 1, column<38>,
                         "  Which One? ", 1, 12, nullptr};

int path_names(SetupRun& run) { return run_menu(PATH_MENU, run); }

constexpr Item MISC_ITEMS[] = {
    {"   1. DMA option: FAST/SLOW ........ ", "DM", Input::Text, 4},
    {"   2. Check diskspace before D/L? .. ", "CK", Input::Text, 5},
    {"   3. Minutes until screen blanks .. ", "SB", Input::Number, 4, 0, 9999},
    {"   4. Play music from BBS? ......... ", "MM", Input::Text, 5},
    {"   5. Host Mode: Modem init string . ", "", Input::NotAvailable},
    {"   6. Modem answer string .......... ", "", Input::NotAvailable},
    {"   7. BIOS Video, TRUE/FALSE/MIXED . ", "SO", Input::Text, 5},
    {"   8. Setup for non-Hayes modems.", "", Input::Menu, 0, 0, 0, non_hayes_item},
    {"   9. Paginate printer output ...... ", "PG", Input::Text, 5},
    {"  10. Lines per printed page ....... ", "LP", Input::Number, 3, 0, 999},
    {"  11. Swap BackSpace & Del keys? ... ", "BS", Input::Text, 5},
    {"  12. Default messages to NO KILL .. ", "", Input::NotAvailable},
    {"  13. Setup program PATH names.", "", Input::Menu, 0, 0, 0, path_names},
    {"  14. BREAK time, millisecs ........ ", "BL", Input::Number, 4, 0, 9999},
    {"  15. ~ delay time, millisecs ...... ", "TL", Input::Number, 4, 0, 9999},
};

// Labels of sub-menus have no value.
Place misc_place(int n) {
  const bool menu = MISC_ITEMS[n - 1].input == Input::Menu;
  return {1, n + 1, menu ? 0 : 38};
}
constexpr Menu MISC_MENU{"Miscellaneous", {4, 3, 77, 22}, MISC_ITEMS, 2, misc_place,
                         "  Which One? ", 1, 18, nullptr};

constexpr Item PREFIX_ITEMS[] = {
    {"  1. Indicator char. [-] ... ", "PF", Input::Text, 30},
    {"  2.       ''        [+] ... ", "P+", Input::Text, 30},
    {"  3.       ''        [*] ... ", "P*", Input::Text, 30},
    {"  4.       ''        [!] ... ", "P!", Input::Text, 30},
};
constexpr Menu PREFIX_MENU{"Prefixes & Suffixes", {10, 7, 71, 15}, PREFIX_ITEMS, 1, column<30>,
                           "  Which One? ", 1, 7, nullptr};

constexpr Item ASCII_ITEMS[] = {
    {"   1. Line pacing character ............ ", "PC", Input::Text, 2},
    {"   2. End-of-Line mode (LF/CR/CRLF) .... ", "EL", Input::Text, 5},
    {"   3. Inter-character delay, millisec .. ", "AD", Input::Number, 4, 0, 9999},
    {"   4. Pad empty lines with blanks? ..... ", "BP", Input::Text, 5},
};
constexpr Menu ASCII_MENU{"ASCII Transmit", {16, 7, 65, 15}, ASCII_ITEMS, 1, column<42>,
                          "   Which One? ", 1, 7, nullptr};

constexpr Item CTS_ITEMS[] = {
    {"   1. Use CTS flow control? ............ ", "CS", Input::Text, 5},
    {"   2. Fixed DTE baud rate? ............. ", "FD", Input::Text, 5},
};
constexpr Menu CTS_MENU{"CTS & DTE Options", {16, 9, 65, 15}, CTS_ITEMS, 1, column<42>,
                        "   Which One? ", 1, 5, nullptr};

int colours(SetupRun& run) { return run_menu(COLOUR_MENU, run); }
int misc(SetupRun& run) { return run_menu(MISC_MENU, run); }
int prefixes(SetupRun& run) { return run_menu(PREFIX_MENU, run); }
int ascii(SetupRun& run) { return run_menu(ASCII_MENU, run); }
int cts(SetupRun& run) { return run_menu(CTS_MENU, run); }

// The numbers: RT and CT are 16-bit fields, XO and XF characters.
constexpr Item MAIN_ITEMS[] = {
    {"   1. COM port (1,2,3,4) .. ", "CM", Input::Number, 1, 1, 4},
    {"   2. Number of stopbits .. ", "ST", Input::Number, 1, 1, 2},
    {"   3. Number of databits .. ", "DA", Input::Number, 1, 7, 8},
    {"   4. Parity type ......... ", "PA", Input::Parity, 1},
    {"   5. Baud rate (default) . ", "BA", Input::Speed, 6},
    {"   6. Baud rate (maximum) . ", "MB", Input::Speed, 6},
    {"   7. Millisec Loop Count . ", "ML", Input::Number, 4, 1, 9999},
    {"   8. XON char, decimal ... ", "XO", Input::Number, 3, 0, 255},
    {"   9. XOFF char, decimal .. ", "XF", Input::Number, 3, 0, 255},
    {"  10. VT-100 emulation .... ", "VT", Input::Text, 5},
    {"  11. Seconds to redial ... ", "RT", Input::Number, 5, 0, 32767},
    {"  12. Carrier is forced? .. ", "FC", Input::Text, 5},
    {"  13. Carrier timeout ..... ", "CT", Input::Number, 5, 0, 32767},
    {"  14. Modem dial prefix ... ", "PR", Input::Text, 13},
    {"  15. Modem dial postfix .. ", "PO", Input::Text, 13},
    {"  16. Modem speaker - ON .. ", "SY", Input::Text, 13},
    {"  17. Modem speaker - OFF . ", "SN", Input::Text, 13},
    {"  18. Modem hang-up ....... ", "HU", Input::Text, 13},
    {"  19. Modem initialize .... ", "MI", Input::Text, 40},
    {"20. Auto Linefeed mode ... ", "LF", Input::Text, 5},
    {"21. Macro comment char ... ", "CC", Input::Char, 1},
    {"22. # of Xmodem buffers .. ", "MX", Input::Number, 3, 4, 255},
    {"23. ASCII Transmit parameters.", "", Input::Menu, 0, 0, 0, ascii},
    {"24. Keep a LOG file ...... ", "LG", Input::Text, 5},
    {"25. Auto line wrap mode .. ", "AW", Input::Text, 5},
    {"26. CTS & DTE Options.", "", Input::Menu, 0, 0, 0, cts},
    {"27. Setup prefixes & suffixes.", "", Input::Menu, 0, 0, 0, prefixes},
    {"28. Setup screen colors.", "", Input::Menu, 0, 0, 0, colours},
    {"29. Setup modem result codes.", "", Input::Menu, 0, 0, 0, result_codes_item},
    {"30. Setup miscellaneous options.", "", Input::Menu, 0, 0, 0, misc},
    {"31. Auto Redial on BUSY .. ", "AR", Input::Text, 5},
    {"32. Stop window whistle? . ", "WN", Input::Text, 5},
    {"33. Exploding windows? ... ", "EW", Input::Text, 5},
    {"34. 8th bit stripping? ... ", "SR", Input::Text, 5},
    {"35. Capture buffer, KB ... ", "CL", Input::Number, 3, 8, 256},
    {"36. Modem Off-Hook ....... ", "HN", Input::Text, 8},
    {"37. Modem On-Hook ........ ", "HY", Input::Text, 8},
    {"  38. qx settings (QXEXTRA.CNF).", "", Input::Menu, 0, 0, 0, extras_item},
};

// Items 1-19 down the left half, 20-37 down the right, and qx's own
// settings under the left half.
Place main_place(int n) {
  const bool menu = MAIN_ITEMS[n - 1].input == Input::Menu;
  if (n <= 19) return {1, n + 1, 29};
  if (n <= 37) return {43, n - 18, menu ? 0 : 70};
  return {1, 21, 0};
}
constexpr Menu MAIN_MENU{"Reconfigure.  Use: | for CR, ~ for delay.", {1, 1, 80, 24}, MAIN_ITEMS, 2,
                         main_place, "Enter the number to change or [Esc] to exit: ", 3, 22, nullptr};

constexpr bool items_name_settings() {
  for (const std::span<const Item> items :
       {std::span<const Item>(MAIN_ITEMS), std::span<const Item>(COLOUR_ITEMS),
        std::span<const Item>(MISC_ITEMS), std::span<const Item>(PATH_ITEMS),
        std::span<const Item>(PREFIX_ITEMS), std::span<const Item>(ASCII_ITEMS),
        std::span<const Item>(CTS_ITEMS)}) {
    for (const Item& item : items) {
      const bool keyed = item.input != Input::Menu && item.input != Input::NotAvailable;
      if (keyed != !item.key.empty()) return false;
      if (item.input == Input::Menu && item.open == nullptr) return false;
      if (!keyed) continue;
      bool found = false;
      for (const ConfigKey& k : CONFIG_KEYS)
        if (item.key == std::string_view(k.key, 2)) found = true;
      if (!found) return false;
    }
  }
  return true;
}
static_assert(items_name_settings(), "every item edits a setting of the table, or opens a menu");

}  // namespace

void setup_set_events(SetupEvents e) { events = e; }

// A long value would wrap onto the next row: the rows below would shift
// and the edits land on the wrong line.
void setup_show_cut(std::string_view text, int room) {
  for (size_t i = 0; i < text.size() && int(i) < room; ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    console_putc(c < 32 || c == 127 ? '?' : c);
  }
}

bool setup_edit_text(char* buffer, int capacity) {
  std::string before(buffer);
  edit_state.allow_escape = 1;
  field_edit_shown(buffer, capacity, 0);
  if (edit_state.exit_key == 27) {
    std::memcpy(buffer, before.c_str(), before.size() + 1);  // it came from there
    return false;
  }
  char* out = buffer;
  for (const char* p = buffer; *p; ++p) {
    const uint8_t c = static_cast<uint8_t>(*p);
    if (c >= 32 && c != 127) *out++ = *p;
  }
  *out = '\0';
  return true;
}

int setup_menu() {
  const std::string settings_before = config_text(settings);
  const std::string extras_before = extras_text();
  const int32_t default_before = settings.baud_default, maximum_before = settings.baud_maximum;
  SetupRun run;
  const int command = run_menu(MAIN_MENU, run);
  if (run.chosen) {
    config_post_process();
    // The speeds above 115200 live in QXEXTRA.CNF: kept there when the
    // speed items changed, taken from there when its own page did.
    if (settings.baud_default != default_before || settings.baud_maximum != maximum_before)
      extras_keep_speeds(settings);
    else
      extras_take_speeds(settings);
    if (events.settings_applied) events.settings_applied(events.user);
    if (run.colours) {
      status_draw_base();
      request_status_redraw();
    }
    // A file the disk refused is said so: the settings hold for this run
    // only, and the old file stays.
    const bool cnf_ok = config_text(settings) == settings_before || config_write();
    const bool extras_ok = extras_text() == extras_before || extras_write();
    if (!cnf_ok || !extras_ok) {
      window_open(15, 9, 66, 15, "Setup");
      if (!cnf_ok) show_error("Cannot write QX.CNF");
      if (!extras_ok) show_error("Cannot write QXEXTRA.CNF");
      console_puts(" Press any key.");
      char key[4];
      key_wait(key);
      window_close();
    }
    settings_note_changed(run.port);
  }
  return command;
}

void settings_note_changed(bool port_too) {
  change_note.settings = true;
  change_note.port = change_note.port || port_too;
}

bool settings_change_pending() { return change_note.settings; }
bool port_change_pending() { return change_note.port; }
void settings_change_forget() { change_note = ChangeNote{}; }
