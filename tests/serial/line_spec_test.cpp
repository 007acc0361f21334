// Which line a COM port is attached to: the environment's QX_COMn, else
// the device kept in QXEXTRA.CNF, else the built-in modem.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/extras.h"
#include "serial/serial.h"

namespace {

TEST(SerialLineSpec, EnvironmentThenKeptDeviceThenModem) {
  struct Case {
    int com;
    const char* env;  // null: unset
    const char* kept; // the QXEXTRA.CNF text
    const char* spec;
  };
  const Case cases[] = {
      {1, nullptr, "", "modem"},
      {1, nullptr, "COM1_DEVICE=/dev/ttyUSB0\r\n", "/dev/ttyUSB0"},
      {1, "/dev/ttyS1", "COM1_DEVICE=/dev/ttyUSB0\r\n", "/dev/ttyS1"},
      {1, "", "COM1_DEVICE=/dev/ttyUSB0\r\n", "/dev/ttyUSB0"},
      {1, nullptr, "COM1_DEVICE=  /dev/ttyACM0  \r\n", "/dev/ttyACM0"},
      {1, nullptr, "COM1_DEVICE=modem\r\n", "modem"},
      {2, nullptr, "COM1_DEVICE=/dev/ttyUSB0\r\n", "modem"},
      {4, nullptr, "COM4_DEVICE=/dev/ttyUSB3\r\n", "/dev/ttyUSB3"},
  };
  for (const Case& c : cases) {
    std::string var = "QX_COM" + std::to_string(c.com);
    if (c.env)
      setenv(var.c_str(), c.env, 1);
    else
      unsetenv(var.c_str());
    extras_reset();
    extras_parse_text(c.kept);
    EXPECT_EQ(serial_line_spec(c.com), c.spec) << c.com << " " << (c.env ? c.env : "(unset)") << " " << c.kept;
    unsetenv(var.c_str());
  }
  extras_reset();
}

}  // namespace
