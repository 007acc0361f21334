// A transfer line over plain descriptors (see fdline.cpp).
#pragma once
#include <cstdint>
#include <vector>

#include "transfer/transfer.h"

// One descriptor line's buffers; the line's TransferIo points at it, so it
// lives as long as the session that uses it.
struct FdLine {
  int in = -1, out = -1;
  std::vector<uint8_t> rx = std::vector<uint8_t>(65536);
  int rpos = 0, rlen = 0;
  bool dry = false;
  bool hup = false;
  std::vector<uint8_t> tx;
  size_t tpos = 0;
};

TransferIo transfer_io_fd(FdLine& line, int in_fd, int out_fd);
// Opens a device (a pseudo-terminal) in raw mode; -1 on failure.
int fd_line_open_device(const char* path);
