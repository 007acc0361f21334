// The field editor and the prompts, driven by stuffed keystrokes (every
// key reaches the editor through key_wait, as a typed key would).
#include "tui_fixture.h"

using tui_test::row_span;

namespace {

// Only queues the keys, so it must run before the edit that consumes them. In the markup "|" is
// Enter, braces name a key, and "%21" is the character with decimal code 21, Ctrl-U.
void type(const char* markup) { stuff_keys(0, markup); }

struct EditCase {
  // Also becomes the GoogleTest parameter name, so it must be unique and use only letters, digits
  // and underscores.
  const char* name;
  const char* initial;
  int max_length;
  // Offset in the text where the cursor begins. A first typed character replaces from there on:
  // start 2 in "abcdef" and Z give "abZ".
  int start;
  // Must end in "|", or the edit would not finish. "\xff" followed by a scan code is an extended
  // key: 77h is Ctrl-Home, 75h Ctrl-End. {UP}, scan 48h, lands in the text as 48h + 80h = C8h.
  const char* keys;
  const char* result;
  int cursor_x;    // relative column afterwards; the field starts at column 5
  // Trailing blanks check that the old text was erased: "abZ   " covers all six columns of
  // "abcdef".
  const char* shown;  // columns 5..(5 + strlen - 1) afterwards
};

// Home column 5 in every case: the field is shown at (5, 2).
const EditCase edit_cases[] = {
    {"first_key_replaces", "CAPTURE.QX", 12, 0, "X|", "X", 6, "X          "},
    {"end_then_append", "CAPTURE.QX", 12, 0, "{END}X|", "CAPTURE.QXX", 16, "CAPTURE.QXX"},
    {"enter_keeps_proposal", "CAPTURE.QX", 12, 0, "|", "CAPTURE.QX", 5, "CAPTURE.QX"},
    {"first_key_replaces_from_cursor", "abcdef", 10, 2, "Z|", "abZ", 8, "abZ   "},
    {"overtype_full_buffer_middle", "abc", 3, 0, "{RIGHT}Z|", "aZc", 7, "aZc"},
    {"insert_full_buffer_ignored", "abc", 3, 0, "{RIGHT}{INS}Z|", "abc", 6, "abc"},
    {"overtype_append_past_max_ignored", "abc", 3, 0, "{END}d|", "abc", 8, "abc "},
    {"insert_in_the_middle", "ace", 5, 0, "{RIGHT}{INS}b{RIGHT}d|", "abcde", 9, "abcde"},
    {"insert_at_the_end", "ab", 5, 0, "{END}{INS}cd|", "abcd", 9, "abcd"},
    {"ctrl_home_empties", "something", 12, 4, "\xff\x77|", "", 5, "         "},
    {"ctrl_u_empties", "something", 12, 4, "%21|", "", 5, "         "},
    {"ctrl_u_after_editing_empties", "CAPTURE.QX", 12, 10, "{END}.Z%21new|", "new", 8, "new        "},
    {"ctrl_end_cuts", "something", 12, 0, "{RIGHT}{RIGHT}\xff\x75|", "so", 7, "so       "},
    {"backspace", "abc", 5, 0, "{END}{BS}{BS}|", "a", 6, "a  "},
    {"backspace_at_start_nothing", "abc", 5, 0, "{LEFT}{HOME}{BS}|", "abc", 5, "abc"},
    {"del_in_the_middle", "abcd", 5, 0, "{RIGHT}{DEL}|", "acd", 6, "acd "},
    {"del_past_end_nothing", "ab", 5, 0, "{END}{DEL}{RIGHT}|", "ab", 7, "ab"},
    {"left_right_limits", "ab", 5, 0, "{LEFT}{RIGHT}{RIGHT}{RIGHT}{LEFT}X|", "aX", 7, "aX"},
    {"up_types_c8", "", 5, 0, "{UP}|", "\xc8", 6, "\xc8"},
    {"esc_and_tab_are_characters_when_not_allowed", "", 5, 0, "{ESC}{TAB}|", "\x1b\t", 7, "\x1b\t"},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class LineEdit : public TuiTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(LineEdit, Table) {
  const EditCase& c = GetParam();
  // strcpy checks nothing, so a row's text and max_length must both stay below 32.
  char buffer[32];
  std::strcpy(buffer, c.initial);
  console_goto(5, 2);
  type(c.keys);
  field_edit_shown(buffer, c.max_length, c.start);
  EXPECT_STREQ(buffer, c.result);
  EXPECT_EQ(console_where_x(), c.cursor_x);
  EXPECT_EQ(console_where_y(), 2);
  EXPECT_EQ(row_span(2, 5, 4 + static_cast<int>(std::strlen(c.shown))), c.shown);
  // Enter leaves 0 here, even in the row where Esc and Tab went into the text as characters.
  EXPECT_EQ(edit_state.exit_key, 0);
  int start, end;
  cursor_get_shape(start, end);
  EXPECT_EQ(start, 6);
  EXPECT_EQ(end, 7);
}

INSTANTIATE_TEST_SUITE_P(Keys, LineEdit, ::testing::ValuesIn(edit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TuiTest, EscapeAndTabEndTheEditOnlyWhenAllowed) {
  char buffer[16] = "abc";
  type("x{ESC}");
  EXPECT_TRUE(field_edit_at(3, 3, buffer, 10, 3));
  EXPECT_EQ(edit_state.exit_key, 27);
  EXPECT_STREQ(buffer, "abcx");  // the first key replaced from the cursor on: nothing
  EXPECT_EQ(edit_state.allow_escape, 0);
  char other[16] = "";
  type("a{TAB}");
  // Tab ends the edit too but returns false; exit_key 9 is what tells it apart.
  EXPECT_FALSE(field_edit_escapable(other, 10, 0));
  EXPECT_EQ(edit_state.exit_key, 9);
  EXPECT_STREQ(other, "a");
}

TEST_F(TuiTest, MaskEchoShowsAsterisksForOneEdit) {
  char secret[16] = "";
  console_goto(1, 1);
  edit_state.mask_echo = 1;
  type("abc|");
  line_edit(secret, 10, 0);
  EXPECT_STREQ(secret, "abc");
  EXPECT_EQ(row_span(1, 1, 3), "***");
  EXPECT_EQ(edit_state.mask_echo, 0);
  // A masked proposal and an insertion stay masked.
  char proposal[16] = "pw";
  console_goto(1, 2);
  // The first edit cleared the flag, so it has to be set again for this one.
  edit_state.mask_echo = 1;
  type("{INS}X|");
  field_edit_shown(proposal, 10, 0);
  EXPECT_STREQ(proposal, "Xpw");
  EXPECT_EQ(row_span(2, 1, 4), "*** ");
  char plain[16] = "";
  console_goto(1, 3);
  type("de|");
  line_edit(plain, 10, 0);
  EXPECT_EQ(row_span(3, 1, 2), "de");
}

TEST_F(TuiTest, NumberEdit) {
  struct Case {
    int value;
    const char* keys;
    int result;
  };
  // The first key replaces the proposal, so "12" over 8 gives 12, not 812. Text that is no number
  // gives 0 rather than the old value. 300 loses its last digit to {BS} and gains a 1: 301.
  const Case cases[] = {
      {8, "|", 8}, {8, "12|", 12}, {8, "x|", 0}, {8, "-5|", -5}, {300, "{END}{BS}1|", 301}, {8, " 7|", 7},
  };
  for (const auto& c : cases) {
    int value = c.value;
    console_goto(1, 1);
    type(c.keys);
    number_edit(value, 4);
    EXPECT_EQ(value, c.result) << c.keys;
  }
}

TEST_F(TuiTest, AskYesDefault) {
  struct Case {
    const char* keys;
    char result;
  };
  // Enter and Esc come back as their codes, letters as capitals. Unusable answers are asked again:
  // "x" and "maybe" are each refused before "Y" counts.
  const Case cases[] = {
      {"|", 13}, {"{ESC}", 27}, {"y|", 'Y'}, {"no|", 'N'}, {"x|maybe|Y|", 'Y'},
  };
  for (const auto& c : cases) {
    console_goto(10, 4);
    type(c.keys);
    EXPECT_EQ(ask_yes_default(), c.result) << c.keys;
    EXPECT_EQ(console_where_y(), 4);
  }
}

TEST_F(TuiTest, AskYesNoAndPromptKey) {
  console_goto(2, 2);
  // No Enter is needed: q is passed over, and y is returned and echoed as a capital.
  type("qy");
  EXPECT_EQ(ask_yes_no(), 'Y');
  EXPECT_EQ(video_at(2, 2).ch, 'Y');
  // An extended key arrives as 27 plus its scan code, and just the first byte is returned, so Up
  // looks like Esc to the caller.
  type("{UP}");
  EXPECT_EQ(prompt_key_at(5, 5), 27);
  type("n");
  EXPECT_EQ(ask_yes_no(), 'N');
}

}  // namespace
