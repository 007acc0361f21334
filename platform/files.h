// DOS paths on Linux: "\" and "/" both separate, a drive letter and colon
// mean nothing and are dropped, and an existing file is found without
// regard to case (a new file gets the name as the program formed it).
#pragma once
#include <string>
#include <string_view>

// The Linux path for a DOS-style path.  When `existing` is set, each
// component that does not exist as written is matched case-insensitively
// against the directory's entries.
std::string host_path(std::string_view dos_path, bool existing = true);
