// Placeholder definition: replaced by the built-in modem.
#include "platform/line.h"

extern const HostLineOps line_modem_ops;
