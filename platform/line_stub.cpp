// Placeholder definitions: replaced by the real implementation.
#include "platform/line.h"

// Each table here holds null for every operation, and the kind lookup returns null too.
extern const HostLineOps line_device_ops;
const HostLineOps line_device_ops{};
extern const HostLineOps line_fake_ops;
const HostLineOps line_fake_ops{};
// line.h lacks this declaration; without it the const table would have internal linkage.
extern const HostLineOps line_modem_ops;
const HostLineOps line_modem_ops{};
const HostLineOps* line_kind_for(const std::string& spec) { return {}; }
std::string line_spec_for_com(int com) { return {}; }
