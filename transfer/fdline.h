// A transfer line over plain descriptors (see fdline.cpp).
#pragma once
#include "transfer/transfer.h"

TransferIo transfer_io_fd(int in_fd, int out_fd);
// Opens a device (a pseudo-terminal) in raw mode; -1 on failure.
int fd_line_open_device(const char* path);
