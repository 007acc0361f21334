// The phone directory screen (Alt-D): one page of 16 entries with the
// cursor bar, four column layouts and single-key commands.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "log/log.h"
#include "modem/dialer.h"
#include "modem/directory_screen.h"
#include "modem/modem.h"
#include "serial/serial.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

namespace {

// Index 0 to 3 into kLayoutHeads, matching the cases of draw_layout_columns. It is not reset when
// the screen opens, so the last layout chosen comes back next time.
int layout = 0;
int highlight_line = 0;       // where the bar was last drawn, 0 none
// A request to the main loop: whatever wipes or moves the bar sets this, and draw_highlight clears
// it once the bar is drawn.
bool highlight_redraw = true;
// The last name typed for Locate, kept between commands so that Next Loc can go on with it.
char search_text[32] = "";

constexpr char kParityLetters[] = "NEOM";
// A parity outside 0..3, which a file byte can hold, shows as N instead of reading past the
// letters.
char parity_letter(int p) { return p >= 0 && p <= 3 ? kParityLetters[p] : 'N'; }

// "=" in these texts stands for the double rule character.
constexpr const char* kLayoutHeads[4][2] = {
    {"  Hours    Phone Number  Date  Baud  P D S", "========= ============== ===== ===== = = ="},
    {"  No. Elapse   Date   Time  Pr  U/L   D/L ", " ==== ====== ======== ===== == ===== ====="},
    {"  No. Elapse   Script       Pr  U/L   D/L ", " ==== ====== ============== == ===== ====="},
    {"      Password          VT100 Strip  HDX  ", "======================= ===== ===== ===== "},
};
constexpr const char* kCommandLines[3] = {
    " Entry Number      [A]dd       [G] Mark       [Home] 1st Page     [PgUp] Back ",
    " [M]anual Dial     [C]hange    [L]oc 1st      [End] Last Page     [PgDn] Frwd ",
    " [E]xch Ph Dir     [K]ill      [N]ext Loc     [T]oggle Screen     [R]ev. Date",
};

// The texts are constants, so the '=' signs are replaced in a local copy. The buffer holds 99
// characters; the longest text passed is the 78-column rule.
void print_rule_text(int col, int row, const char* text) {
  char out[100];
  snprintf(out, sizeof out, "%s", text);
  for (char* c = out; *c; c++)
    if (*c == '=') *c = char(0xCD);
  print_at(col, row, out);
}

void normal_colors() { set_colors(settings.window_fg, settings.window_bg); }

// Used entries fill a page from slot 1 up, so the count alone decides. Slot 0 and slots past the
// count are refused, which lets callers test a slot number before indexing with slot - 1.
bool in_use(int line) { return line >= 1 && line <= phone_dir.page.count; }

int cursor_entry() { return entry_number(phone_dir.page_number, phone_dir.cursor_line); }

// The entry number takes columns 1-3 and the name starts at 5, after the
// mark.  A page whose numbers reach four digits moves the mark and the
// name one column on, into the blank column before the layout's fields,
// so that the number is shown whole.
int name_column() { return entry_number(phone_dir.page_number, DIR_SLOTS) > 999 ? 6 : 5; }

// A byte other than 'T' or 'F' stands for the default and shows as a blank field.
const char* true_false(uint8_t b) { return b == 'T' ? "TRUE" : b == 'F' ? "FALSE" : ""; }

void draw_header() {
  print_at(1, 1, "  #        BBS Description");
  print_rule_text(1, 2, " == ==============================");
  console_goto(36, 1);
  console_clear_eol();
  console_goto(36, 2);
  console_clear_eol();
  print_at(36, 1, kLayoutHeads[layout][0]);
  print_rule_text(36, 2, kLayoutHeads[layout][1]);
}

// An entry never called leaves these columns blank. Otherwise the text takes 12 columns, 36 to 47,
// with the minutes split into hours and minutes: 135 is shown as 2:15.
void draw_stats(const PhoneEntry& e, int row) {
  if (e.call_count != 0)
    printf_at(36, row, "%5d%4ld:%02ld", e.call_count, long(e.elapsed_minutes / 60),
              long(e.elapsed_minutes % 60));
}

// Prints at the cursor, so it has to follow directly on the 15-column text the caller writes at
// column 49. Both texts used there are padded to that width, which keeps the protocol in the same
// column in layouts 1 and 2.
void draw_protocol(const PhoneEntry& e) {
  const ProtocolInfo* p = protocol_for_code(e.transfer_method);
  // Three blanks stand in for a missing protocol so that the totals behind it stay in line. The
  // totals are whole kilobytes rounded down: 2500 bytes show as 2, and 900 as 0.
  console_puts(p ? p->abbreviation : "   ");
  if (e.upload_bytes != 0 || e.download_bytes != 0)
    console_printf("%5ld%6ld", long(e.upload_bytes >> 10), long(e.download_bytes >> 10));
}

void draw_layout_columns(const PhoneEntry& e, int row) {
  console_goto(36, row);
  console_clear_eol();
  char speed[8];
  format_speed_text(speed, e.baud_rate);
  switch (layout) {
    case 0:
      // The precision in %-5.5s cuts the date to month and day, so "12-25-90" appears as "12-25".
      printf_at(36, row, "%-10s%-15s%-5.5s %s %c %d %d", e.hours, e.phone_number, e.last_call_date, speed,
                parity_letter(e.parity), e.data_bits, e.stop_bits);
      break;
    case 1:
    case 2:
      draw_stats(e, row);
      if (layout == 1)
        printf_at(49, row, "%-9s%-6s", e.last_call_date, e.last_call_time);
      else
        printf_at(49, row, "%-15s", e.script_name);
      draw_protocol(e);
      break;
    default: {
      char stars[32];
      // The password is shown by its length alone. The 24 columns from 36 to 59 are filled with
      // stars and then blanks, so 5 characters give 5 stars and 19 blanks, and a longer password
      // stops at 24 stars, just before the VT100 column at 60.
      size_t n = strnlen(e.password, sizeof e.password - 1);
      memset(stars, ' ', 24);
      memset(stars, '*', n < 24 ? n : 24);
      stars[24] = 0;
      print_at(36, row, stars);
      print_at(60, row, true_false(e.vt100_mode));
      print_at(66, row, true_false(e.strip_8th_bit));
      print_at(72, row, true_false(e.half_duplex));
      break;
    }
  }
}

void draw_line(int line) {
  // Two heading rows come first, so slots 1 to 16 lie on screen rows 3 to 18. entry_editor turns a
  // row back into a slot with the same offset of 2.
  int row = line + 2;
  normal_colors();
  clear_line_at(1, row);
  printf_at(1, row, "%3d", entry_number(phone_dir.page_number, line));
  // A free slot keeps its number on screen but nothing else; its record may hold leftover bytes.
  if (!in_use(line)) return;
  const PhoneEntry& e = phone_dir.page.entries[line - 1];
  printf_at(name_column() - 1, row, "%c%s", e.mark, e.bbs_name);
  draw_layout_columns(e, row);
}

// Draws the page already in memory and reads nothing from the file. Drawing the lines wipes the
// bar, so the bar is marked as drawn nowhere and asked for again, and a pending redisplay request
// is settled.
void draw_page() {
  for (int line = 1; line <= DIR_SLOTS; line++) draw_line(line);
  highlight_line = 0;
  highlight_redraw = true;
  phone_dir.redisplay = false;
}

void draw_name(int line, bool hilite) {
  if (hilite)
    set_colors(settings.phone_hilite_fg, settings.phone_hilite_bg);
  else
    normal_colors();
  // Padding to 30 columns gives the bar its full width on short names and on free slots, and wipes
  // it fully when the same text is drawn again in normal colors.
  printf_at(name_column(), line + 2, "%-30s", in_use(line) ? phone_dir.page.entries[line - 1].bbs_name : "");
  normal_colors();
}

void draw_highlight() {
  // The old line goes back to normal colors before the new one is lit, so there is one bar at a
  // time. After draw_page highlight_line is 0 and there is nothing to restore.
  if (highlight_line >= 1 && highlight_line != phone_dir.cursor_line) draw_name(highlight_line, false);
  draw_name(phone_dir.cursor_line, true);
  highlight_line = phone_dir.cursor_line;
  highlight_redraw = false;
}

void draw_title_name() {
  full_screen_begin();
  set_colors(settings.title_fg, settings.title_bg);
  // The name is padded to 8 columns so that, after an exchange, a short name covers the end of a
  // longer one.
  printf_at(48, 1, "%-8s", settings.phone_dir_name.data());
  full_screen_end();
  normal_colors();
}

void draw_screen() {
  console_clear_area();
  draw_title_name();
  draw_header();
  draw_page();
  char rule[80];
  memset(rule, '=', 78);
  rule[78] = 0;
  print_rule_text(1, 19, rule);
  for (int i = 0; i < 3; i++) print_at(1, 20 + i, kCommandLines[i]);
}

void go_to_page(int k) {
  // A file without pages makes the End key ask for page -1, which stops here. The current page
  // needs no second read.
  if (k < 0 || k == phone_dir.page_number) return;
  if (!page_read(k)) return;
  // The number changes only after the read has succeeded, because entry numbers are worked out
  // from it and must belong to the page in memory.
  phone_dir.page_number = k;
  draw_page();
}

// A small framed prompt: the prompt text, then one field holding `buffer`
// (its proposed value).  False when left with Esc or empty.
bool prompt_field(int l, int t, int r, int b, const char* title, const char* prompt, char* buffer, int width,
                  int start = 0) {
  window_open(l, t, r, b, title);
  console_printf("%s", prompt);
  // The editor takes its options from the shared edit_state, so this is set ahead of the call, as
  // before the other framed fields here.
  edit_state.allow_escape = 1;
  field_edit_shown(buffer, width, start);
  bool ok = edit_state.exit_key != 27 && buffer[0] != 0;
  window_close();
  return ok;
}

// Proposes the entry under the cursor. Text that is not a number gives 0 through atoi, so callers
// check the resulting slot before using it; on a cancelled prompt n is left alone.
bool prompt_number(const char* title, const char* verb, int& n) {
  char field[8];
  snprintf(field, sizeof field, "%d", cursor_entry());
  char prompt[40];
  snprintf(prompt, sizeof prompt, "\n Enter the # to %s: ", verb);
  if (!prompt_field(41, 1, 71, 5, title, prompt, field, 4)) return false;
  n = atoi(field);
  return true;
}

void show_indicator_pieces() {
  console_printf("\n Prefixes & Suffixes: \n   -  .... %s\n   +  .... %s\n", settings.indicator_minus.data(),
                 settings.indicator_plus.data());
  console_printf("   *  .... %s\n   !  .... %s", settings.indicator_star.data(), settings.indicator_bang.data());
}

void auto_dial(char first) {
  // The key that started the command becomes the first character of the field, and editing starts
  // at position 1, behind it. Typing 12 thus opens the window with the 1 and goes on with the 2.
  char field[12] = {first, 0};
  window_open(32, 1, 75, 11, "Auto Dial");
  show_indicator_pieces();
  console_printf("\n\n Entry Number: ");
  edit_state.allow_escape = 1;
  field_edit_shown(field, 7, 1);
  if (edit_state.exit_key == 27 || field[0] == 0) {
    window_close();
    return;
  }
  char prefix[4] = "", suffix[4] = "";
  // The prefix and suffix signs are dealt with before atoi sees the text; a leading '-' still in
  // place would make the number negative.
  split_indicators(field, prefix, suffix);
  // page_of_entry may change the page in memory even when the slot turns out to be free. Both ways
  // out compare with the old number and redraw, or the screen would show one page while commands
  // work on another.
  int old_page = phone_dir.page_number;
  int slot = page_of_entry(atoi(field));
  if (slot >= 1 && in_use(slot)) {
    window_close();
    if (phone_dir.page_number != old_page) draw_page();
    draw_highlight();
    dial_entry(slot, prefix, suffix);
    return;
  }
  console_printf("\n Number not in use.\n");
  strike_any_key();
  window_close();
  if (phone_dir.page_number != old_page) draw_page();
}

// Accepts abbreviations: "C" or "CLE" matches CLEAR, while "CLEARX" does not. Empty text matches
// nothing.
bool is_leading_part(const char* typed, const char* word) {
  return typed[0] != 0 && strncmp(typed, word, strlen(typed)) == 0;
}

// Entry numbers and ranges separated by spaces, commas or semicolons.
void mark_list(const char* text) {
  // The highest entry number the file has room for: 3 pages give 48. It keeps a range such as
  // 10-9999 from running on past the end of the file.
  int limit = directory_pages() * DIR_SLOTS;
  const char* p = text;
  while (*p) {
    size_t len = strcspn(p, " ,;");
    char token[32];
    snprintf(token, sizeof token, "%.*s", int(len < 31 ? len : 31), p);
    p += len;
    // Steps over one separator. Two in a row, as in "3, 5", give an empty token, which counts as 0
    // and is skipped below.
    if (*p) p++;
    int a = isdigit(uint8_t(token[0])) ? atoi(token) : 0;
    if (a <= 0) continue;
    const char* dash = strchr(token, '-');
    // atoi stops at the dash, so "12-15" gives a = 12 and b = 15, and the loop handles 12, 13, 14
    // and 15. A single number is a range of one. With "5-" b is 0, and a reversed range has b
    // below a; in both cases the loop does not run.
    int b = dash ? (isdigit(uint8_t(dash[1])) ? atoi(dash + 1) : 0) : a;
    if (b > limit) b = limit;
    for (int n = a; n <= b; n++) entry_toggle_mark(n);
  }
}

void mark_command() {
  char field[24] = "";
  if (!prompt_field(20, 1, 70, 5, "Mark", "\n Enter #'s, ALL or CLEAR: ", field, 22)) return;
  // is_leading_part compares case exactly, so the typed text is raised to capitals first.
  for (char* c = field; *c; c++) *c = char(toupper(uint8_t(*c)));
  int old_page = phone_dir.page_number;
  if (is_leading_part(field, "CLEAR"))
    marks_set_all(MARK_NONE);
  else if (is_leading_part(field, "ALL"))
    marks_set_all(MARK_SET);
  else
    mark_list(field);
  // Entries on other pages may have been visited while marking, so a changed page number calls for
  // a redraw as much as a redisplay request does.
  if (phone_dir.page_number != old_page || phone_dir.redisplay) draw_page();
}

void locate_command(bool next) {
  int old_page = phone_dir.page_number;
  bool found;
  if (next) {
    window_open(40, 1, 53, 5, "");
    console_printf("\n Searching ");
    found = directory_search_name(search_text, true);
    window_close();
  } else {
    char field[32] = "";
    if (!prompt_field(30, 1, 76, 5, "Locate Entry", "\n Enter Name: ", field, 30)) return;
    // Stored before the search, so a later Next Loc uses this text whether or not the name was
    // found.
    snprintf(search_text, sizeof search_text, "%s", field);
    found = directory_search_name(search_text, false);
    if (!found) {
      window_open(30, 1, 76, 5, "Locate Entry");
      console_printf(" Name not found on file.\n");
      strike_any_key();
      window_close();
    }
  }
  if (found && phone_dir.page_number != old_page) draw_page();
  highlight_redraw = true;
}

void change_date_command() {
  int n = 0;
  if (!prompt_number("Change Date", "change", n)) return;
  // Turns the typed number into a slot of the page on screen: on page number 2, entry 35 gives 35
  // - 32 = 3. Numbers of other pages fall outside the used slots and are ignored; this command
  // does not switch pages.
  int slot = n - phone_dir.page_number * DIR_SLOTS;
  if (slot < 1 || !in_use(slot)) return;
  // Layout 1 is the one with both the date and the time, at columns 49 and 58, where the two
  // fields are edited below.
  if (layout != 1) {
    layout = 1;
    draw_header();
    draw_page();
  }
  PhoneEntry& e = phone_dir.page.entries[slot - 1];
  int row = slot + 2;
  // A nonzero return from the date field skips the time field. The widths 8 and 5 leave room for
  // the final NUL in the 9- and 6-byte members.
  if (!field_edit_at(49, row, e.last_call_date, 8, 0)) field_edit_at(58, row, e.last_call_time, 5, 0);
  page_save();
  phone_dir.cursor_line = slot;
  draw_line(slot);
  highlight_redraw = true;
}

void exchange_command() {
  char field[12];
  snprintf(field, sizeof field, "%.8s", settings.phone_dir_name.data());
  window_open(24, 1, 77, 6, "Exch Phone Directory");
  console_printf("\n Enter Directory Name: ");
  edit_state.allow_escape = 1;
  field_edit_shown(field, 8, 0);
  if (edit_state.exit_key != 27 && field[0] != 0) directory_exchange(field);
  window_close();
  // The whole screen is drawn again whatever came of the exchange, since the name in the title and
  // the page may both have changed.
  draw_screen();
}

}  // namespace

