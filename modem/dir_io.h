// Small file helpers of the directory and the log: the Linux path of a
// DOS-style name, and creating a file only its owner can read.
#pragma once
#include <string>

// host_path() when the platform has it; otherwise "\" becomes "/" and a
// drive letter is dropped.
std::string dir_host_path(const char* dos_path, bool existing);
// Creates (truncating) a file with mode 0600 for reading and writing;
// the descriptor, or -1.
int dir_create_private(const std::string& path);
