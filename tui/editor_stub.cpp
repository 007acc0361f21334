// Placeholder definitions: replaced by the real implementation.
#include "tui/editor.h"

// Does no work: the functions return at once, leave buffers and number_edit's value as they were,
// and answer false, '\0' or 0. The three flags start at zero, and no function here reads or sets
// them.
int16_t edit_exit_key{};
int16_t allow_edit_escape{};
int16_t edit_mask_echo{};
void line_edit(char* buffer, int max_length, int start_position) {}
bool field_edit_at(int col, int row, char* buffer, int max_length, int start_position) { return {}; }
void field_edit_shown(char* buffer, int max_length, int start_position) {}
bool field_edit_escapable(char* buffer, int max_length, int start_position) { return {}; }
void number_edit(int& value, int max_digits) {}
void strike_any_key() {}
char prompt_key_at(int col, int row) { return {}; }
// The answer is '\0', not 'Y', so record_keyboard_macro takes it as a refusal to overwrite.
char ask_yes_no() { return {}; }
char ask_yes_default() { return {}; }
void text_insert(const char* text, char* buffer, int position) {}
void text_delete(char* buffer, int position, int count) {}
int text_find(const char* needle, const char* haystack) { return {}; }
int text_find_nocase(const char* needle, const char* haystack) { return {}; }
void text_mid(char* destination, const char* source, int position, int count) {}
void text_copy_max(char* destination, const char* source, int size) {}
void text_strip_leading(char* text) {}
void text_trim(char* text) {}
void text_pad(char* text, int width) {}
void text_blank_controls(char* text) {}
int read_text_line(char* buffer, int size, FILE* file) { return {}; }
// Writes nothing to out, not even a terminator, so a caller can read it as text only if it was set
// before.
void format_baud(char* out, int32_t rate) {}
int32_t normalize_baud(int32_t value) { return {}; }