// Returns false on Esc, which makes entry_editor skip its remaining questions. An empty answer
// leaves the byte as it was; another character is stored as a capital, and true_false shows
// anything but T and F as blank.
bool ask_true_false(const char* label, uint8_t& out, uint8_t current) {
  console_printf("%s: [T]rue or [F]alse ", label);
  // A byte that is not a printable character becomes a NUL, so the field starts out empty.
  char field[2] = {char(current >= ' ' && current < 127 ? current : 0), 0};
  edit_state.allow_escape = 1;
  field_edit_shown(field, 1, 0);
  if (edit_state.exit_key == 27) return false;
  if (field[0] != 0) out = uint8_t(toupper(uint8_t(field[0])));
  return true;
}

// Edits the entry on screen row `row` of the page (its slot is row - 2).
void entry_editor(int row, bool new_entry) {
  int slot = row - 2;
  if (slot < 1 || slot > DIR_SLOTS) return;
  // The fields are edited in place in the page in memory, and the callers save the page after this
  // returns, also after an early return. Fields finished before Esc are therefore kept. The page
  // must not be switched while this reference is in use.
  PhoneEntry& e = phone_dir.page.entries[slot - 1];
  // The fields edited on the line itself are placed for the columns of layout 0, so that layout
  // has to be on screen first.
  if (layout != 0) {
    layout = 0;
    draw_header();
    draw_page();
  }
  char speed[8];
  if (new_entry) {
    format_speed_text(speed, e.baud_rate);
    print_at(67, row, speed);
    printf_at(73, row, "%c %d %d", parity_letter(settings.parity), settings.data_bits, settings.stop_bits);
  }
  if (field_edit_at(name_column(), row, e.bbs_name, 30, 0)) return;
  if (field_edit_at(36, row, e.hours, 9, 0)) return;
  if (field_edit_at(46, row, e.phone_number, 14, 0)) return;
  char field[8] = "";
  // A speed of 0 means not set and gives an empty field. Otherwise leading blanks of the formatted
  // speed are skipped, so that the text starts at the left edge of the field.
  if (e.baud_rate != 0) {
    format_speed_text(speed, e.baud_rate);
    char* s = speed;
    while (*s == ' ') s++;
    snprintf(field, sizeof field, "%s", s);
  }
  if (field_edit_at(67, row, field, 5, 0)) return;
  // "19", "115k", "921" and the like stand for their speeds.
  e.baud_rate = uint32_t(validate_baud(atoi(field), settings.baud_default));
  format_speed_text(speed, e.baud_rate);
  print_at(67, row, speed);

  char one[2] = {parity_letter(e.parity), 0};
  if (field_edit_at(73, row, one, 1, 0)) return;
  // An empty field must not reach strchr, which would find the NUL ending the letters and give
  // parity 4. Typing 'e' finds offset 1, even parity; a letter not in the list falls back to the
  // parity in the settings.
  const char* pl = one[0] ? strchr(kParityLetters, toupper(uint8_t(one[0]))) : nullptr;
  e.parity = uint8_t(pl ? pl - kParityLetters : settings.parity);
  // The remainder keeps an odd byte from the file down to one digit.
  one[0] = char('0' + (e.data_bits % 10));
  if (field_edit_at(75, row, one, 1, 0)) return;
  // Just 7 is taken as 7; other input, an empty field included, becomes 8. The value is printed
  // again so that the screen shows what was stored.
  e.data_bits = one[0] == '7' ? 7 : 8;
  printf_at(75, row, "%d", e.data_bits);
  one[0] = char('0' + (e.stop_bits % 10));
  if (field_edit_at(77, row, one, 1, 0)) return;
  e.stop_bits = one[0] == '2' ? 2 : 1;
  printf_at(77, row, "%d", e.stop_bits);

  char title[32];
  snprintf(title, sizeof title, "Misc Fields, #%d", entry_number(phone_dir.page_number, slot));
  int top = row + 1;
  // Keeps the bottom edge of the window on row 24. For slot 16, on row 18, the top would be 19 and
  // the bottom 25, so the top moves up to 18.
  if (top + 6 > 24) top = 24 - 6;
  window_open(31, top, 78, top + 6, title);
  // From here on Esc sets this flag instead of returning, because the window has to be closed and
  // the dial target brought up to date at the end.
  bool stop = false;
  char script[16];
  snprintf(script, sizeof script, "%s", e.script_name);
  console_printf(" Script Name   : ");
  edit_state.allow_escape = 1;
  field_edit_shown(script, 12, 0);
  text_trim(script);
  // The script name is written back before Esc is looked at, so Esc skips the later questions but
  // does not undo this field.
  snprintf(e.script_name, sizeof e.script_name, "%.12s", script);
  stop = edit_state.exit_key == 27;
  if (!stop) {
    console_printf("\n Password      : ");
    char password[32];
    snprintf(password, sizeof password, "%.23s", e.password);
    edit_state.mask_echo = 1;
    edit_state.allow_escape = 1;
    field_edit_shown(password, 23, 0);
    // The mask is shared editor state; left on, it would hide what is typed in the fields that
    // follow.
    edit_state.mask_echo = 0;
    // A longer password from the file stays whole unless it was changed.
    if (strncmp(password, e.password, 23) != 0 || strlen(e.password) <= 23)
      snprintf(e.password, sizeof e.password, "%.23s", password);
    stop = edit_state.exit_key == 27;
  }
  if (!stop) stop = !ask_true_false("\n VT-100 Mode   ", e.vt100_mode, e.vt100_mode);
  if (!stop) stop = !ask_true_false("\n 8th Bit Strip ", e.strip_8th_bit, e.strip_8th_bit);
  if (!stop) stop = !ask_true_false("\n Half Duplex   ", e.half_duplex, e.half_duplex);
  if (!stop) {
    window_open(22, 4, 58, 21, "Transfer Method");
    const ProtocolInfo* cur = protocol_for_code(e.transfer_method);
    console_printf("Current setting: %s", cur ? cur->name : "NONE\n");
    constexpr const char* kChoices[12] = {" [T] Telink",  " [1] 1k Telink",    " [K] Kermit",  " [X] Xmodem",
                                          " [W] Wxmodem", " [Y] Ymodem",       " [B] Ymodem Batch", " [Z] Zmodem",
                                          " [S] SEAlink", " [C] CIS \"B\"",    " [M] MEGAlink", " [G] Ymodem-G"};
    for (const char* c : kChoices) console_printf("\r\n         %s", c);
    console_printf("\r\n         [\x11\xD9] No Change ");
    // Enter keeps the current protocol and a plain Esc sets none. A 27 followed by a second
    // nonzero byte is an extended key and is ignored, as is a key that no protocol has.
    for (;;) {
      char key[4];
      key_wait(key);
      if (key[0] == 13) break;
      if (key[0] == 27) {
        if (key[1] == 0) {
          e.transfer_method = PROTOCOL_NONE;
          break;
        }
        continue;
      }
      char k = char(toupper(uint8_t(key[0])));
      const ProtocolInfo* chosen = nullptr;
      for (const auto& p : protocol_table)
        if (p.key == k) chosen = &p;
      if (chosen) {
        // The key pressed and the code stored are separate members of the table; the entry holds
        // the code, which protocol_for_code looks up.
        e.transfer_method = uint8_t(chosen->code);
        break;
      }
    }
    window_close();
    if (!new_entry) {
      window_open(42, row + 3, 72, row + 6 > 25 ? 25 : row + 6, "Totals");
      console_printf(" Clear Totals? ");
      if (ask_yes_no() == 'Y') {
        e.call_count = 0;
        e.elapsed_minutes = 0;
        e.upload_bytes = 0;
        e.download_bytes = 0;
      }
      window_close();
    }
  }
  window_close();
  // When the dialer's current target bears this entry's name as it now stands, it gets the new
  // password and protocol too; otherwise it would go on with the old ones. A code outside 'A' to
  // 'L' is passed on as a blank. The early returns above skip this step.
  if (strcmp(dial_state.target.destination_name.data(), e.bbs_name) == 0) {
    snprintf(dial_state.target.password.data(), dial_state.target.password.size(), "%s", e.password);
    dial_state.target.transfer_method =
        e.transfer_method >= 'A' && e.transfer_method <= 'L' ? char(e.transfer_method) : ' ';
  }
  key_flush(0);
}

