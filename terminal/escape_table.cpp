// The escape-sequence tables: what each character does inside a sequence,
// in the VT-100 and in the ANSI dialect.
#include <string_view>

#include "terminal/escape.h"

namespace {

// Turns short rows of characters into 256-entry tables, so that one array access with a byte gives
// its operation in either dialect. The rows are expanded by build, and a separate table of flags
// marks a fixed set of characters. All of it is worked out from constants, and static_asserts
// check sample entries during compilation.
struct EscRow {
  std::string_view chars;
  EscOp op;
};

constexpr EscRow vt100_rows[] = {
    {"()[{", EscOp::introducer}, {"0", EscOp::zero},          {"A", EscOp::up},
    {"B", EscOp::down},          {"C", EscOp::right},         {"D", EscOp::left},
    {"E", EscOp::next_line},     {"H", EscOp::cup_or_tab_set}, {"f", EscOp::cup},
    {"I", EscOp::reverse_index}, {"M", EscOp::ri_or_delete},  {"J", EscOp::erase_display},
    {"K", EscOp::erase_line},    {"L", EscOp::insert_lines},  {"P", EscOp::delete_chars},
    {"7", EscOp::save7},         {"8", EscOp::restore8},      {"s", EscOp::save},
    {"u", EscOp::restore},       {"<R\\q", EscOp::ignore},    {"=", EscOp::keypad_app},
    {">", EscOp::keypad_normal}, {"b", EscOp::ack},           {"c", EscOp::device_attr},
    {"Z", EscOp::identify},      {"g", EscOp::tab_clear},     {"h", EscOp::set_mode},
    {"l", EscOp::reset_mode},    {"i", EscOp::media_copy},    {"m", EscOp::sgr},
    {"n", EscOp::report},        {"r", EscOp::region},
};

constexpr EscRow ansi_rows[] = {
    {"\n ", EscOp::skip},      {"\r", EscOp::music_cr},    {"\x0e", EscOp::music_so},
    {"A", EscOp::up},          {"B", EscOp::down},         {"C", EscOp::right},
    {"D", EscOp::left},        {"Hf", EscOp::cup},         {"J", EscOp::erase_display},
    {"Kk", EscOp::erase_line}, {"[{", EscOp::introducer},  {"b", EscOp::ack},
    {"m", EscOp::sgr},         {"n", EscOp::report},       {"s", EscOp::save},
    {"u", EscOp::restore},
};

template <size_t N>
constexpr std::array<EscOp, 256> build(const EscRow (&rows)[N]) {
  std::array<EscOp, 256> ops{};
  // Characters that no row names stay at collect; '5' does in both dialects, while '0', '7' and
  // '8' have VT-100 operations of their own.
  ops.fill(EscOp::collect);
  for (const EscRow& row : rows)
    for (char ch : row.chars) ops[static_cast<uint8_t>(ch)] = row.op;
  return ops;
}

constexpr std::array<bool, 256> build_keeps_open() {
  std::array<bool, 256> keep{};
  // Apart from '?', these are characters play_music reads; digits are not among them.
  for (char ch : std::string_view("ABCDEFGLMNOP#+-.<>?ST")) keep[static_cast<uint8_t>(ch)] = true;
  return keep;
}

}  // namespace

// The static_asserts need constexpr objects, as a merely const std::array cannot be read in a
// constant expression.
constexpr std::array<EscOp, 256> esc_ops_vt100_c = build(vt100_rows);
constexpr std::array<EscOp, 256> esc_ops_ansi_c = build(ansi_rows);
const std::array<EscOp, 256> esc_ops_vt100 = esc_ops_vt100_c;
const std::array<EscOp, 256> esc_ops_ansi = esc_ops_ansi_c;
const std::array<bool, 256> esc_keeps_open = build_keeps_open();

// 96 ` 97 a ... 126 ~
const std::array<uint8_t, 31> line_drawing_glyphs = {
    0x04, 0xB1, 'b',  'c',  'd',  'e',  'f',  0xF1, 'h',  'i',  0xD9,
    0xBF, 0xDA, 0xC0, 0xC5, 0xC4, 0xC4, 0xC4, 0xC4, 0xC4, 0xC3, 0xB4,
    0xC1, 0xC2, 0xB3, 0xF3, 0xF2, 0xE3, 0xD8, 0x9C, 0xFA,
};

static_assert(esc_ops_vt100_c['['] == EscOp::introducer);
static_assert(esc_ops_ansi_c['k'] == EscOp::erase_line);
static_assert(esc_ops_vt100_c['x'] == EscOp::collect);
