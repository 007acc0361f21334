// What the spine calls in the terminal session (status line, command
// keys, typing path).  Until those are linked in, the weak definitions in
// session_links.cpp stand in: keys typed go straight to the line and
// received bytes straight to the display.
#pragma once

void status_draw_base();
void status_redraw();
void read_command_key(char* key);
void drain_line_input();
void typing_path(const char* key);
void split_typing_path(const char* key);
void split_screen_setup();
