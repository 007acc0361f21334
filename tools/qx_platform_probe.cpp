// A small program for the end-to-end tests of the host terminal: it takes
// the terminal over, draws a screen, writes DIR/ready (its pid) and then,
// by MODE:
//   exit     waits for 'q', returns from main (the atexit restore)
//   restore  waits for 'q', restores explicitly, exits
//   term     waits for SIGTERM/SIGHUP, then restores and exits
//   deaf     never answers a termination request (a second signal ends it)
//   crash    waits for 'q', then dies of SIGSEGV
//   abort    waits for 'q', then abort()s
//   keys     writes each key word as 4 hex digits to DIR/keys until 'q'
//   scroll   each 's' scrolls rows 1-24 up one and writes "line N" (N from
//            25) at row 24, as received text does; 'q' ends
//   child    on 'c' gives the terminal back, runs `stty -g > DIR/child`
//            as a child program would, takes it over again; 'q' ends
// Usage: qx_platform_probe MODE DIR
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host.h"
#include "platform/keyboard.h"
#include "platform/video.h"

namespace {

void put_text(int col, int row, const char* text, uint8_t attr) {
  for (; *text && col <= SCREEN_COLS; ++text, ++col) video_at(col, row) = {uint8_t(*text), attr};
}

void draw_screen(const char* mode) {
  video_cells.fill(ScreenCell{});
  put_text(1, 1, "qx platform probe", 0x1F);
  put_text(20, 1, mode, 0x0E);
  const uint8_t frame[] = {0xC9, 0xCD, 0xCD, 0xBB, 0};
  put_text(1, 3, reinterpret_cast<const char*>(frame), 0x4F);
  put_text(1, 25, "bottom row", 0x70);
  video_at(80, 25) = {'#', 0x07};
  video_set_cursor(5, 5);
  video_cursor_visible(true);
}

bool wait_key(uint16_t& word) {
  while (!host_termination_requested()) {
    platform_wait(100);
    if (kbd_available()) {
      word = kbd_read();
      return true;
    }
  }
  return false;
}

void wait_for_q() {
  uint16_t word = 0;
  while (wait_key(word) && (word & 0xFF) != 'q') {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: qx_platform_probe MODE DIR\n");
    return 2;
  }
  std::string mode = argv[1], dir = argv[2];
  if (host_terminal_open() != 0) {
    fprintf(stderr, "qx_platform_probe: standard input is not a terminal\n");
    return 1;
  }
  draw_screen(mode.c_str());
  video_render(true);
  if (FILE* f = fopen((dir + "/ready").c_str(), "w")) {
    fprintf(f, "%d\n", int(getpid()));
    fclose(f);
  }
  if (mode == "term") {
    while (!host_termination_requested()) platform_wait(1000);
    host_terminal_restore();
    return 0;
  }
  if (mode == "deaf") {
    for (;;) platform_wait(1000);
  }
  if (mode == "keys") {
    FILE* keys = fopen((dir + "/keys").c_str(), "w");
    uint16_t word = 0;
    while (wait_key(word) && (word & 0xFF) != 'q') {
      fprintf(keys, "%04X\n", word);
      fflush(keys);
      put_text(1, 10, "last key:", 0x07);
      char hex[8];
      snprintf(hex, sizeof hex, "%04X", word);
      put_text(11, 10, hex, 0x0A);
    }
    fclose(keys);
    return 0;
  }
  if (mode == "scroll") {
    for (int row = 4; row <= 24; ++row) put_text(1, row, ("line " + std::to_string(row)).c_str(), 0x07);
    uint16_t word = 0;
    int next = 25;
    while (wait_key(word) && (word & 0xFF) != 'q') {
      if ((word & 0xFF) != 's') continue;
      for (int row = 1; row < 24; ++row)
        for (int col = 1; col <= SCREEN_COLS; ++col) video_at(col, row) = video_at(col, row + 1);
      for (int col = 1; col <= SCREEN_COLS; ++col) video_at(col, 24) = ScreenCell{};
      put_text(1, 24, ("line " + std::to_string(next++)).c_str(), 0x07);
    }
    return 0;
  }
  if (mode == "child") {
    uint16_t word = 0;
    while (wait_key(word) && (word & 0xFF) != 'q') {
      if ((word & 0xFF) != 'c') continue;
      host_terminal_restore();
      std::string cmd = "stty -g > " + dir + "/child";
      if (system(cmd.c_str()) != 0) return 1;
      host_terminal_open();
      put_text(1, 12, "back from the child", 0x07);
    }
    return 0;
  }
  wait_for_q();
  if (mode == "restore") {
    host_terminal_restore();
    _exit(0);
  }
  if (mode == "crash") {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  if (mode == "abort") abort();
  return 0;
}
