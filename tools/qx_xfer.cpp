// qx_xfer: runs one built-in transfer without the user interface, so the
// protocols can be tested and measured against real peers.
//
//   qx_xfer send PROTOCOL FILE...     send the files
//   qx_xfer recv PROTOCOL TARGET      receive into TARGET (a file for the
//                                     single-file protocols, a directory
//                                     for the batch ones)
//
// PROTOCOL is a code letter (A Telink, B 1k Telink, D Xmodem, E WXmodem,
// F Ymodem, G Ymodem batch, H Zmodem (qx's own), I SEAlink, K MEGAlink)
// or a name (xmodem, xmodem-sum, wxmodem, ymodem, ybatch, telink,
// telink1k, zmodem, sealink, megalink).  The line is COM1's: the device named by QX_COM1, opened
// through the serial driver.  Options:
//   --line DEV    use DEV instead of $QX_COM1
//   --direct      open the device with plain termios instead of the driver
//   --stdio       the line is standard input and output
//   --overwrite   replace files that already exist
// Exit status 0 when every file went through, 1 otherwise.
//
//   qx_xfer ext-send CODE FILE        run the external sender (C Kermit,
//   qx_xfer ext-recv CODE DIR         H Zmodem, L Ymodem-G) as the
//                                     program does, receiving into DIR
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/settings.h"
#include "modem/builtin_modem.h"
#include "serial/serial.h"
#include "transfer/fdline.h"
#include "transfer/transfer.h"

namespace {

struct Name {
  const char* name;
  char code;
  bool checksum;
};
constexpr Name names[] = {{"telink", 'A', false},  {"telink1k", 'B', false}, {"xmodem", 'D', false},
                          {"xmodem-sum", 'D', true}, {"wxmodem", 'E', false},  {"ymodem", 'F', false},
                          {"ybatch", 'G', false},  {"sealink", 'I', false},  {"megalink", 'K', false},
                          {"zmodem", 'H', false}};

// No window and no questions: the only event answered is the one --overwrite asks for.
bool allow_overwrite(void*, const char*) { return true; }

int usage() {
  std::fprintf(stderr, "usage: qx_xfer send|recv PROTOCOL FILE... [--line DEV] [--direct] [--stdio] [--overwrite]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The shipped ZMTX/ZMRX run the binary that started them with these.
  if (is_zmodem_command(argc, argv)) return zmodem_command(argc, argv);
  if (argc < 4) return usage();
  std::string dir = argv[1];
  std::string proto = argv[2];
  std::vector<std::string> files;
  std::string device = getenv("QX_COM1") ? getenv("QX_COM1") : "";
  bool direct = false, use_stdio = false, overwrite = false;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--line" && i + 1 < argc)
      device = argv[++i];
    else if (a == "--direct")
      direct = true;
    else if (a == "--stdio")
      use_stdio = true;
    else if (a == "--overwrite")
      overwrite = true;
    else
      files.push_back(a);
  }
  char code = 0;
  bool checksum = false;
  for (const auto& n : names)
    if (proto == n.name || (proto.size() == 1 && (proto[0] & ~0x20) == n.code)) {
      code = n.code;
      checksum = n.checksum && proto.size() > 1;
    }
  bool external = dir == "ext-send" || dir == "ext-recv";
  if (external && proto.size() == 1) {
    code = char(proto[0] & ~0x20);
    const ProtocolRow* row = protocol_row(code);
    if (!row || row->kind != ProtocolKind::external) code = 0;
  }
  if (!code || files.empty() || (dir != "send" && dir != "recv" && !external)) return usage();

  settings.xmodem_buffers = 64;
  std::snprintf(settings.dma_option.data(), settings.dma_option.size(), "FAST");
  TransferSession x;
  x.setup = transfer_setup_from_settings();
  x.setup.receive_with_checksum = checksum;
  x.unattended = true;
  if (overwrite) x.events.ask_overwrite = allow_overwrite;
  FdLine fd_line;

  bool via_driver = false;
  if (use_stdio) {
    x.io = transfer_io_fd(fd_line, 0, 1);
  } else {
    if (device.empty()) {
      std::fprintf(stderr, "qx_xfer: no line: set QX_COM1 or give --line\n");
      return 2;
    }
    if (!direct) {
      setenv("QX_COM1", device.c_str(), 1);
      settings.com_port = 1;
      serial_set_builtin_line(&line_modem_ops);  // --line modem, as in qx
      serial_rings_allocate();
      if (serial_open() == 0 && serial_port.line_ok) {
        via_driver = true;
        serial_port.port_speed = serial_port.connect_speed = 115200;
        x.io = transfer_io_serial();
      } else {
        std::fprintf(stderr, "qx_xfer: serial driver unavailable (%s); using the device directly\n",
                     serial_port.line_error.c_str());
      }
    }
    if (!via_driver) {
      int fd = fd_line_open_device(device.c_str());
      if (fd < 0) {
        std::perror(device.c_str());
        return 2;
      }
      x.io = transfer_io_fd(fd_line, fd, fd);
    }
  }
  if (!via_driver) serial_port.connect_speed = x.io.connect_speed = 115200;

  if (external) {
    const ProtocolRow* row = protocol_row(code);
    bool receiving = dir == "ext-recv";
    if (receiving && ::chdir(files[0].c_str()) != 0) {
      std::perror(files[0].c_str());
      return 2;
    }
    std::string name = receiving ? "*.*" : files[0];
    ExternalCommand command = external_command(code, receiving, name.c_str());
    std::fprintf(stderr, "qx_xfer: running");
    for (const std::string& a : command.args) {
      std::fputs(" [", stderr);
      for (unsigned char c : a) {
        if (c < 0x20 || c == 0x7F) std::fprintf(stderr, "\\%03o", c); else std::fputc(c, stderr);
      }
      std::fputs("]", stderr);
    }
    std::fprintf(stderr, "\n");
    run_external(x, command, receiving ? row->label_rx : row->label_tx, name.c_str(), receiving);
    if (via_driver) serial_close();
    return x.failed ? 1 : 0;
  }
  options_set(x.options, code);
  if (dir == "send") {
    int64_t total = 0;
    for (const auto& f : files) {
      size_t cut = f.find_last_of('/');
      std::string d = cut == std::string::npos ? "" : f.substr(0, cut + 1);
      std::string n = cut == std::string::npos ? f : f.substr(cut + 1);
      x.send_list.push_back(SendItem{n, 0, true});
      if (x.send_dir.empty()) x.send_dir = d;
      (void)total;
    }
    if (code == 'H')
      zmodem_send_files(x);
    else
      send_files(x);
  } else if (code == 'H') {
    zmodem_receive_files(x, files[0]);
  } else {
    std::string target = files[0];
    if (x.options.batch && !target.empty() && target.back() != '/') target += '/';
    receive_files(x, target.c_str());
  }
  x.io.wait_output_empty(x.io.user);
  std::fprintf(stderr, "qx_xfer: %s %s: %s, %d file(s), %d error(s), %lld bytes in %llu ms\n", dir.c_str(),
               proto.c_str(), x.failed ? "failed" : "ok", x.report.files_ok, x.report.errors,
               static_cast<long long>(x.report.bytes), static_cast<unsigned long long>(x.report.elapsed_ms));
  if (via_driver) serial_close();
  return x.failed ? 1 : 0;
}
