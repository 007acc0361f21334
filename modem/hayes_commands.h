// The built-in modem's AT command interpreter.
#pragma once
#include <cstdint>

#include "modem/modem_calls.h"

namespace hayes {

// The settings after ATZ or AT&F (and at power-on).
void factory(Modem& m);
// A byte from the DTE in command mode.
void command_char(Modem& m, uint8_t b);

}  // namespace hayes
