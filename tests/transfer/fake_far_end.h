// A far end held by the test: bytes queued for the program (each from a
// moment on), a record of what the program sent, and a clock that runs
// only while the program waits.  `far_session` is the session on it.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "transfer/transfer.h"

struct FarEnd {
  std::deque<std::pair<uint8_t, uint64_t>> incoming;  // byte, available from
  std::string sent;
  uint64_t now = 1000000;
  int carrier = 1;
  int key = 0;
};
extern FarEnd far_end;
// The session the tests run on the far end: the screen's events, the
// settings read afresh, unattended.
extern TransferSession far_session;
TransferIo far_end_io();      // the far end as a line
void far_end_install();       // a fresh far end and a fresh far_session on it
void far_end_read_in_runs();  // far_session.io.read takes every byte ready at once
void far_end_push(const std::string& bytes, uint64_t after_ms = 0);
