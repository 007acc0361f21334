// The single-line field editor.  Keys come through key_wait, so macros and
// stuffed text type into fields as a user would.  An extended key (ESC and
// a scan code) is folded into one byte, scan code + 80h.
#include <cstring>

#include "platform/host.h"
#include "tui/console.h"
#include "tui/editor.h"
#include "tui/keys.h"

// Edits one line of text in the caller's buffer and on the screen together, and builds the number,
// yes/no and single-key prompts on that. line_edit reads a key, folds extended keys into one byte
// and passes it to carry_out, which changes buffer, position and cursor in step. Callers choose
// escape and masking through edit_state just before the call; line_edit clears both choices on the
// way out and leaves the reason for an early exit in exit_key.
EditState edit_state;

namespace {

constexpr uint8_t CTRL_U = 21;  // the line kill of a Unix terminal: as Ctrl-Home

namespace folded {
constexpr uint8_t HOME = 0xC7, LEFT = 0xCB, RIGHT = 0xCD, END = 0xCF, INS = 0xD2, DEL = 0xD3;
constexpr uint8_t CTRL_END = 0xF5, CTRL_HOME = 0xF7;
}  // namespace folded

// The buffer belongs to the caller and needs max_length + 1 bytes. While editing, the cursor
// column is home + pos - 1, so whatever moves pos must move the cursor too.
struct Edit {
  char* buffer;
  int max_length;
  int pos;  // 1-based; len + 1 stands after the last character
  int home, row;
  bool insert;
  bool mask;
  int len() const { return static_cast<int>(std::strlen(buffer)); }
};

void put_shown(const Edit& e, const char* text) {
  for (const char* p = text; *p; ++p) console_putc(e.mask ? '*' : static_cast<uint8_t>(*p));
}

// Columns count from the active area's left edge, and console_goto ignores a target outside the
// area, so a field has to fit on one row.
void cursor_left(int n) { console_goto(console_where_x() - n, console_where_y()); }
void cursor_right(int n) { console_goto(console_where_x() + n, console_where_y()); }

// Redraws the tail from the cursor, then a blank over the old last character. With "ABCD" and pos
// 2 it writes "CD " and puts the cursor back on the C.
void delete_at_pos(Edit& e) {
  int len = e.len();
  if (len == 0 || e.pos > len) return;
  text_delete(e.buffer, e.pos, 1);
  int col = console_where_x(), row = console_where_y();
  put_shown(e, e.buffer + e.pos - 1);
  console_putc(' ');
  console_goto(col, row);
}

void delete_to_end(Edit& e) {
  while (e.len() >= e.pos) delete_at_pos(e);
}

void go_home(Edit& e) {
  e.pos = 1;
  console_goto(e.home, e.row);
}

// Overwriting replaces a character even in a full field; only appending and inserting are refused
// at max_length.
void type_char(Edit& e, uint8_t c) {
  int len = e.len();
  char one[2] = {static_cast<char>(c), '\0'};
  if (!e.insert) {
    if (e.pos > len) {
      if (len >= e.max_length) return;
      e.buffer[len] = one[0];
      e.buffer[len + 1] = '\0';
    } else {
      e.buffer[e.pos - 1] = one[0];
    }
    ++e.pos;
    put_shown(e, one);
    return;
  }
  if (len >= e.max_length) return;
  if (e.pos > len) {
    ++e.pos;
    e.buffer[len] = one[0];
    e.buffer[len + 1] = '\0';
    put_shown(e, one);
    return;
  }
  // The tail is redrawn from the new character on, which leaves the cursor at the end of the text;
  // it goes back to one column past the insertion.
  int col = console_where_x(), row = console_where_y();
  text_insert(one, e.buffer, e.pos);
  put_shown(e, e.buffer + e.pos - 1);
  ++e.pos;
  console_goto(col + 1, row);
}

void carry_out(Edit& e, uint8_t c) {
  switch (c) {
    case 13:
      break;
    case 8:
      // Step back first, then delete under the cursor; at pos 1 nothing lies to the left.
      if (e.pos >= 2) {
        --e.pos;
        cursor_left(1);
        delete_at_pos(e);
      }
      break;
    case folded::DEL:
      delete_at_pos(e);
      break;
    case folded::CTRL_END:
      delete_to_end(e);
      break;
    case folded::CTRL_HOME:
    case CTRL_U:
      go_home(e);
      delete_to_end(e);
      break;
    case folded::HOME:
      go_home(e);
      break;
    case folded::END: {
      int len = e.len();
      // With "ABCD" and pos 2 the cursor moves 3 columns and pos becomes 5, just after the D.
      cursor_right(len + 1 - e.pos);
      e.pos = len + 1;
      break;
    }
    case folded::LEFT:
      if (e.pos >= 2) {
        --e.pos;
        cursor_left(1);
      }
      break;
    case folded::RIGHT:
      if (e.len() >= e.pos) {
        ++e.pos;
        cursor_right(1);
      }
      break;
    case folded::INS:
      e.insert = !e.insert;
      if (e.insert)
        cursor_set_shape(1, 7);
      else
        cursor_set_shape(6, 7);
      break;
    default:
      type_char(e, c);
      break;
  }
}

}  // namespace

