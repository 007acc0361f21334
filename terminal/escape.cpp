// The escape interpreter: collects a sequence after ESC and carries out
// its final character by the dialect's table (escape_table.cpp).
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/extras.h"
#include "core/settings.h"
#include "core/spine.h"
#include "log/log.h"
#include "terminal/escape.h"
#include "terminal/music.h"
#include "terminal/terminal.h"
#include "tui/console.h"

namespace {

TerminalState& t = terminal_state;

constexpr int16_t PARAM_LIMIT = 32767;  // numbers saturate here

void end_sequence() { t.in_escape = 0; }

void clear_sequence() {
  t.seq_len = 0;
  t.seq_text[0] = 0;
  t.introducer = ' ';
  t.param_count = 1;
  t.params[0] = 0;
}

void append_text(char ch) {
  if (t.seq_len < TERM_SEQ_MAX) {
    t.seq_text[t.seq_len++] = ch;
    t.seq_text[t.seq_len] = 0;
  }
}

int param(int i) { return i < t.param_count && i < TERM_PARAMS_MAX ? t.params[i] : 0; }
int count_param() { return t.params[0] == 0 ? 1 : t.params[0]; }
bool text_is(const char* s) { return std::strcmp(t.seq_text.data(), s) == 0; }

// The sequence is not one the dialect knows: it is shown as text, then
// its parameters are taken as a graphic rendition.
void give_up() {
  end_sequence();
  char text[TERM_SEQ_MAX + 2];
  int n = 0;
  if (t.introducer != ' ') text[n++] = t.introducer;
  std::memcpy(text + n, t.seq_text.data(), t.seq_len);
  n += t.seq_len;
  // The text may start a new sequence of its own, so the parameters are
  // kept aside for the rendition that follows it.
  std::array<int16_t, TERM_PARAMS_MAX> params = t.params;
  int count = t.param_count;
  for (int i = 0; i < n; ++i) terminal_feed(static_cast<uint8_t>(text[i]));
  sgr_apply(params.data(), count);
}

void collect(uint8_t c) {
  char ch = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  append_text(ch);
  uint8_t u = static_cast<uint8_t>(ch);
  if (u >= '0' && u <= '9') {
    if (t.param_count > TERM_PARAMS_MAX) return;  // beyond the 50 kept
    int16_t& p = t.params[t.param_count - 1];
    int v = p * 10 + (u - '0');
    p = static_cast<int16_t>(v > PARAM_LIMIT ? PARAM_LIMIT : v);
  } else if (u == ';' || u == ',') {
    if (t.param_count < TERM_PARAMS_MAX) t.params[t.param_count] = 0;
    if (t.param_count <= TERM_PARAMS_MAX) ++t.param_count;
  } else if (!esc_keeps_open[u]) {
    give_up();
  }
}

void send_device_attributes() { term_reply("\033[?6c"); }


void acknowledge() {
  term_reply("\x06", false);
  call_state.skip_next_end = 1;
}

void set_mode(bool on) {
  switch (t.params[0]) {
    case 1:
      if (!on) t.cursor_keys_app = 0;
      else if (t.keypad_app) t.cursor_keys_app = 1;
      break;
    case 4:
      if (t.seq_text[0] == '4') t.insert_mode = on;
      break;
    case 6:
      t.origin_mode = on;
      term_position(1, 1);
      break;
    case 7: t.auto_wrap_on = on; break;
    case 20: t.newline_mode = on; break;
    default: break;
  }
}

// The print-screen service: the whole screen as text, a line at a time,
// then a form feed.
void print_screen() {
  const TerminalObserver& o = t.observer;
  if (o.print_screen) {
    o.print_screen(o.user);
  } else if (o.printed) {
    for (int row = 1; row <= SCREEN_ROWS; ++row) {
      for (int col = 1; col <= SCREEN_COLS; ++col) o.printed(video_at(col, row).ch, o.user);
      o.printed('\r', o.user);
      o.printed('\n', o.user);
    }
  }
  if (o.printed) o.printed('\f', o.user);
}

// Media copy prints, or turns the printer log on and off, for the remote
// side only when the user allows it (REMOTE_PRINT, which may be set for a
// single directory entry).  Otherwise the sequence is consumed and changes
// nothing: the text goes on showing and the user's own printer log stays as
// the user left it.
void media_copy() {
  if (!extra_flag(Extra::RemotePrint)) {
    // ESC [ 4 i still ends what an ESC [ 5 i of the remote side started
    // while it was allowed (an earlier call, an entry that allows it): the
    // screen comes back and that printing ends.
    if (text_is("4") && !t.screen_output_on) {
      t.screen_output_on = 1;
      t.printer_log_on = 0;
      term_status_changed();
    }
    return;
  }
  bool changed = true;
  if (text_is("?5")) {
    t.printer_log_on = 1;
  } else if (text_is("?4")) {
    t.printer_log_on = 0;
  } else if (text_is("5")) {
    t.screen_output_on = 0;
    t.printer_log_on = 1;
  } else if (text_is("4")) {
    t.screen_output_on = 1;
    t.printer_log_on = 0;
  } else {
    changed = false;
  }
  if (changed) term_status_changed();
  if (t.params[0] == 0) print_screen();
}

void play_collected(bool end) {
  append_text(' ');
  play_music(t.seq_text.data());
  if (end) {
    end_sequence();
  } else {
    clear_sequence();
  }
}

// The ANSI dialect takes A, B, C, D, b, n and s as commands only after
// "[" or "{" and before anything but digits, so note letters pass.
bool ansi_command_allowed(uint8_t c) {
  switch (c) {
    case 'A': case 'B': case 'C': case 'D': case 'b': case 'n': case 's':
      return (t.introducer == '[' || t.introducer == '{') &&
             (t.seq_len == 0 || std::isdigit(static_cast<uint8_t>(t.seq_text[0])));
    default: return true;
  }
}

void run(EscOp op, uint8_t c) {
  const char intro = t.introducer;
  switch (op) {
    case EscOp::collect: collect(c); return;
    case EscOp::skip: return;
    case EscOp::introducer: t.introducer = static_cast<char>(c); return;
    case EscOp::zero:
      if (intro == '(' || intro == ')') {
        t.g_sets[intro == '(' ? 0 : 1] = 1;
        break;
      }
      collect(c);
      return;
    case EscOp::up:
    case EscOp::down:
      if (settings.vt100_on && (intro == '(' || intro == ')')) {
        t.g_sets[intro == '(' ? 0 : 1] = 0;
      } else {
        term_move(0, op == EscOp::up ? -count_param() : count_param());
      }
      break;
    case EscOp::right: term_move(count_param(), 0); break;
    case EscOp::left:
      if (settings.vt100_on && intro == ' ') {
        terminal_newline(0);
      } else {
        term_move(-count_param(), 0);
      }
      break;
    case EscOp::next_line:
      end_sequence();
      terminal_feed('\n');
      return;
    case EscOp::cup_or_tab_set:
      if (intro == '[') {
        term_position(param(0), t.param_count < 2 ? 1 : param(1));
      } else {
        int col = term_cursor().col;
        if (col >= 1 && col <= 80) t.tab_stops[col] = 1;
      }
      break;
    case EscOp::cup: term_position(param(0), t.param_count < 2 ? 1 : param(1)); break;
    case EscOp::reverse_index: term_reverse_index(); break;
    case EscOp::ri_or_delete:
      if (intro == ' ') {
        term_reverse_index();
      } else {
        term_delete_lines(count_param());
      }
      break;
    case EscOp::erase_display: term_erase_display(t.params[0]); break;
    case EscOp::erase_line: term_erase_line(t.params[0]); break;
    case EscOp::insert_lines: term_insert_lines(count_param()); break;
    case EscOp::delete_chars: term_delete_chars(count_param()); break;
    case EscOp::save7:
    case EscOp::restore8:
      if (intro != ' ') {
        collect(c);
        return;
      }
      if (op == EscOp::save7) term_save_cursor();
      else term_restore_cursor();
      break;
    case EscOp::save: term_save_cursor(); break;
    case EscOp::restore: term_restore_cursor(); break;
    case EscOp::ignore: break;
    case EscOp::keypad_app: t.keypad_app = 1; break;
    case EscOp::keypad_normal: t.keypad_app = t.cursor_keys_app = 0; break;
    case EscOp::ack:
      if (intro != '{') {
        collect(c);
        return;
      }
      acknowledge();
      break;
    case EscOp::device_attr:
      if (intro == '[') {
        if (t.params[0] == 0) send_device_attributes();
      } else {
        end_sequence();
        terminal_reset();
        term_clear_screen();
        return;
      }
      break;
    case EscOp::identify: send_device_attributes(); break;
    case EscOp::tab_clear:
      if (t.params[0] != 0) {
        for (int col = 1; col <= 80; ++col) t.tab_stops[col] = 0;
      } else {
        int col = term_cursor().col;
        if (col >= 1 && col <= 80) t.tab_stops[col] = 0;
      }
      break;
    case EscOp::set_mode: set_mode(true); break;
    case EscOp::reset_mode: set_mode(false); break;
    case EscOp::media_copy: media_copy(); break;
    case EscOp::sgr: sgr_apply(t.params.data(), t.param_count); break;
    case EscOp::report: term_send_position_report(); break;
    case EscOp::region:
      term_set_region(param(0), param(1), t.param_count >= 2);
      break;
    case EscOp::music_cr: play_collected(false); return;
    case EscOp::music_so: play_collected(true); return;
  }
  end_sequence();
}

}  // namespace

// The cursor position report (ESC [ row ; col R), the row counted from the
// top of the origin area in origin mode.
void term_send_position_report() {
  TermPos at = term_cursor();
  int row = at.row;
  if (terminal_state.origin_mode) row = at.row - term_origin_area().top + 1;
  char reply[24];
  std::snprintf(reply, sizeof reply, "\033[%i;%iR", row, at.col);
  term_reply(reply);
}

void escape_begin() {
  t.wrap_pending = 0;
  clear_sequence();
  t.bbs = BbsParser{};
  t.in_escape = 1;
}

void escape_char(uint8_t c) {
  if (!settings.vt100_on && ansi_mode() == AnsiMode::bbs) {
    escape_bbs_char(c);
    return;
  }
  if (t.seq_len >= TERM_SEQ_MAX) {
    end_sequence();
    return;
  }
  if (settings.vt100_on) {
    run(esc_ops_vt100[c], c);
  } else {
    run(ansi_command_allowed(c) ? esc_ops_ansi[c] : EscOp::collect, c);
  }
}
