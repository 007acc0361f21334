// The script's waits: text from the line with the automatic replies
// (WAIT, WHEN), a received line (GETLN), a time of day (AWAIT), a pause
// (TWAIT) and waking the remote (AUTOBAUD).  Every wait polls the line,
// serves the keyboard through script_wait_key and measures its time by
// the session's clock; with nothing to do it hands the time to io.idle,
// which the program spends in its platform wait.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "script/script.h"
#include "serial/serial.h"
#include "tui/console.h"

namespace {

// Holds a script up until something arrives, a time comes or the script is cancelled. The loops
// share one pattern: test s.cancel, take a byte or idle briefly, then serve the keyboard, so a
// cancel set in one pass ends the wait in the next. script_await and script_autobaud take their
// pauses from script_twait. WHEN only fills the session's trigger slots; script_wait is what
// compares them with the incoming text and sends the replies.
constexpr int WAIT_DEFAULT_SECONDS = 40;
// Slack and drop belong together: a buffer one over its limit loses 10 and keeps the text's length
// plus 31, so neither the awaited text nor a WHEN text of 31 characters is cut while it is
// arriving.
constexpr int WAIT_SLACK = 40;        // the buffer holds the text and this much
constexpr int WAIT_DROP = 10;         // dropped from its front when it is full
constexpr int IDLE_MS = 20;           // longest pause while nothing comes
constexpr int GETLN_MS = 20000;
constexpr int GETLN_MAX = 78;

// Without a clock the time stays 0, so a wait that depends on elapsed time does not run out.
uint64_t now(ScriptSession& s) { return s.io.now_ms ? s.io.now_ms(s.io.user) : 0; }
void idle(ScriptSession& s, int ms) {
  if (s.io.idle) s.io.idle(s.io.user, ms);
}
int poll(ScriptSession& s) { return s.io.poll ? s.io.poll(s.io.user) : -1; }
void show(ScriptSession& s, uint8_t c) {
  if (s.screen && s.io.show) s.io.show(s.io.user, c);
}
void send(ScriptSession& s, const std::string& text) {
  if (s.io.send && !text.empty()) s.io.send(s.io.user, text.c_str());
}

// An empty text matches any buffer, so a WAIT without a text ends at the first byte received.
bool ends_with_nocase(const std::string& buffer, const std::string& text) {
  if (text.size() > buffer.size()) return false;
  return same_text(std::string_view(buffer).substr(buffer.size() - text.size()), text);
}

}  // namespace

// ---------------------------------------------------------------- WHEN

void script_when(ScriptSession& s, const ScriptTokens& t) {
  std::string text = t[1].substr(0, WHEN_TEXT_MAX);
  // THEN is optional: the reply is the token after it, or the one straight after the text.
  const std::string& reply_token = same_text(t[2], "THEN") ? t[3] : t[2];
  std::string reply = reply_token.substr(0, WHEN_TEXT_MAX);
  std::replace(reply.begin(), reply.end(), '|', '\r');
  // An active trigger with the same text is replaced first, then an inactive slot is taken, and
  // only when all six are active does when_next choose, moving round the slots in turn. An empty
  // reply marks a slot inactive, so repeating a known text without a reply switches its trigger
  // off.
  int slot = -1;
  for (int i = 0; i < WHEN_SLOTS && slot < 0; ++i)
    if (!s.when[size_t(i)].reply.empty() && same_text(s.when[size_t(i)].text, text)) slot = i;
  for (int i = 0; i < WHEN_SLOTS && slot < 0; ++i)
    if (s.when[size_t(i)].reply.empty()) slot = i;
  if (slot < 0) {
    slot = s.when_next;
    s.when_next = (s.when_next + 1) % WHEN_SLOTS;
  }
  s.when[size_t(slot)] = WhenTrigger{text, reply};
}

// ---------------------------------------------------------------- WAIT

bool script_wait(ScriptSession& s, const ScriptTokens& t) {
  int seconds = WAIT_DEFAULT_SECONDS;
  int at = 1;
  // For WAIT 10 FOR login the number sets 10 seconds and moves to token 2, then FOR moves to token
  // 3. A negative number keeps the default time.
  if (const int n = leading_number(t[1]); n != 0) {
    seconds = n < 0 ? WAIT_DEFAULT_SECONDS : n;
    at = 2;
  }
  for (int i = 1; i <= 4; ++i) {
    if (same_text(t[i], "FOR")) {
      at = i + 1;
      break;
    }
  }
  const std::string& text = t[at];
  const size_t limit = text.size() + WAIT_SLACK;
  std::string buffer;
  buffer.reserve(limit + 1);
  uint64_t quiet_since = now(s);
  const uint64_t timeout_ms = uint64_t(seconds) * 1000;
  for (;;) {
    if (s.cancel) return false;
    const int c = poll(s);
    if (c >= 0) {
      show(s, uint8_t(c));
      // Matching uses seven bits, so a byte 0xC1 compares as A, while the display above gets all
      // eight.
      buffer.push_back(char(c & 0x7F));
      if (buffer.size() > limit) buffer.erase(0, WAIT_DROP);
      // The timeout measures silence, not the whole wait: each byte starts it again.
      quiet_since = now(s);
      // Judged before the triggers run, since they cut their text off the buffer and would hide an
      // awaited text that is also a WHEN text.
      const bool seen = ends_with_nocase(buffer, text);
      for (const WhenTrigger& w : s.when) {
        if (w.reply.empty() || !ends_with_nocase(buffer, w.text)) continue;
        send(s, w.reply);
        // Removes the matched text so that later bytes cannot make it count again; the remaining
        // triggers in this pass see the shortened buffer.
        buffer.resize(buffer.size() - w.text.size());
      }
      if (seen) {
        s.fail = 0;
        return true;
      }
    } else {
      const uint64_t quiet = now(s) - quiet_since;
      if (quiet >= timeout_ms) break;
      idle(s, int(std::min<uint64_t>(IDLE_MS, timeout_ms - quiet)));
    }
    script_wait_key(s);
  }
  console_printf("\nERROR: Timeout waiting for {%s}\n\n", text.c_str());
  // A timeout still returns true: the script goes on and can test FAIL. Only a cancel returns
  // false.
  s.fail = 1;
  return true;
}