// A port that could not be opened is told over the directory the first
// time it opens (the directory opens at start), not only once it is left.
static void tell_port_error() {
  static bool told = false;
  // told stays false while there is no error to show, so a failure that appears later is still
  // reported at a later opening.
  if (told || serial_port.line_ok || serial_port.line_error.empty()) return;
  told = true;
  window_open(2, 9, 79, 15, "");
  char text[200];
  snprintf(text, sizeof text, "Cannot open %.150s", serial_port.line_error.c_str());
  show_error_wait(text);
  window_close();
}

// Returns 0 after Esc or a connection, with connected_out telling the two apart; the scan code of
// an extended key not handled here, for the caller to act on; or the code of Alt-G when a busy
// line is to be redialed.
int directory_screen(int& connected_out) {
  connected_out = 0;
  // Cleared on entry because the loop tests both after each key; values left from an earlier call
  // would end the screen at once.
  dial_state.busy = 0;
  dial_state.connected = 0;
  highlight_line = 0;
  highlight_redraw = true;
  if (!call_state.connected) modem_speaker(true);
  window_open(1, 1, 80, 24, "[Esc] Exit.  Phone Dir:          ");
  if (!directory_open(true)) {
    window_close();
    return 0;
  }
  // The cursor line outlives the screen in phone_dir, so it is checked before use.
  if (phone_dir.cursor_line < 1 || phone_dir.cursor_line > DIR_SLOTS) phone_dir.cursor_line = 1;
  draw_screen();
  tell_port_error();
  int result = 0;
  for (;;) {
    // The page comes before the bar: draw_page wipes the bar and asks for it again, which the next
    // line then does in the same round.
    if (phone_dir.redisplay) draw_page();
    if (highlight_redraw) draw_highlight();
    console_goto(78, 22);
    char key[4];
    key_wait(key);
    int k = uint8_t(key[0]);
    bool extended = key[0] == 27 && key[1] != 0;
    // Adding 128 keeps scan codes apart from plain characters in k; the branch below takes it off
    // again.
    if (extended) k = uint8_t(key[1]) + 128;
    if (!extended && k < 128) k = toupper(k);
    // Counted anew for each key, since adding an entry or exchanging the directory can change the
    // number of pages.
    int pages = directory_pages();
    int line = phone_dir.cursor_line;
    if (!extended && k == 27) break;
    if (extended) {
      uint8_t sc = uint8_t(k - 128);
      if (sc == scan::RIGHT) {
        layout = (layout + 1) % 4;
        draw_header();
        draw_page();
      } else if (sc == scan::LEFT) {
        // Adding 3 is one step back modulo 4 without going negative: layout 0 becomes 3.
        layout = (layout + 3) % 4;
        draw_header();
        draw_page();
      } else if (sc == scan::HOME) {
        go_to_page(0);
      } else if (sc == scan::END) {
        go_to_page(pages - 1);
      } else if (sc == scan::PGUP) {
        if (phone_dir.page_number > 0) go_to_page(phone_dir.page_number - 1);
      } else if (sc == scan::PGDN) {
        if (phone_dir.page_number < pages - 1) go_to_page(phone_dir.page_number + 1);
      } else if (sc == scan::UP) {
        if (line > 1) {
          phone_dir.cursor_line--;
          highlight_redraw = true;
        } else if (phone_dir.page_number > 0) {
          // The cursor is set before the page is drawn, so moving up from the first line lands on
          // the last line of the page before. Down does the reverse.
          phone_dir.cursor_line = DIR_SLOTS;
          go_to_page(phone_dir.page_number - 1);
        }
      } else if (sc == scan::DOWN) {
        if (line < DIR_SLOTS) {
          phone_dir.cursor_line++;
          highlight_redraw = true;
        } else if (phone_dir.page_number < pages - 1) {
          phone_dir.cursor_line = 1;
          go_to_page(phone_dir.page_number + 1);
        }
      } else if (sc == scan::ALT_C) {
        const DialEvents& events = dialer_events();
        // The capture handler is optional, and Alt-C stays on this screen either way.
        if (events.capture_toggle) events.capture_toggle(events.user);
      } else {
        result = sc;
        break;
      }
    } else if (k == 13) {
      if (in_use(line)) dial_entry(line, "", "");
    } else if (k == ' ') {
      entry_toggle_mark(cursor_entry());
      draw_line(line);
      // draw_line has just repainted the line in normal colors, so the bar must be put back.
      highlight_redraw = true;
    } else if ((k >= '1' && k <= '9') || k == '!' || k == '*' || k == '+' || k == '-') {
      auto_dial(char(k));
    } else if (k == 'A') {
      int slot = entry_add_prepare();
      if (slot != 0) {
        // Finding room may have switched to another page, and the editor works on the screen row
        // of the new slot, so that page has to be visible first.
        draw_page();
        entry_editor(slot + 2, true);
        page_save();
        phone_dir.cursor_line = slot;
        draw_page();
      }
    } else if (k == 'C') {
      int n = 0;
      if (prompt_number("Update", "change", n)) {
        int old_page = phone_dir.page_number;
        int slot = page_of_entry(n);
        // Redrawn before the slot is tested, because the page may have changed even if the entry
        // is not in use.
        if (phone_dir.page_number != old_page) draw_page();
        if (slot >= 1 && in_use(slot)) {
          entry_editor(slot + 2, false);
          page_save();
          draw_page();
        }
      }
    } else if (k == 'E') {
      exchange_command();
    } else if (k == 'G') {
      mark_command();
    } else if (k == 'K') {
      int n = 0;
      if (prompt_number("Delete", "delete", n)) {
        entry_delete(n);
        if (phone_dir.redisplay) draw_page();
      }
    } else if (k == 'L') {
      locate_command(false);
    } else if (k == 'M') {
      dial_manual(nullptr);
    } else if (k == 'N') {
      locate_command(true);
    } else if (k == 'R') {
      change_date_command();
    } else if (k == 'S') {
      modem_abort_dial();
    } else if (k == 'T') {
      layout = (layout + 1) % 4;
      draw_header();
      draw_page();
    }
    // Several commands above can dial, so the outcome is checked here in one place after each key.
    // A connection is looked at before busy and leaves the result at 0.
    if (dial_state.connected) {
      dial_connect_bookkeeping(true);
      connected_out = 1;
      break;
    }
    if (dial_state.busy && flag_on(settings.auto_redial_busy)) {
      result = scan::ALT_G;
      break;
    }
  }
  // Each way out of the loop passes here, so the file and the window opened above are closed once.
  directory_close();
  window_close();
  return result;
}
