// The host line behind a COM port: what the UART model's pins and data
// register are connected to.  One table of operations per kind of line
// (a termios device, the built-in telnet modem, the test fake); the UART
// model only ever talks to a line through this table.
#pragma once
#include <cstdint>
#include <string>

// Modem status bits, as the 8250's modem status register has them.
constexpr uint8_t LINE_CTS = 0x10;
constexpr uint8_t LINE_DSR = 0x20;
constexpr uint8_t LINE_RI = 0x40;
constexpr uint8_t LINE_DCD = 0x80;

struct LineParams {
  uint32_t speed = 1200;  // bits per second
  int data_bits = 8;      // 5..8
  int parity = 0;         // 0 none, 1 even, 2 odd (mark is done by the driver)
  int stop_bits = 1;      // 1 or 2
};

struct HostLine;

struct HostLineOps {
  const char* kind;
  // Opens the line named by `spec`; 0 on success, else `error` says why.
  int (*open)(HostLine& line, const std::string& spec, std::string& error);
  void (*close)(HostLine& line);
  // Never blocks.  Returns bytes read, 0 when none are waiting.
  int (*read)(HostLine& line, uint8_t* buf, int max);
  // Never blocks.  Returns bytes accepted (maybe fewer than n).
  int (*write)(HostLine& line, const uint8_t* buf, int n);
  void (*set_params)(HostLine& line, const LineParams& params);
  void (*set_control)(HostLine& line, bool dtr, bool rts);
  uint8_t (*status)(HostLine& line);  // LINE_* bits
  void (*set_break)(HostLine& line, bool on);
  // A descriptor that becomes readable when the line has something for
  // us (data, a status change), or -1.
  int (*wait_fd)(HostLine& line);
  // Time-driven work (the modem's timers); may be null.
  void (*tick)(HostLine& line);
  // Milliseconds until the line wants its service again though nothing
  // shows on its descriptor (a timer of its own, a status that only a
  // look can tell), or -1 for never; null means never.
  int (*wake_ms)(HostLine& line) = nullptr;
  // Whether commands to the far end need their pacing and the fixed waits
  // after them: a real modem does; a line that answers within the call
  // that gave it the command (the built-in modem) does not, and the
  // program goes on as soon as the answer is in.  Null means paced.
  bool (*paced)(HostLine& line) = nullptr;
  // The speed the line really runs at, read back after set_params: a
  // device may take a speed it cannot run and stay at its old one.  0 when
  // it cannot tell; null means the speed set is the speed in force.
  uint32_t (*speed_in_force)(HostLine& line) = nullptr;
  // Whether the line holds up the far end by itself while the UART does
  // not read from it: the built-in modem then stops reading its socket,
  // and TCP holds the host.  The driver sends such a line none of its own
  // XOFF and XON, which would reach the host as typed ^S and ^Q.  Null
  // means it does not (a serial device: the XOFF is the only way).
  bool (*holds_far_end)(HostLine& line) = nullptr;
};

struct HostLine {
  const HostLineOps* ops = nullptr;
  void* impl = nullptr;  // owned by the ops
  std::string spec;      // what it was opened with, for messages
  bool open = false;
};

// The kinds of line the platform has.
extern const HostLineOps line_device_ops;  // platform/line_device.cpp
extern const HostLineOps line_fake_ops;    // platform/line_fake.cpp

// Chooses the kind from the line's name: "modem" or empty -> `builtin`,
// the built-in modem's line that the program hands in (null when there is
// none), "fake" -> the test fake, anything else -> a device path.
const HostLineOps* line_kind_for(const std::string& spec, const HostLineOps* builtin);

// The name of COMn's line: $QX_COMn, else "modem".
std::string line_spec_for_com(int com);