// ---------------------------------------------------------------- GETLN

bool script_getln(ScriptSession& s, const ScriptTokens& t) {
  // Accepts V5 or 5. The V is put back because variable_index skips the first character unseen; a
  // missing token gives V0.
  std::string& variable = s.variables[size_t(variable_index(std::string(1, 'V') + (t[1][0] == 'V' || t[1][0] == 'v' ? t[1].substr(1) : t[1])))];
  variable.clear();
  std::string line;
  const uint64_t start = now(s);
  // A control key left from an earlier wait would otherwise end this one at once.
  s.control_key = false;
  // The 20 seconds run from the start and are not extended by arriving bytes. On a timeout or
  // control key the part received so far is stored.
  while (now(s) - start < GETLN_MS) {
    if (s.cancel || s.control_key) break;
    const int c = poll(s);
    if (c >= 0) {
      show(s, uint8_t(c));
      const char ch = char(c & 0x7F);
      if (line.empty() && ch < '!') continue;  // what ends the previous line, and blanks before the text
      if (ch == '\r' || ch == '\n') break;
      line.push_back(ch);
      if (int(line.size()) >= GETLN_MAX) break;
    } else {
      idle(s, IDLE_MS);
    }
    script_wait_key(s);
  }
  variable_assign(variable, line);
  return !s.cancel;
}

// ---------------------------------------------------------------- AWAIT

int await_seconds(const char* text) {
  int parts[3] = {0, 0, 0};
  int k = 0;
  bool any = false;
  for (const char* p = text; *p && k < 3; ++p) {
    if (*p >= '0' && *p <= '9') {
      parts[k] = std::min(parts[k] * 10 + (*p - '0'), 100000);
      any = true;
    } else if (*p == ':' || *p == ',' || *p == '.') {
      if (any) ++k;
      any = false;
    }
  }
  const int seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  return seconds % 86400;  // hour 24 is midnight, as the clock writes it
}

bool await_reached(int now_seconds, int target) {
  // Adding a day keeps the difference positive across midnight: target 86398 and now 1 give
  // -86397, then 3, which is reached. The margin allows for looks that miss the exact second.
  const int since = ((now_seconds - target) % 86400 + 86400) % 86400;
  return since <= 5;
}

bool script_await(ScriptSession& s, const ScriptTokens& t) {
  const int target = await_seconds(t[1].c_str());
  char text[16];
  time_text(text);
  console_printf("\nWaiting for: %s\nCurrent time: %s\n", t[1].c_str(), text);
  for (;;) {
    time_text(text);
    const int row = console_where_y();
    if (row > 1) {
      // Column 15 follows the 14 characters of the label on the line above; the cursor then
      // returns to its row.
      console_goto(15, row - 1);
      console_puts(text);
      console_goto(1, row);
    }
    if (await_reached(await_seconds(text), target)) return true;
    if (!script_twait(s, 250)) return false;
  }
}

bool script_twait(ScriptSession& s, int ms) {
  const uint64_t start = now(s);
  for (;;) {
    if (s.cancel) return false;
    const uint64_t gone = now(s) - start;
    // Zero or a negative ms ends here, so the subtraction below cannot wrap.
    if (gone >= uint64_t(std::max(ms, 0))) return true;
    idle(s, int(std::min<uint64_t>(IDLE_MS, uint64_t(ms) - gone)));
    script_wait_key(s);
  }
}

// ---------------------------------------------------------------- AUTOBAUD

bool script_autobaud(ScriptSession& s, bool blank) {
  if (!script_twait(s, 1000)) return false;
  // Drops bytes already waiting, so that old input is not taken for an answer.
  if (s.io.flush_input) s.io.flush_input(s.io.user);
  // Fifteen tries of 250 ms take up to 3.75 seconds after the first pause. False means either no
  // answer or a cancel, which s.cancel tells apart.
  for (int i = 0; i < 15; ++i) {
    send(s, blank ? " " : "\r");
    const uint64_t start = now(s);
    while (now(s) - start < 250) {
      if (s.cancel) return false;
      const int c = poll(s);
      if (c >= 0) {
        show(s, uint8_t(c));
        return true;
      }
      idle(s, 10);
      script_wait_key(s);
    }
  }
  return false;
}
