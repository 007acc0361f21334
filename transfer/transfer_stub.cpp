// Placeholder definitions: replaced by the real implementation.
#include "transfer/transfer.h"

void receive_command() {}
void transmit_command() {}
void transmit_ascii_file(const char* name) {}
