// DOS paths on Linux: "\" and "/" both separate, a drive letter and colon
// mean nothing and are dropped, and an existing file is found without
// regard to case (a new file gets the name as the program formed it).
// The parts reach these through the file layer, dos/dosfile.h.
#pragma once
#include <string>
#include <string_view>

// The Linux path for a DOS-style path.  When `existing` is set, each
// component that does not exist as written is matched case-insensitively
// against the directory's entries.
std::string host_path(std::string_view dos_path, bool existing = true);
// The path as written, only with "\" read as "/": the transfers' paths,
// which are matched against nothing.
std::string host_path_as_written(std::string_view path);
// `name` in the directory `dir` (as written; "" is the current one).
std::string host_path_join(std::string_view dir, std::string_view name);