// start_position counts from 0, and the cursor must already stand there: at column 12 with
// start_position 2, home is 10 and pos is 3. The buffer is edited in place and not restored on
// Esc, so the caller must check exit_key before using the text.
void line_edit(char* buffer, int max_length, int start_position) {
  Edit e{buffer, max_length, start_position + 1, 0, 0, false, edit_state.mask_echo != 0};
  edit_state.exit_key = 0;
  e.row = console_where_y();
  e.home = console_where_x() - start_position;
  if (e.pos > e.len() + 1) e.pos = e.len() + 1;
  bool first_key = true;
  for (;;) {
    char key[4];
    key_wait(key);
    if (host_termination_requested()) {  // the program is ending: as Esc
      edit_state.exit_key = 27;
      stuff_pause_clear();
      break;
    }
    uint8_t c = static_cast<uint8_t>(key[0]);
    if (key[0] == 27 && key[1] != '\0') {
      // Scan code 47h becomes C7h, folded::HOME. Replacing c here also keeps the leading ESC byte
      // from counting as the Esc key below.
      c = static_cast<uint8_t>(static_cast<uint8_t>(key[1]) + 0x80);
      first_key = false;
    }
    if (edit_state.allow_escape && (c == 9 || c == 27)) {
      edit_state.exit_key = c;
      stuff_pause_clear();
      break;
    }
    // A plain first key replaces the offered text from the start position on; Enter accepts it,
    // and an extended key keeps it for editing.
    if (first_key && c != 13) delete_to_end(e);
    first_key = false;
    carry_out(e, c);
    if (c != 13) continue;
    // With a stuffed-text pause pending, Enter resumes the stuffing instead of ending the field,
    // and editing goes on in overwrite mode.
    if (stuff_pause_pending()) {
      stuff_resume();
      e.insert = false;
      cursor_set_shape(6, 7);
      continue;
    }
    break;
  }
  cursor_set_shape(6, 7);
  edit_state.allow_escape = 0;
  edit_state.mask_echo = 0;
}

// True only for exit_key 27; Tab also ends the field but gives false.
bool field_edit_at(int col, int row, char* buffer, int max_length, int start_position) {
  edit_state.allow_escape = 1;
  console_goto(col, row);
  line_edit(buffer, max_length, start_position);
  return edit_state.exit_key == 27;
}

void field_edit_shown(char* buffer, int max_length, int start_position) {
  int col = console_where_x(), row = console_where_y();
  // Draws the text before line_edit runs, since line_edit clears mask_echo when it ends.
  for (const char* p = buffer; *p; ++p) console_putc(edit_state.mask_echo ? '*' : static_cast<uint8_t>(*p));
  console_goto(col + start_position, row);
  line_edit(buffer, max_length, start_position);
}

bool field_edit_escapable(char* buffer, int max_length, int start_position) {
  edit_state.allow_escape = 1;
  line_edit(buffer, max_length, start_position);
  return edit_state.exit_key == 27;
}

// Leading blanks and one sign allowed; no digits gives 0.
void number_edit(int& value, int max_digits) {
  // Room for "-2147483648", 11 characters and the terminator; max_digits is capped to match and
  // counts the sign as well.
  char scratch[12];
  std::snprintf(scratch, sizeof scratch, "%d", value);
  if (max_digits > 11) max_digits = 11;
  line_edit(scratch, max_digits, 0);
  const char* p = scratch;
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long n = 0;
  while (*p >= '0' && *p <= '9') {
    n = n * 10 + (*p++ - '0');
    // Clamping after each digit keeps n from overflowing however many digits follow.
    if (n > 2147483647LL) n = 2147483647LL;
  }
  value = static_cast<int>(negative ? -n : n);
}

void strike_any_key() {
  console_puts(" Strike any key...");
  char key[4];
  key_wait(key);
}

char prompt_key_at(int col, int row) {
  console_goto(col, row);
  char key[4];
  key_wait(key);
  char c = key[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  console_putc(static_cast<uint8_t>(c));
  return c;
}

char ask_yes_no() {
  int col = console_where_x(), row = console_where_y();
  console_clear_eol();
  for (;;) {
    // A refused key is echoed too; the next one is drawn over it in the same cell.
    char c = prompt_key_at(col, row);
    if (c == 'Y' || c == 'N' || c == 27) return c;
  }
}

// Gives Y or N from the first letter in either case, 13 for an empty answer so that the caller
// applies its default, and 27 for Esc. Other answers clear the line and ask again.
char ask_yes_default() {
  int col = console_where_x(), row = console_where_y();
  for (;;) {
    char answer[4] = "";
    clear_line_at(col, row);
    // Set again on each round, because line_edit resets it.
    edit_state.allow_escape = 1;
    line_edit(answer, 3, 0);
    if (edit_state.exit_key == 27) return 27;
    if (answer[0] == '\0') return 13;
    char c = answer[0];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'Y' || c == 'N') return c;
  }
}
