// Placeholder definitions: replaced by the real implementation.
#include "platform/host.h"

// Does nothing: each call returns at once with zero or false, so the terminal reads as inactive
// and platform_wait never sleeps.
int host_terminal_open() { return {}; }
void host_terminal_restore() {}
bool host_terminal_active() { return {}; }
int host_terminal_cols() { return {}; }
int host_terminal_rows() { return {}; }
void platform_wait(int ms) {}
bool host_termination_requested() { return {}; }
void host_request_termination() {}
