// The printer (PRN): bytes go out as they are (code page 437, the
// program's own CR LF and form feeds), to a print command or a file.
// QX_PRINTER chooses:
//   unset or empty   the command "lpr"
//   "none"           no printer (the terminal's printer hooks stay null)
//   "file:PATH"      appended to PATH (a relative PATH is taken from the
//                    current directory when the printer is chosen); the
//                    tests' printer
//   anything else    a command run with "sh -c", fed on its standard input
// A command is started with the first byte of a print job and ends the
// job at each form feed (closing its input, so that a spooler prints the
// page) and at printer_close().  A printer that cannot take the bytes (a
// command that does not run or stops reading, a file that cannot be
// opened) is "not ready": what is printed is dropped quietly until the
// next job, and qx never stops on it nor waits for it longer than a few
// seconds at a job's end.
#pragma once
#include <cstddef>
#include <cstdint>

// Chooses the printer (nullptr: from QX_PRINTER, as above).  Closes the
// one chosen before.  Nothing is opened or started until the first byte.
void printer_open(const char* choice);
// printer_open(nullptr): the printer QX_PRINTER chooses.
void printer_install();
// False when "none" is chosen: there is no printer to attach.
bool printer_chosen();
// Ends the print job (writes what is pending, closes the command's input
// or the file) and waits a few seconds at most for the commands started
// to finish.  The printer chosen stays chosen: the next byte begins a new
// job.
void printer_close();

void printer_put(uint8_t c);
void printer_write(const char* data, size_t n);
// The print-screen service: rows 1-25 of the screen as lines of text
// (trailing blanks cut, a NUL cell printed as a blank), each followed by
// CR LF.  The form feed after it is the caller's, as the terminal's media
// copy writes it.
void printer_print_screen();

// False for "none", and while the printer is not ready (the job so far
// failed, or the last one did: its command could not run or exited with
// 126 or 127, the shell's "cannot run" and "not found").
bool printer_ready();
