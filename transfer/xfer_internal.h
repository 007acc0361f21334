// What the sender, the receiver and the front end share inside transfer/.
#pragma once
#include <string>

#include "core/spine.h"
#include "log/log.h"
#include "transfer/transfer.h"

extern std::string protocol_tag;  // six letters, for the log line
// The "DMA option" says SLOW: the disk and the line must not be busy at once.
bool slow_disk();
// Sets the line to 8 data bits without parity for a transfer (true) and
// back to what it was (false).
void line_8n1(bool on);
