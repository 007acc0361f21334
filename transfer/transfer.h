// File transfer: the entry points the command keys reach.
#pragma once

void receive_command();   // Alt-R, and PgDn outside VT-100 emulation
void transmit_command();  // Alt-T, and PgUp outside VT-100 emulation
void transmit_ascii_file(const char* name);  // Alt-A (empty name: ask)
