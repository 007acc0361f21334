// The built-in Hayes modem: the host line `modem`, whose operations the
// program hands the serial line (serial_set_builtin_line).  It takes AT
// commands on the line's write side and answers with result codes on its
// read side; ATD dials a host over the line kind its prefix names
// (modem/line_kind.h: telnet, or plain TCP), ATA answers a caller on a
// local TCP port.  All network work is non-blocking and driven by the
// line's read, write, status and tick ops.
#pragma once
#include "modem/modem_calls.h"  // the S registers, the name lookup
#include "modem/phonebook.h"    // dial targets and the phone book
#include "platform/line.h"

extern const HostLineOps line_modem_ops;
