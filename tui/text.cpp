// The string operations the program shares.  Positions are 1-based.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/settings.h"
#include "tui/editor.h"

// Edits NUL-terminated strings in place, plus a bounded line reader and a baud check. Text moves
// with memmove where source and destination may overlap, and results end in a NUL. The functions
// share no state, so call order does not matter; buffers belong to the caller, who must leave room
// for whatever grows.
void text_insert(const char* text, char* buffer, int position) {
  int len = static_cast<int>(std::strlen(buffer));
  if (position < 1) position = 1;
  // Inserting goes before the character at position. In "abc", position 3 gives "ab", the new
  // text, then "c"; position 4 appends, as does anything further out.
  if (len < position) {
    std::strcat(buffer, text);
    return;
  }
  char tail[510];
  text_copy_max(tail, buffer + position - 1, sizeof tail);
  buffer[position - 1] = '\0';
  std::strcat(buffer, text);
  std::strcat(buffer, tail);
}

void text_delete(char* buffer, int position, int count) {
  int len = static_cast<int>(std::strlen(buffer));
  if (len == 0 || position < 1 || position > len || count <= 0) return;
  // Deleting up to or past the end is a plain cut. Otherwise the tail slides down with its NUL:
  // "abcdef", position 3, count 2 moves three bytes and leaves "abef".
  if (position - 1 + count >= len) {
    buffer[position - 1] = '\0';
    return;
  }
  std::memmove(buffer + position - 1, buffer + position - 1 + count, len - (position - 1 + count) + 1);
}

// Returns a zero-based offset, or -1 when absent; add 1 before using it as a position elsewhere
// here.
int text_find(const char* needle, const char* haystack) {
  const char* at = std::strstr(haystack, needle);
  return at ? static_cast<int>(at - haystack) : -1;
}

int text_find_nocase(const char* needle, const char* haystack) {
  size_t n = std::strlen(needle);
  for (const char* h = haystack;; ++h) {
    size_t i = 0;
    while (i < n && h[i] != '\0' &&
           std::tolower(static_cast<unsigned char>(h[i])) == std::tolower(static_cast<unsigned char>(needle[i])))
      ++i;
    // Tested before the end of the haystack, so an empty needle matches at 0 even in an empty
    // string.
    if (i == n) return static_cast<int>(h - haystack);
    if (*h == '\0') return -1;
  }
}

void text_mid(char* destination, const char* source, int position, int count) {
  int len = static_cast<int>(std::strlen(source));
  if (position < 1) position = 1;
  int n = 0;
  if (position <= len && count > 0) {
    n = len - (position - 1);
    if (n > count) n = count;
    std::memmove(destination, source + position - 1, n);
  }
  destination[n] = '\0';
}

// The size counts the terminator: size 5 keeps at most four characters.
void text_copy_max(char* destination, const char* source, int size) {
  if (size <= 0) return;
  size_t n = strnlen(source, size - 1);
  std::memmove(destination, source, n);
  destination[n] = '\0';
}

void text_strip_leading(char* text) {
  size_t skip = std::strspn(text, " ");
  if (skip) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
}

void text_trim(char* text) {
  text_strip_leading(text);
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n] = '\0';
}

// Longer text is cut to width; the buffer needs width + 1 bytes.
void text_pad(char* text, int width) {
  if (width < 0) return;
  int n = static_cast<int>(strnlen(text, width));
  while (n < width) text[n++] = ' ';
  text[width] = '\0';
}

void text_blank_controls(char* text) {
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p)
    if (*p < 32) *p = ' ';
}

int read_text_line(char* buffer, int size, FILE* file) {
  if (size < 4 || file == nullptr) return -1;
  // At most size - 3 characters are taken, and the rest of a longer line comes back on the next
  // call. An empty line returns 0, end of file -1.
  if (std::fgets(buffer, size - 2, file) == nullptr) return -1;
  int n = static_cast<int>(std::strlen(buffer));
  if (n > 0 && buffer[n - 1] == '\n') buffer[--n] = '\0';
  return n;
}

int32_t normalize_baud(int32_t value) { return validate_baud(value, settings.baud_default); }
