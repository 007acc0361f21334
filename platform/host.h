// The host side of the program: taking over the terminal the program runs
// in, giving it back on every way out, and the one place the program
// sleeps.  platform_wait() blocks until `ms` pass or the keyboard or a
// line has something, servicing both; it is the only real sleep.
#pragma once
#include <cstddef>
#include <cstdint>

// Takes the host terminal over (raw mode, alternate screen, hidden cursor)
// and installs the handlers that restore it on signals and crashes.
// Returns 0, or -1 when standard input or output is not a terminal (then
// the program runs headless: no renderer output, no keyboard).  Around a
// child program: restore, run it, open again (the screen is redrawn).
int host_terminal_open();
// Puts back the settings found, shows the cursor, resets the colours and
// leaves the alternate screen; also run at exit and on crash signals.
void host_terminal_restore();  // safe to call more than once
bool host_terminal_active();
// Around a child program.  Giving back is restoring, as at exit.  Waiting
// for a key writes `prompt` on the normal screen and waits for one key in
// raw mode, so that a command's output can be read before the screen
// comes back.  Taking back makes the program's process group the
// terminal's foreground again (an interactive shell may have moved it),
// throws away whatever was typed and not read, half-read sequences
// included, and takes the terminal with the settings of the first open;
// the next frame redraws everything.  Each does nothing when the program
// runs headless.
void host_terminal_give_back();
void host_terminal_wait_key(const char* prompt);
void host_terminal_take_back();
// The host terminal's size; 0 when unknown.
int host_terminal_cols();
int host_terminal_rows();
// True once after the terminal was taken over and after each change of its
// size (noticed through SIGWINCH): the renderer then redraws everything.
bool host_terminal_take_redraw();
// The renderer changed the cursor's shape: restoring resets it to the
// terminal's default (CSI 0 SP q).
void host_terminal_shape_changed();
// Writes all of `n` bytes to the host terminal (nothing when inactive).
void host_terminal_write(const char* bytes, size_t n);

// Waits up to `ms` milliseconds (0: just look), returning early when the
// keyboard or a line has something.  Runs the renderer, the keyboard
// decoder and interrupts_service().  With the fake clock it advances the
// clock by `ms` and runs the hook instead of sleeping.
void platform_wait(int ms);
// Looks at the keyboard without waiting (typed bytes go to the decoder,
// a lone ESC times out) and draws a frame when one is due.  kbd_available()
// calls it, so a program busy with the line still sees keys and a live
// screen between waits.
void host_poll_input();

// Set by SIGTERM, SIGHUP and SIGINT: the program should shut down in
// order (a second signal before it has done so restores the terminal and
// exits).
bool host_termination_requested();
void host_request_termination();
