/*
 * Turns DOS-style names into Linux paths and creates files private to their owner.
 */
#include "modem/dir_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

std::string dir_host_path(const char* dos_path, bool existing) {
  std::string path = host_path(dos_path, existing);
  if (!path.empty() || dos_path[0] == 0) return path;
  std::string_view in(dos_path);
  if (in.size() >= 2 && in[1] == ':') in.remove_prefix(2);
  for (char c : in) path += c == '\\' ? '/' : c;
  return path;
}

int dir_create_private(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // open() applies its mode only to a new file; this covers one that already existed.
  if (fd >= 0) fchmod(fd, 0600);
  return fd;
}
