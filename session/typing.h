// The send side of the terminal: what happens to a key typed on the
// terminal screen (translation, transmission, local echo), and the
// split-screen chat mode with its remote and local regions.
#pragma once
#include <cstdint>

// Split-screen regions (rows; row 1 and row 18 carry the frame lines).
constexpr int REMOTE_TOP = 2, REMOTE_BOTTOM = 17;
constexpr int LOCAL_TOP = 19, LOCAL_BOTTOM = 24;
constexpr int SPLIT_LENGTH_COL = 71, SPLIT_FRAME_ROW = 18;

// Forgets a change of the setup's not yet applied.
void typing_reset();

// `secret`: the key is a character of a password (key_secret): it goes
// to the far end as it is, and a local echo shows '*' in its place, so
// that the password reaches neither the screen, capture, the printer nor
// the scrollback.
void typing_path(const char* key, bool secret = false);
void split_typing_path(const char* key, bool secret = false);
void local_echo(uint8_t c, int crlf);
void split_screen_setup();
// After a command key whose setup changed settings (settings_change_pending
// in setup/setup.h): the colours, and the port opened again when its
// settings were among them; the setup's note is taken.
void apply_changed_settings();

// The main loop's split-screen step: the remote region as output area
// with the remote cursor, and the local region with the local cursor
// (saving the remote cursor first).
void split_select_remote();
void split_select_local();
