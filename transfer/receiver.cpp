// The Xmodem-family receiver: Xmodem (checksum or CRC), WXmodem, Ymodem,
// Ymodem batch, Telink with its Modem7 name exchange, 1k Telink, SEAlink
// and MEGAlink.  Counts are 64-bit, so files of any size go through.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "dos/dosfile.h"
#include "serial/serial.h"
#include "transfer/xfer_internal.h"
#include "tui/console.h"
#include "tui/editor.h"

namespace {

constexpr int64_t NO_SIZE = int64_t(1) << 62;

struct RecvState {
  Packet packet;
  int64_t last_good_block = 0, wanted_block = 1;
  int received_block = 0;
  int expected_length = 133;
  int64_t blocks_received = 0;
  bool skip_ahead = false;
  int skip_count = 0;
  int ack_count = 0;
  int64_t bytes_remaining = NO_SIZE;
  int64_t size = -1;
  std::vector<uint8_t> disk;
  int records_buffered = 0;
  int mx = 64;
  uint32_t file_time = 0;
  uint8_t start_char = 'C';
  FileHandle file;
  uint64_t start_ms = 0;
  bool first_header = true;
  int write_error = 0;  // errno of the first failed write or close; nothing is written after it
};

RecvState* rs = nullptr;

enum class Header { name, end, fail, retry };

void show_status(bool force = false) {
  if (!transfer_status_due(force)) return;
  char elapsed[16];
  elapsed_text_ms(transfer_io.now_ms() - rs->start_ms, elapsed);
  transfer_window_line(6, 6, "%5lld      %3d       %3d      %3d  %s", static_cast<long long>(rs->blocks_received),
                       int(transfer_errors), int(rs->wanted_block & 0xFF), rs->received_block, elapsed);
  console_goto(1, 7);  // the messages go on below the table
}

void show_size(int64_t size) {
  if (size < 0 || size >= 4096000) return;
  int64_t speed = serial_port.connect_speed > 0 ? serial_port.connect_speed : 1200;
  int64_t seconds = size * 1000 / (speed * 84);
  int64_t blocks = size ? (size - 1) / 128 + 1 : 0;
  transfer_window_line(2, 12, "%lld Blocks. %3lld.%02lld Transfer Time.", static_cast<long long>(blocks),
                       static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

void send_escaped(uint8_t b, std::vector<uint8_t>& out) {
  if (transfer_options.megalink && transfer_options.escape[b]) {
    out.push_back(DLE);
    out.push_back(b ^ 0x40);
  } else {
    out.push_back(b);
  }
}

void send_response(uint8_t ch, int64_t block) {
  transfer_io.reset_output();
  if (slow_disk()) xfer_delay_ms(1000);
  if (!transfer_options.windowed) {
    if (ch == NAK) xfer_wait_quiet(50);
    transfer_io.send_byte(ch);
    return;
  }
  if (ch == NAK) {
    rs->skip_ahead = true;
    rs->skip_count = 0;
  } else {
    rs->skip_ahead = false;
  }
  if (transfer_options.megalink && ch != NAK) {
    ++rs->ack_count;
    if (!nak_recovery && rs->ack_count < 32000) return;
  }
  rs->ack_count = 0;
  std::vector<uint8_t> out{ch};
  if (transfer_options.ack_numbered) {
    send_escaped(uint8_t(block), out);
    send_escaped(uint8_t(255 - uint8_t(block)), out);
  } else {
    out.push_back(uint8_t(block & 3));
  }
  transfer_io.send_bytes(out.data(), int(out.size()));
  if (ch == NAK) {
    xfer_drain_and_flush();
    if (transfer_options.megalink) xfer_wait_quiet(12);
    nak_recovery = 1;
  }
}

// A write or the close failed: the transfer ends as failed, and what was
// stored so far stays under its name.
void disk_error(int error) {
  rs->write_error = error ? error : EIO;
  clear_line_at(1, 12);
  show_cannot(file_disk_full(rs->write_error) ? "write to disk: the disk is full" : "write to disk");
  if (!transfer_unattended) alarm_until_key(0);
  carrier_ok = 0;
}

void flush_disk(int extra_bytes) {
  int bytes = rs->records_buffered * 128 + extra_bytes;
  if (bytes <= 0) return;
  if (slow_disk() && transfer_options.windowed) {
    transfer_io.wait_output_empty();
    if (!transfer_options.sealink) transfer_io.send_byte(uint8_t(settings.xoff_char ? settings.xoff_char : XOFF));
    xfer_wait_quiet(100);
  }
  if (!rs->write_error && !rs->file.write(rs->disk.data(), bytes)) disk_error(errno);
  if (slow_disk() && transfer_options.windowed && !transfer_options.sealink)
    transfer_io.send_byte(uint8_t(settings.xon_char ? settings.xon_char : XON));
  rs->records_buffered = 0;
}

void store_block(int records, const Packet& p) {
  for (int r = 0; r < records; ++r) {
    if (rs->bytes_remaining <= 0) break;  // the sender's padding
    std::memcpy(rs->disk.data() + rs->records_buffered * 128, p.bytes.data() + 3 + r * 128, 128);
    if (rs->bytes_remaining > 128) {
      if (rs->bytes_remaining != NO_SIZE) rs->bytes_remaining -= 128;
      if (++rs->records_buffered >= rs->mx) flush_disk(0);
    } else {
      int extra = int(rs->bytes_remaining);
      flush_disk(extra);
      rs->file.set_times(rs->file_time);
      rs->bytes_remaining = 0;
    }
  }
  rs->last_good_block = rs->wanted_block;
  rs->blocks_received += records;
}

void error_response(Packet& response) {
  ++transfer_errors;
  ++transfer_report.errors;
  if (!transfer_options.megalink) ++transfer_consecutive_errors;
  response.bytes[0] = NAK;
  if (transfer_consecutive_errors > 9 || transfer_errors > 40) {
    if (!transfer_unattended) alarm_attention(0);
    ask_continue(response);
  }
  send_response(response.bytes[0], rs->wanted_block);
}

void report_error(const char* what) {
  transfer_window_line(2, 8, "%s at block #%lld", what, static_cast<long long>(rs->blocks_received));
  Packet response;
  error_response(response);
}

void acknowledge() {
  transfer_consecutive_errors = 0;
  send_response(ACK, rs->wanted_block);
}

void check_packet() {
  Packet& p = rs->packet;
  rs->wanted_block = rs->last_good_block + 1;
  rs->received_block = p.bytes[1];
  const uint8_t head = p.bytes[0];
  if (uint8_t(p.bytes[2] ^ 0xFF) != p.bytes[1]) return report_error("Complement Error");
  if (head == SYN) {
    rs->wanted_block = 0;
    if (rs->last_good_block != 0 || rs->received_block != 0) return report_error("Block Sequence Error");
    if (p.count < 132 || checksum_of(p.bytes.data() + 3, 128) != p.bytes[131])
      return report_error("Checksum/CRC Error");
    acknowledge();
    HeaderInfo info;
    block0_parse_telink(p.bytes.data() + 3, info);
    rs->size = info.size;
    rs->bytes_remaining = info.size;
    rs->file_time = info.file_time;
    show_size(info.size);
    return;
  }
  if (!check_matches()) return report_error("Checksum/CRC Error");
  const int wanted8 = int(rs->wanted_block & 0xFF);
  if (rs->received_block == int(rs->last_good_block & 0xFF)) {
    if (transfer_options.windowed) return;
    transfer_window_line(2, 8, "Duplicate Block Received");
    acknowledge();
    return;
  }
  if (rs->received_block != wanted8) {
    if (rs->skip_ahead) {
      ++rs->skip_count;
      bool ahead = rs->received_block > wanted8 || (wanted8 > 245 && rs->received_block < 10);
      if (ahead && rs->skip_count < 10) return;
      rs->skip_ahead = false;
    }
    return report_error("Block Sequence Error");
  }
  int records = 0;
  if (head == SOH && p.count == rs->expected_length)
    records = 1;
  else if (head == STX && p.count == 1029)
    records = 8;
  else if (head == EM && p.count == 519)
    records = 4;
  else if (head == SOH || head == STX || head == EM)
    return report_error("Block Length Error");
  else
    return report_error("Start of Header Error");
  acknowledge();
  store_block(records, p);
  if (head != STX) nak_recovery = 0;
}

void mode_line() {
  block_check.mode = CHECK_CRC16;
  rs->expected_length = 133;
  std::string text = " CRC";
  if (transfer_options.megalink) text += "-32";
  if (block_check.initial_value == 0xFFFF) text += "f";
  text += " Mode. ";
  transfer_window_line(1, 10, "%s", text.c_str());
}

void start_receiving(bool single) {
  Packet& p = rs->packet;
  rs->expected_length = 133;
  rs->start_char = 'C';
  block_check.mode = transfer_options.megalink ? CHECK_CRC32 : CHECK_CRC16;
  if (transfer_options.ack_numbered) {
    rs->start_char = NAK;
  } else if (transfer_options.windowed) {
    rs->start_char = 'W';
  } else if (receive_with_checksum && !transfer_options.batch && !transfer_options.one_k) {
    rs->start_char = NAK;
    block_check.mode = CHECK_SUM;
    rs->expected_length = 132;
  }
  for (int attempt = 1; attempt <= 6; ++attempt) {
    if (attempt == 4 || attempt == 6) {
      if (rs->start_char == 'C') {
        rs->start_char = NAK;
        block_check.mode = CHECK_SUM;
        rs->expected_length = 132;
      } else if (rs->start_char == 'W') {
        rs->start_char = 'C';
        transfer_options.windowed = transfer_options.ack_numbered;
      }
    }
    if (transfer_options.ack_numbered) {
      if (attempt > 1) {
        transfer_io.flush_input();
        const uint8_t start[3] = {rs->start_char, 0x01, 0xFE};
        transfer_io.send_bytes(start, 3);
      }
    } else {
      if (attempt == 1) xfer_delay_ms(1000);
      transfer_io.flush_input();
      transfer_io.send_byte(rs->start_char);
    }
    if (single) rs->start_ms = transfer_io.now_ms();
    receive_packet(p, rs->expected_length, 800);
    if (!carrier_ok) {
      p.bytes[0] = CAN;
      p.count = 1;
    }
    uint8_t b = p.bytes[0];
    // EOT too: a sender with an empty file ends it at once.
    if (b == SOH || b == STX || b == ETX || b == SYN || b == CAN || b == EM) return;
    if (b == EOT && p.count <= 90) return;
  }
}

void announce(const std::string& name) {
  Packet& p = rs->packet;
  if (block_check.mode == CHECK_SUM) return;
  uint8_t b = p.bytes[0];
  if (b == SOH || b == STX || b == SYN || b == EM) mode_line();
  if (b == SOH) {
    if (transfer_options.ack_numbered && !transfer_options.megalink) {
      protocol_tag = "SEALNK";
      transfer_window_line(16, 10, "  SEAlink: %s", name.c_str());
    } else if (transfer_options.windowed && !transfer_options.ack_numbered) {
      protocol_tag = "WXMODM";
      transfer_window_line(16, 10, "  WXmodem Protocol.");
    } else if (transfer_options.batch && !transfer_options.ymodem_batch) {
      protocol_tag = "MODEM7";
      transfer_window_line(16, 10, "  Modem7 Mode: %s", name.c_str());
    } else if (transfer_options.ymodem_batch) {
      protocol_tag = "BYMODM";
      transfer_window_line(16, 10, "  Ymodem Batch: %s", name.c_str());
    }
  } else if (b == STX) {
    protocol_tag = transfer_options.batch ? "BYMODM" : "YMODEM";
    if (transfer_options.batch)
      transfer_window_line(16, 10, "  Ymodem Batch: %s", name.c_str());
    else
      transfer_window_line(16, 10, "  Ymodem Protocol.");
  } else if (b == SYN) {
    protocol_tag = transfer_options.one_k ? "1kTLNK" : "TELINK";
    transfer_window_line(16, 10, transfer_options.one_k ? "  1k Telink Mode: %s" : "  Telink Mode: %s", name.c_str());
  } else if (b == EM) {
    protocol_tag = "MEGLNK";
    transfer_window_line(16, 10, "  MegaLink: %s", name.c_str());
    block_check.mode = CHECK_CRC32;
  } else if (b == ETX || b == CAN) {
    carrier_ok = 0;
  }
}

// Receives one file into `path`; 0 when it arrived complete.
int receive_file(const std::string& path, const std::string& name, const HeaderInfo* info) {
  protocol_tag = "XMODEM";
  rs->skip_ahead = false;
  rs->ack_count = 0;
  rs->skip_count = 0;
  transfer_errors = transfer_consecutive_errors = 0;
  if (!transfer_options.ack_numbered) xfer_drain_and_flush();
  if (path_exists(path) && !transfer_ask_overwrite(path.c_str())) {
    console_puts("\n");
    return 1;
  }
  if (!rs->file.create(path)) {
    int err = errno ? errno : 1;
    show_cannot(err == ELOOP ? "create file: the name is a link" : "create file");
    if (!transfer_unattended) strike_any_key();
    return err;
  }
  cursor_hide();
  rs->blocks_received = 0;
  rs->last_good_block = 0;
  rs->wanted_block = 1;
  rs->received_block = 0;
  rs->records_buffered = 0;
  rs->write_error = 0;
  rs->size = info ? info->size : -1;
  rs->bytes_remaining = rs->size >= 0 ? rs->size : NO_SIZE;
  rs->file_time = info ? info->file_time : 0;
  draw_status_table(true);
  if (transfer_options.ack_numbered) {
    const uint8_t ack[3] = {ACK, 0x00, 0xFF};
    transfer_io.send_bytes(ack, 3);
  }
  start_receiving(!transfer_options.batch);
  announce(name);
  Packet& p = rs->packet;
  while (carrier_ok && !(p.count <= 90 && (p.bytes[0] == CAN || p.bytes[0] == EOT))) {
    check_packet();
    while (carrier_ok) {
      show_status();
      receive_packet(p, rs->expected_length, 1000);
      if (!carrier_ok) break;
      if (p.count == 0) {
        transfer_window_line(2, 8, "Timeout error");
        rs->wanted_block = rs->last_good_block + 1;
        Packet response;
        error_response(response);
        continue;
      }
      if (transfer_options.megalink && p.bytes[0] == RS && p.count <= 3) {
        transfer_window_line(2, 8, "Status request received");
        rs->ack_count = 32000;
        send_response(ACK, rs->last_good_block);
        continue;
      }
      break;
    }
  }
  nak_recovery = 0;
  show_status(true);
  xfer_drain_and_flush();
  bool eot = carrier_ok && p.count <= 90 && p.bytes[0] == EOT;
  // The rest of the file reaches the disk, and the disk takes it, before
  // the end is acknowledged: a file that could not be stored whole is not
  // a received file.
  flush_disk(0);
  int64_t size = rs->file.size();
  if (!rs->write_error && !rs->file.finish()) disk_error(errno);
  if (rs->write_error) eot = false;
  if (!carrier_ok) send_cancel();
  console_puts("\n\n");
  int result = 1;
  if (eot) {
    rs->ack_count = 32000;
    if (transfer_options.megalink) {
      const uint8_t acks[3] = {ACK, ACK, ACK};
      xfer_send_string_paced(acks, 3);
    } else {
      send_response(ACK, rs->last_good_block);
    }
    transfer_io.wait_output_empty();
    if (rs->size >= 0 && rs->bytes_remaining > 0) {
      // The sender ended before the size it announced: not a good file.
      console_puts(" File transfer incomplete!\n");
      transfer_clear_row(10);
    } else {
      console_puts(" File transfer complete.\n");
      uint64_t elapsed = transfer_io.now_ms() - rs->start_ms;
      std::string text = protocol_tag + " RX: " + name;
      transfer_statistics(size, elapsed, text.c_str());
      transfer_report.received.push_back(path);
      ++transfer_report.files_ok;
      result = 0;
    }
  } else {
    console_puts(" File transfer canceled!\n");
    transfer_clear_row(10);
  }
  rs->file.close();
  transfer_clear_row(8);
  transfer_clear_row(11);
  transfer_clear_row(12);
  cursor_show();
  return result;
}

Header sealink_header(int attempts, HeaderInfo& info) {
  Packet& p = rs->packet;
  xfer_drain_and_flush();
  block_check.mode = CHECK_CRC16;
  int16_t saved_timeout = transfer_options.interbyte_timeout;
  uint8_t start = 'C';
  for (int attempt = 0; attempt < attempts + 1; ++attempt) {
    rs->start_ms = transfer_io.now_ms();
    transfer_io.flush_input();
    const uint8_t s[3] = {start, 0x01, 0xFE};
    transfer_io.send_bytes(s, 3);
    uint16_t saved_iv = block_check.initial_value;
    block_check.initial_value = 0;
    int n = receive_packet(p, 133, 800);
    block_check.initial_value = saved_iv;
    if (!carrier_ok) return Header::fail;
    if (n > 0) start = NAK;
    uint8_t b = p.bytes[0];
    if (n == 0) continue;
    if (b == SOH) {
      if (p.bytes[1] != 0) {
        transfer_window_line(2, 8, "Block Sequence Error");
      } else if (n == 133 && check_matches() && block0_parse_telink(p.bytes.data() + 3, info)) {
        show_size(info.size);
        block_check.initial_value = info.all_ones && transfer_options.megalink ? 0xFFFF : 0;
        transfer_options.interbyte_timeout = saved_timeout;
        return Header::name;
      } else {
        transfer_window_line(2, 8, "Checksum/CRC Error");
      }
    } else if (b == EOT) {
      if (transfer_options.megalink) {
        const uint8_t acks[3] = {ACK, ACK, ACK};
        xfer_send_string_paced(acks, 3);
      } else {
        const uint8_t ack[3] = {ACK, 0x00, 0xFF};
        transfer_io.send_bytes(ack, 3);
      }
      transfer_io.wait_output_empty();
      transfer_options.interbyte_timeout = saved_timeout;
      return Header::end;
    } else if (n == 2) {
      transfer_options.interbyte_timeout = 200;
      if (attempt >= 1) {
        transfer_io.send_byte(CR);
        transfer_options.interbyte_timeout = saved_timeout;
        return Header::end;
      }
    } else if (b == CAN || b == ETX) {
      break;
    } else {
      transfer_window_line(2, 8, "Start of Header Error");
    }
  }
  transfer_options.interbyte_timeout = saved_timeout;
  return Header::fail;
}

Header ymodem_header(int attempts, HeaderInfo& info) {
  Packet& p = rs->packet;
  block_check.mode = CHECK_CRC16;
  block_check.initial_value = 0;
  uint8_t start = 'C';
  for (int attempt = 0; attempt < attempts; ++attempt) {
    rs->start_ms = transfer_io.now_ms();
    transfer_io.flush_input();
    transfer_io.send_byte(start);
    int n = receive_packet(p, 133, 800);
    if (!carrier_ok) return Header::fail;
    if (n > 0) start = NAK;
    uint8_t b = p.bytes[0];
    if (n == 0) continue;
    if (b == SOH || b == STX) {
      int length = b == SOH ? 133 : 1029;
      if (uint8_t(p.bytes[2] ^ 0xFF) != p.bytes[1] || p.bytes[1] != 0) {
        transfer_window_line(2, 8, "Block Sequence Error");
      } else if (n != length || !check_matches()) {
        transfer_window_line(2, 8, "Checksum/CRC Error");
      } else {
        transfer_io.send_byte(ACK);
        if (!block0_parse_ymodem(p.bytes.data() + 3, length - 5, info)) return Header::end;
        show_size(info.size);
        return Header::name;
      }
    } else if (b == EOT || b == CAN || b == ETX) {
      return rs->first_header ? Header::fail : Header::end;
    } else {
      transfer_window_line(2, 8, "Start of Header Error");
    }
  }
  return Header::fail;
}

Header telink_header(HeaderInfo& info) {
  Packet& p = rs->packet;
  xfer_drain_and_flush();
  unsigned sum = SUB;
  transfer_io.send_byte(NAK);
  std::string name;
  int handled = 0, waits = 0;
  for (;;) {
    receive_packet(p, 1, 800);
    if (!carrier_ok) return Header::fail;
    if (p.count == 0) {
      if (handled) return Header::fail;
      if (++waits >= 10) return Header::fail;
      rs->start_ms = transfer_io.now_ms();
      transfer_io.send_byte(NAK);
      continue;
    }
    uint8_t b = p.bytes[0];
    ++handled;
    if (b == SOH || b == STX || b == SYN || b == CAN) return Header::fail;
    if (b == EOT) {
      transfer_io.send_byte(ACK);
      transfer_io.wait_output_empty();
      return Header::end;
    }
    if (b == ACK) {
      if (handled > 1) {
        info = HeaderInfo{};
        info.name = modem7_unpack(name);
        return info.name.empty() ? Header::fail : Header::name;
      }
    } else if (b == NAK || b == 'u') {
      return Header::retry;
    } else if (b == SUB) {
      transfer_io.send_byte(uint8_t(sum));
    } else {
      transfer_io.send_byte(ACK);
      name += char(b);
      sum += b;
    }
    if (handled >= 21) return Header::fail;
  }
}

Header next_header(HeaderInfo& info) {
  int attempts = rs->first_header ? 8 : 3;
  for (int round = 0; round < attempts; ++round) {
    Header h;
    if (transfer_options.ack_numbered)
      h = sealink_header(attempts, info);
    else if (transfer_options.ymodem_batch)
      h = ymodem_header(attempts, info);
    else
      h = telink_header(info);
    if (h != Header::retry) return h;
  }
  return Header::fail;
}

std::string directory_part(const std::string& spec) {
  size_t cut = spec.find_last_of(":\\/");
  if (cut == std::string::npos || cut + 1 < 2 || cut + 1 > 80) return "";
  return spec.substr(0, cut + 1);
}

}  // namespace

bool ui_ask_overwrite(const char* path) {
  if (transfer_unattended) return false;
  window_open(10, 20, 71, 24, "File EXISTS!");
  console_printf("\n    '%s' already exists.   PRESS KEY! ", path);
  alarm_until_key(0);
  console_puts("\n\n    Continue?  y/n  ");
  char answer = ask_yes_no();
  window_close();
  return answer == 'Y' || answer == 'y';
}

bool (*transfer_ask_overwrite)(const char* path) = ui_ask_overwrite;

void receive_files(const char* spec) {
  RecvState state;
  rs = &state;
  transfer_report = TransferReport{};
  int mx = settings.xmodem_buffers > 0 ? settings.xmodem_buffers : 16;
  state.mx = mx < 64 ? 64 : mx;
  state.disk.resize(size_t(state.mx) * 128 + 128);
  // On the whole screen, below the transfer window.
  full_screen_begin();
  print_markup_at(28, 14, "\x11 [Esc] to exit transfer \x10");
  full_screen_end();
  carrier_ok = 1;
  nak_recovery = 0;
  line_8n1(true);
  std::string s = spec ? spec : "";
  int result = 1;
  if (!transfer_options.batch) {
    std::string dir = directory_part(s);
    std::string name = s.substr(dir.size());
    result = receive_file(host_path_as_written(s), name, nullptr);
  } else {
    std::string dir = directory_part(s);
    HeaderInfo info;
    Header h = next_header(info);
    if (h == Header::end) result = 0;
    while (h == Header::name) {
      state.first_header = false;
      std::string path = host_path_join(dir, info.name);
      result = receive_file(path, info.name, &info);
      if (result != 0) break;
      h = next_header(info);
      if (h != Header::name) result = h == Header::end ? 0 : 1;
    }
  }
  line_8n1(false);
  transfer_failed = int16_t(result);
  cursor_show();
  block_check.initial_value = 0;
  rs = nullptr;
}
