// Placeholder definitions: replaced by the real implementation.
#include "platform/files.h"

std::string host_path(std::string_view dos_path, bool existing) { return {}; }
