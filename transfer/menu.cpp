// placeholder until the front end is written
#include "transfer/transfer.h"
char dialled_protocol = 0;
void receive_command() {}
void transmit_command() {}
void transmit_ascii_file(const char*) {}
