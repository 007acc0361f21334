// The single-line field editor, the prompts built on it and the string
// operations the program shares.
#pragma once
#include <cstdint>
#include <cstdio>

// How the last edit ended, and what the next one allows.
struct EditState {
  int16_t exit_key = 0;      // 0 Enter, 9 Tab, 27 Esc
  int16_t allow_escape = 0;  // Tab and Esc end the next edit
  int16_t mask_echo = 0;     // the next edit shows asterisks
};
extern EditState edit_state;

void line_edit(char* buffer, int max_length, int start_position);
bool field_edit_at(int col, int row, char* buffer, int max_length, int start_position);
void field_edit_shown(char* buffer, int max_length, int start_position);
bool field_edit_escapable(char* buffer, int max_length, int start_position);
void number_edit(int& value, int max_digits);
void strike_any_key();
char prompt_key_at(int col, int row);
char ask_yes_no();
char ask_yes_default();

void text_insert(const char* text, char* buffer, int position);
void text_delete(char* buffer, int position, int count);
int text_find(const char* needle, const char* haystack);
int text_find_nocase(const char* needle, const char* haystack);
void text_mid(char* destination, const char* source, int position, int count);
void text_copy_max(char* destination, const char* source, int size);
void text_strip_leading(char* text);
void text_trim(char* text);
void text_pad(char* text, int width);
void text_blank_controls(char* text);
int read_text_line(char* buffer, int size, FILE* file);
int32_t normalize_baud(int32_t value);
