// The Xmodem-family sender: Xmodem (checksum or CRC), WXmodem, Ymodem,
// Ymodem batch, Telink, 1k Telink, SEAlink and MEGAlink.  Blocks are kept
// by their 32-bit number, so files of any size go through; on the line the
// number travels as its low 8 bits as always.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "dos/dosfile.h"
#include "serial/serial.h"
#include "transfer/xfer_internal.h"
#include "tui/console.h"

std::vector<SendItem> send_list;
std::string send_dir;

namespace {

constexpr int RING = 32;

struct Slot {
  Packet packet;
  int64_t number = -1;
};

struct Reader {
  const FileHandle* file = nullptr;
  std::vector<uint8_t> buffer;
  int64_t first = -1;  // first record in the buffer
  int records = 0;
  bool holds(int64_t index) const { return index >= first && index < first + records; }
  void record(int64_t index, uint8_t* out) {
    if (index < first || index >= first + records) {
      int want = int(buffer.size());
      int n = file->read_at(index * 128, buffer.data(), want);
      first = index;
      records = n > 0 ? (n + 127) / 128 : 0;
      if (n > 0 && n % 128) std::memset(buffer.data() + n, SUB, size_t(128 - n % 128));
      if (records == 0) {
        std::memset(out, SUB, 128);
        return;
      }
    }
    std::memcpy(out, buffer.data() + (index - first) * 128, 128);
  }
};

struct SendState {
  std::vector<Slot> ring = std::vector<Slot>(RING);
  Reader reader;
  int64_t block_number = 1;   // next block to send
  int64_t next_record = 0;    // first record of that block
  int64_t acked_through = 0;  // highest block known received
  int64_t blocks_sent = 0, total_blocks = 0;
  int window = 1, response_length = 1;
  int64_t outstanding = 0;
  int64_t reported = 0;       // block named by the last ACK or NAK
  int cancel_count = 0;
  bool end_pending = false;
  Packet response;
  // Slow disk mode: the answer collected before a disk read, used by the
  // next send step instead of waiting.
  Packet stash;
  bool stashed = false;
  uint64_t start_ms = 0;
  int64_t last_shown = 0;
};

SendState* st = nullptr;

bool wxmodem() { return transfer_options.windowed && !transfer_options.ack_numbered; }

void show_status(bool force = false) {
  if (!transfer_status_due(force)) return;
  char elapsed[16];
  elapsed_text_ms(transfer_io.now_ms() - st->start_ms, elapsed);
  char out[20];
  if (st->outstanding > 8)
    std::snprintf(out, sizeof out, "STREAM     ");
  else
    std::snprintf(out, sizeof out, "%4d       ", int(st->outstanding));
  transfer_window_line(6, 6, "%5lld      %3d     %s%3d  %s", static_cast<long long>(st->blocks_sent),
                       int(transfer_errors), out, int(st->last_shown & 0xFF), elapsed);
  console_goto(1, 7);  // the messages go on below the table
}

int block_length_now() { return transfer_options.megalink ? 512 : transfer_options.one_k ? 1024 : 128; }

void collect();

// Slow disk mode, before a read of the disk: the line falls quiet first
// (nothing outstanding while the disk is busy), the answer kept for the
// next send step.
void disk_mode_wait() {
  transfer_io.wait_output_empty();
  modem_buffer_delay();
  int saved_window = st->window;
  st->window = 1;
  st->end_pending = true;
  collect();
  st->stash = st->response;
  st->stashed = true;
  st->window = saved_window;
  st->end_pending = false;
  if (transfer_options.megalink && st->stash.bytes[0] == ACK) st->stashed = false;
}

// Builds block `number` whose data starts at record `record`.  A new
// block (not one rebuilt for a resend) may first wait in slow disk mode.
void build_block(int64_t number, int64_t record, int length, bool fresh = true) {
  if (fresh && slow_disk() && number > 1 && carrier_ok &&
      !(st->reader.holds(record) && st->reader.holds(record + length / 128 - 1)))
    disk_mode_wait();
  Slot& slot = st->ring[size_t(number % RING)];
  Packet& p = slot.packet;
  p.bytes[0] = length == 512 ? EM : length == 1024 ? STX : SOH;
  p.bytes[1] = uint8_t(number);
  p.bytes[2] = uint8_t(255 - uint8_t(number));
  check_reset();
  for (int r = 0; r < length / 128; ++r) {
    uint8_t* data = p.bytes.data() + 3 + r * 128;
    st->reader.record(record + r, data);
    check_update_block(data, 128);
  }
  p.count = int16_t(3 + length);
  check_append(p.bytes.data() + p.count);
  p.count = int16_t(p.count + check_length());
  slot.number = number;
}

// The packet of block `number`, rebuilt from the file when its ring slot
// already holds a later block.
Packet& block_packet(int64_t number) {
  Slot& slot = st->ring[size_t(number % RING)];
  if (slot.number != number) {
    int length = transfer_options.megalink ? 512 : int(slot.packet.count) - 3 - check_length();
    if (length != 128 && length != 512 && length != 1024) length = block_length_now();
    build_block(number, (number - 1) * (length / 128), length, false);
  }
  return slot.packet;
}

void send_packet_bytes(const Packet& p) {
  ++st->outstanding;
  st->last_shown = p.bytes[1];
  const bool escaping = (transfer_options.windowed != 0) != (transfer_options.sealink != 0);
  uint8_t out[2 * PACKET_MAX + 8];
  int n = 0;
  if (escaping) {
    if (!transfer_options.megalink) out[n++] = SYN;
    bool armed = false;
    for (int i = 0; i < p.count; ++i) {
      uint8_t b = p.bytes[size_t(i)];
      bool esc = transfer_options.escape[b];
      if (b == '@' && transfer_options.escape['@']) {
        out[n++] = b;
        armed = true;
        continue;
      }
      if (b == CR && transfer_options.escape[CR] && !armed) esc = false;
      if (esc) {
        out[n++] = DLE;
        out[n++] = b ^ 0x40;
      } else {
        out[n++] = b;
      }
      armed = false;
    }
  } else {
    std::memcpy(out, p.bytes.data(), size_t(p.count));
    n = p.count;
  }
  // When the block fits into the transmit ring as it stands, it goes in
  // at once and leaves for the line in one piece; the check follows it.
  // Otherwise (a slow line whose ring is still busy with the previous
  // block) the first byte goes, then the rest in 51-byte pieces with a
  // check after each, so that Esc and a lost carrier are seen while the
  // ring drains.
  int room = TX_RING_SIZE - 1 - transfer_io.tx_pending();
  if (n <= room) {
    transfer_io.send_bytes(out, n);
    transfer_check();
    return;
  }
  transfer_io.send_bytes(out, 1);
  transfer_check();
  for (int i = 1; i < n && carrier_ok; i += 51) {
    transfer_io.send_bytes(out + i, n - i < 51 ? n - i : 51);
    transfer_check();
  }
}

void purge() {
  transfer_io.reset_output();
  transfer_io.flush_input();
}

// The full block number a response names.
int64_t resolve(uint8_t b, bool nak) {
  int64_t bn = st->block_number;
  if (transfer_options.ack_numbered) {
    int64_t top = nak ? bn : bn - 1;
    return top - ((top - b) & 0xFF);
  }
  if (wxmodem()) {
    // Two bits name one of the (at most four) blocks after the last one
    // acknowledged: the acknowledgements come in order, so counting from
    // there is unambiguous, where counting back from the newest block
    // would take a late acknowledgement for a later block.
    int64_t base = st->acked_through + 1;
    int64_t n = base + ((int64_t(b) - base) & 3);
    return nak || n <= bn - 1 ? n : st->acked_through;
  }
  return bn - 1;
}

void read_response() {
  Packet& r = st->response;
  for (;;) {
    r.bytes[1] = r.bytes[2] = 0xFF;
    bool decided = false;
    for (int t = 0; t < 10; ++t) {
      receive_packet(r, st->response_length, 1000);
      if (!carrier_ok) {
        r.bytes[0] = CAN;
        return;
      }
      if (r.bytes[0] == CAN) return;
      if (r.bytes[0] == ACK || r.bytes[0] == NAK) {
        decided = true;
        break;
      }
      purge();
    }
    if (!transfer_options.windowed) break;
    bool valid = decided;
    if (valid && transfer_options.ack_numbered) valid = r.bytes[2] == uint8_t(255 - r.bytes[1]);
    if (valid && wxmodem()) valid = r.bytes[1] <= 3;
    if (valid) break;
    purge();
  }
  bool nak = r.bytes[0] == NAK;
  if (r.bytes[0] != ACK && !nak) return;
  st->reported = transfer_options.windowed ? resolve(r.bytes[1], nak) : st->block_number - 1;
  if (r.bytes[0] == ACK) {
    // Cumulative: one outstanding block fewer for each block newly
    // acknowledged, down to none.
    int64_t newly = transfer_options.windowed ? st->reported - st->acked_through : st->outstanding;
    if (st->reported > st->acked_through) st->acked_through = st->reported;
    if (!transfer_options.megalink || st->reported == st->block_number - 1) {
      if (newly > 0) st->outstanding = newly >= st->outstanding ? 0 : st->outstanding - newly;
    }
  } else {
    transfer_io.reset_output();
    if (transfer_options.windowed)
      transfer_window_line(2, 8, "Error at block #%lld, packet #%d", static_cast<long long>(st->blocks_sent),
                           int(st->reported & 0xFF));
    else
      transfer_window_line(2, 8, "Error at block #%lld", static_cast<long long>(st->blocks_sent));
  }
}

void status_request() {
  for (int i = 0; i < 4 && carrier_ok; ++i) {
    transfer_window_line(2, 8, "Sending request for status.");
    transfer_io.flush_input();
    transfer_io.send_byte(RS);
    transfer_io.wait_output_empty();
    uint64_t limit = flag_on(settings.fixed_dte) ? 20000 : 10000;
    uint64_t start = transfer_io.now_ms();
    while (!transfer_io.bytes_waiting() && transfer_io.now_ms() - start < limit && carrier_ok) {
      transfer_io.idle(20);
      transfer_check();
    }
    if (transfer_io.bytes_waiting()) {
      read_response();
      uint8_t b = st->response.bytes[0];
      transfer_io.flush_input();
      if (b == ACK && st->reported < st->block_number - 1) {
        // The receiver has not got everything: send it again from there.
        st->response.bytes[0] = NAK;
        st->reported = st->reported + 1;
        return;
      }
      if (b == ACK || b == NAK || b == CAN) return;
    }
    transfer_check();
  }
  st->response.bytes[0] = carrier_ok ? 0 : CAN;
}

void collect() {
  request_status_redraw();
  if (!transfer_options.windowed) {
    transfer_io.wait_output_empty();
    read_response();
    return;
  }
  if (st->window == 1) {
    transfer_io.wait_output_empty();
    modem_buffer_delay();
  }
  st->response.bytes[0] = ACK;
  if (transfer_io.bytes_waiting()) {
    read_response();
    if (st->response.bytes[0] != ACK) return;
  }
  for (;;) {
    if (st->outstanding < st->window && !transfer_io.bytes_waiting()) return;
    if (st->outstanding == 0) {
      transfer_io.flush_input();
      return;
    }
    if (transfer_options.megalink && st->end_pending) {
      status_request();
      return;
    }
    read_response();
    if (transfer_options.megalink || st->response.bytes[0] != ACK) return;
  }
}

// After a block went: the answer a disk-mode wait collected, else the
// acknowledgements as they come.
void collect_or_unstash() {
  if (st->stashed) {
    st->response = st->stash;
    st->stashed = false;
    return;
  }
  collect();
}

void count_error() {
  ++transfer_errors;
  ++transfer_report.errors;
  if (!transfer_options.megalink) ++transfer_consecutive_errors;
}

bool too_many_errors() { return transfer_consecutive_errors > 9 || transfer_errors > 40; }

void retransmit() {
  int saved_window = st->window;
  bool saved_end = st->end_pending;
  st->end_pending = false;
  // MEGAlink after its last block: the blocks after the first resent one
  // stream again, and the status request then confirms the end (the
  // receiver acknowledges nothing on its own, so waiting for each block's
  // acknowledgement would cost a time-out per block).
  const bool mega_end = transfer_options.megalink && st->blocks_sent >= st->total_blocks;
  if (mega_end) saved_window = 32000;
  for (;;) {
    count_error();
    show_status();
    if (too_many_errors()) {
      if (!transfer_unattended) alarm_attention(0);
      ask_continue(st->response);
    } else {
      transfer_check();
    }
    if (!carrier_ok) break;
    st->outstanding = 0;
    int64_t n = st->reported;
    if (n < st->acked_through + 1 && !wxmodem()) n = st->acked_through + 1;
    if (n < 0) n = 0;
    xfer_wait_quiet(150);
    st->window = 1;
    st->response.bytes[0] = ACK;
    if (std::getenv("QX_XFER_TRACE"))
      std::fprintf(stderr, "resend from %lld (reported %lld, next %lld, acked %lld)\n", (long long)n,
                   (long long)st->reported, (long long)st->block_number, (long long)st->acked_through);
    if (n < st->block_number) {
      for (;;) {
        transfer_io.flush_input();
        send_packet_bytes(block_packet(n));
        show_status();
        collect();
        st->window = saved_window;
        ++n;
        if (n >= st->block_number || st->response.bytes[0] != ACK || !carrier_ok) break;
      }
    }
    if (st->response.bytes[0] == NAK && transfer_options.windowed) continue;
    break;
  }
  st->window = saved_window;
  if (mega_end) {
    st->window = 1;
    st->end_pending = true;
    if (carrier_ok && st->response.bytes[0] == ACK) collect();
    return;
  }
  if (carrier_ok && st->response.bytes[0] == ACK && st->outstanding >= st->window) {
    st->end_pending = saved_end;
    if (st->end_pending) collect();
  }
}

// Sends the next new block.
void send_next_block() {
  int length = block_length_now();
  int64_t number = st->block_number;
  if (st->ring[size_t(number % RING)].number != number) build_block(number, st->next_record, length);
  Packet& p = st->ring[size_t(number % RING)].packet;
  length = int(p.count) - 3 - check_length();
  transfer_io.flush_input();
  send_packet_bytes(p);
  show_status();
  ++st->block_number;
  st->next_record += length / 128;
  st->blocks_sent += length / 128;
  if (st->blocks_sent >= st->total_blocks) {
    st->window = 1;
    if (transfer_options.megalink) st->end_pending = true;
  } else if (!transfer_options.windowed) {
    build_block(st->block_number, st->next_record, block_length_now());
  }
}

bool wait_start_char(Packet& r) {
  for (int i = 0; i < 3; ++i) {
    receive_packet(r, st->response_length, 3500);
    if (!carrier_ok) r.bytes[0] = CAN;
    uint8_t b = r.bytes[0];
    if (r.count == 0 || b == 'C' || b == NAK || b == CAN) return r.count != 0;
  }
  return false;
}

void mode_line() {
  block_check.mode = CHECK_CRC16;
  std::string text = " CRC";
  if (transfer_options.megalink) text += "-32";
  if (block_check.initial_value == 0xFFFF) text += "f";
  text += " Mode. ";
  transfer_window_line(1, 10, "%s", text.c_str());
}

// Block 0 and its acknowledgement; true when the receiver took it.
bool send_header(const std::string& name, int64_t size, int64_t mtime) {
  Slot& slot = st->ring[0];
  Packet& p = slot.packet;
  const bool telink = !transfer_options.ymodem_batch && !transfer_options.ack_numbered;
  p.bytes[0] = telink ? SYN : SOH;
  p.bytes[1] = 0;
  p.bytes[2] = 0xFF;
  if (transfer_options.ymodem_batch)
    block0_build_ymodem(p.bytes.data() + 3, 128, name.c_str(), uint64_t(size), mtime);
  else
    block0_build_telink(p.bytes.data() + 3, name.c_str(), uint32_t(size), dos_time_from_unix(mtime), false);
  // The receiver may already have asked (it answers the last EOT with its
  // next start character at once), so what is waiting is kept.
  transfer_io.wait_output_empty();
  Packet& r = st->response;
  wait_start_char(r);
  block_check.initial_value = 0;
  if (transfer_options.megalink && r.count >= 3 && r.bytes[1] == 0x01 && r.bytes[2] == 0xFE) p.bytes[3 + 24] = 1;
  if (r.bytes[0] == CAN) return false;
  if (r.bytes[0] == 'C') mode_line();
  uint16_t saved_mode = block_check.mode;
  block_check.mode = telink ? CHECK_SUM : CHECK_CRC16;
  check_reset();
  check_update_block(p.bytes.data() + 3, 128);
  p.count = 131;
  check_append(p.bytes.data() + 131);
  p.count = int16_t(131 + check_length());
  block_check.mode = saved_mode;
  slot.number = 0;
  st->start_ms = transfer_io.now_ms();
  for (int attempt = 0; attempt < 10; ++attempt) {
    transfer_io.flush_input();
    send_packet_bytes(p);
    st->outstanding = 0;
    if (!carrier_ok) return false;
    transfer_io.wait_output_empty();
    receive_packet(r, st->response_length, 2000);
    if (!carrier_ok) return false;
    if (r.bytes[0] == ACK) break;
    if (r.bytes[0] == CAN) return false;
    if (r.count == 0) ++attempt;
    count_error();
    show_status();
    if (too_many_errors()) {
      ask_continue(r);
      if (!carrier_ok) return false;
    }
    xfer_wait_quiet(150);
    if (attempt >= 9) return false;
  }
  if (r.bytes[0] != ACK) return false;
  block_check.mode = CHECK_CRC16;
  if (p.bytes[3 + 24] == 1) block_check.initial_value = 0xFFFF;
  if (transfer_options.sealink) {
    protocol_tag = "SEALNK";
    transfer_window_line(16, 10, "  SEAlink: %s", name.c_str());
  } else if (transfer_options.megalink) {
    protocol_tag = "MEGLNK";
    transfer_window_line(16, 10, "  MegaLink: %s", name.c_str());
    block_check.mode = CHECK_CRC32;
    st->window = 32000;
    xoff_detect_on();
  } else if (transfer_options.ymodem_batch) {
    protocol_tag = "BYMODM";
    transfer_window_line(16, 10, "  Ymodem Batch: %s", name.c_str());
    wait_start_char(r);
    if (r.bytes[0] == CAN) return false;
  } else if (transfer_options.one_k) {
    protocol_tag = "1kTLNK";
    transfer_window_line(16, 10, "  1k Telink: %s", name.c_str());
  } else {
    protocol_tag = "TELINK";
    transfer_window_line(16, 10, "  Telink Mode: %s", name.c_str());
  }
  return true;
}

bool send_eot() {
  Packet& r = st->response;
  for (int i = 0; i < 3 && carrier_ok; ++i) {
    transfer_io.flush_input();
    transfer_io.send_byte(EOT);
    transfer_io.wait_output_empty();
    receive_packet(r, st->response_length, 2000);
    if (r.count >= 2 && r.bytes[1] == ACK) r.bytes[0] = ACK;
    if (r.bytes[0] == ACK || r.bytes[0] == EOT) return true;
  }
  return false;
}

// Modem7-style name exchange; 1 success, 0 failure, -1 failure by NAK.
int name_exchange(const std::string& name) {
  std::string eleven = modem7_name(name.c_str());
  Packet r;
  transfer_io.send_byte(ACK);
  unsigned sum = SUB;
  for (char c : eleven) {
    transfer_io.send_byte(uint8_t(c));
    sum += uint8_t(c);
    transfer_io.wait_output_empty();
    receive_packet(r, 1, 1000);
    if (r.count == 0 || r.bytes[0] != ACK) return r.count && r.bytes[0] == NAK ? -1 : 0;
  }
  transfer_io.send_byte(SUB);
  transfer_io.wait_output_empty();
  receive_packet(r, 1, 1000);
  if (r.count && r.bytes[0] == uint8_t(sum)) {
    transfer_io.send_byte(ACK);
    return 1;
  }
  return r.count && r.bytes[0] == NAK ? -1 : 0;
}

// The start handshake; 1 started, 2 started and named, 0 failed.
int start_handshake(const std::string& name) {
  transfer_options.windowed = transfer_options.ack_numbered;
  Packet r;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A start character already waiting is the receiver's answer to the
    // end of the previous file: it is kept the first time.
    if (attempt > 0) transfer_io.flush_input();
    transfer_window_line(2, 2, "Wait for receiver to begin.");
    receive_packet(r, 1, 4000);
    uint8_t b = carrier_ok ? r.bytes[0] : CAN;
    if (r.count == 0 || b == 0) {
      receiver_started = 1;
      return 1;
    }
    switch (b) {
      case ETX:
      case CAN:
        carrier_ok = 0;
        return 0;
      case NAK:
        if (!transfer_options.batch) {
          receiver_started = 1;
          block_check.mode = CHECK_SUM;
          return 1;
        } else {
          int e = name_exchange(name);
          if (e == 1) return 2;
          transfer_io.send_byte('u');
          if (e < 0) return 0;
        }
        break;
      case 'C':
        block_check.mode = CHECK_CRC16;
        receiver_started = 1;
        return 1;
      case 'W':
        block_check.mode = CHECK_CRC16;
        transfer_options.windowed = 1;
        receiver_started = 1;
        return 1;
      default:
        break;
    }
  }
  return 1;
}

void send_file(const std::string& name, FileHandle& file) {
  protocol_tag = "XMODEM";
  transfer_errors = transfer_consecutive_errors = 0;
  st->cancel_count = 0;
  st->end_pending = false;
  st->stashed = false;
  st->acked_through = 0;
  int64_t size = file.size();
  int64_t mtime = file.mtime();
  st->total_blocks = size <= 0 ? 0 : (size - 1) / 128 + 1;
  {
    int64_t speed = serial_port.connect_speed > 0 ? serial_port.connect_speed : 1200;
    int64_t seconds = size * 1000 / (speed * 84);
    transfer_window_line(2, 12, "%lld Blocks. %3lld.%02lld Transfer Time.", static_cast<long long>(st->total_blocks),
                         static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
  }
  st->reader.file = &file;
  st->reader.first = -1;
  st->reader.records = 0;
  for (auto& s : st->ring) s.number = -1;
  st->blocks_sent = 0;
  st->block_number = 1;
  st->next_record = 0;
  draw_status_table(false);
  // Not emptied: after the previous file the receiver may already have
  // asked for this one.
  transfer_io.wait_output_empty();
  st->outstanding = 0;
  st->response_length = 1;
  st->window = 1;
  if (transfer_options.ack_numbered) {
    st->response_length = 3;
    st->window = 6;
  }
  st->start_ms = transfer_io.now_ms();
  if (transfer_options.batch) {
    if (!send_header(name, size, mtime)) st->response.bytes[0] = CAN;
  } else {
    st->response.bytes[0] = 0;
  }
  if (st->response.bytes[0] != CAN) {
    if (transfer_options.one_k && !transfer_options.batch) {
      st->response.bytes[0] = 'C';
      mode_line();
      protocol_tag = "YMODEM";
      transfer_window_line(16, 10, "  Ymodem Protocol.");
    } else if (!transfer_options.one_k && receiver_started && !transfer_options.batch) {
      if (block_check.mode == CHECK_SUM) {
        st->response.bytes[0] = NAK;
      } else if (!transfer_options.ack_numbered) {
        st->response.bytes[0] = 'C';
        mode_line();
        if (transfer_options.windowed) {
          st->response_length = 2;
          st->window = 4;
          protocol_tag = "WXMODM";
          transfer_window_line(16, 10, "  WXmodem Protocol.");
          xoff_detect_on();
        }
      }
    }
  }
  if (st->response.bytes[0] != CAN && carrier_ok && transfer_options.ymodem_batch && size == 0) {
    // An empty file in a Ymodem batch has no data block: the size in its
    // header says it all, and a receiver would otherwise keep a block of
    // padding.
    st->cancel_count = 32767;
  } else if (st->response.bytes[0] != CAN && carrier_ok) {
    build_block(1, 0, block_length_now());
    xfer_drain_and_flush();
    send_next_block();
    collect_or_unstash();
    while (st->cancel_count < 2 && carrier_ok) {
      uint8_t b = st->response.bytes[0];
      if (b == ACK) {
        transfer_consecutive_errors = 0;
        if (st->blocks_sent >= st->total_blocks) {
          st->cancel_count = 32767;
          break;
        }
        st->cancel_count = 0;
        if (transfer_options.one_k && transfer_errors > 5) transfer_options.one_k = 0;
        send_next_block();
        collect_or_unstash();
      } else if (b == CAN) {
        ++st->cancel_count;
        if (transfer_options.windowed && st->response.bytes[1] == CAN) ++st->cancel_count;
        if (st->cancel_count < 2) collect();
      } else {
        st->cancel_count = 0;
        retransmit();
      }
    }
  }
  if (st->response.bytes[0] == CAN) transfer_io.reset_output();
  show_status(true);
  xfer_drain_and_flush();
  if (!carrier_ok) {
    send_cancel();
    st->response.bytes[0] = CAN;
  }
  console_puts("\n\n");
  if (st->response.bytes[0] == CAN || st->cancel_count != 32767) {
    transfer_failed = 1;
    console_puts(" File transfer canceled!\n");
    transfer_clear_row(10);
  } else {
    transfer_failed = 0;
    console_puts(" File transmission complete.\n");
    uint64_t elapsed = transfer_io.now_ms() - st->start_ms;
    std::string text = protocol_tag + " TX: " + name;
    transfer_statistics(size, elapsed, text.c_str());
    if (!send_eot() && !carrier_ok) transfer_failed = 1;
    ++transfer_report.files_ok;
  }
  transfer_clear_row(8);
  transfer_clear_row(11);
  transfer_clear_row(12);
  xoff_detect_off();
}

void end_of_ymodem_batch() {
  Packet& r = st->response;
  bool go = false;
  for (int i = 0; i < 3; ++i) {
    receive_packet(r, 1, 3500);
    if (r.count == 0 || r.bytes[0] == CAN || !carrier_ok) return;
    if (r.bytes[0] == 'C' || r.bytes[0] == NAK) {
      go = true;
      break;
    }
  }
  if (!go) return;
  Packet p;
  p.bytes[0] = SOH;
  p.bytes[1] = 0;
  p.bytes[2] = 0xFF;
  std::memset(p.bytes.data() + 3, 0, 130);
  p.count = 133;
  for (int i = 0; i < 3 && carrier_ok; ++i) {
    transfer_io.flush_input();
    send_packet_bytes(p);
    transfer_io.wait_output_empty();
    receive_packet(r, 1, 2000);
    if (r.bytes[0] != NAK) return;
  }
}

}  // namespace

std::string protocol_tag = "XMODEM";
TransferReport transfer_report;

void send_files() {
  SendState state;
  st = &state;
  transfer_report = TransferReport{};
  int mx = settings.xmodem_buffers > 0 ? settings.xmodem_buffers : 16;
  if (mx < 16) mx = 16;
  state.reader.buffer.resize(size_t(mx) * 128);
  // On the whole screen, below the transfer window.
  full_screen_begin();
  print_markup_at(28, 17, "\x11 [Esc] to exit transfer \x10");
  full_screen_end();
  xoff_detect_off();
  carrier_ok = 1;
  transfer_failed = 0;
  line_8n1(true);
  xfer_drain_and_flush();
  bool any = false;
  for (const SendItem& item : send_list) {
    std::string path = host_path_join(send_dir, item.name);
    FileHandle file;
    if (!file.open_read(path)) {
      transfer_failed = 3;
      std::vector<char> shown(path.begin(), path.end());
      shown.push_back(0);
      show_cannot_access(shown.data());
      break;
    }
    block_check.mode = CHECK_SUM;
    if (transfer_options.ack_numbered || transfer_options.ymodem_batch) {
      block_check.mode = CHECK_CRC16;
    } else {
      int h = start_handshake(item.name);
      bool failed = h == 0 || (h == 1 && transfer_options.batch);
      if (failed && (transfer_options.batch || !carrier_ok)) {
        console_puts(" Transfer startup canceled!\n");
        transfer_failed = 1;
        break;
      }
    }
    any = true;
    send_file(item.name, file);
    if (transfer_failed) break;
  }
  if (any && !transfer_failed && transfer_options.batch && carrier_ok) {
    if (transfer_options.ymodem_batch) {
      end_of_ymodem_batch();
    } else {
      if (!transfer_options.ack_numbered) {
        // Telink: the receiver asks for the next name with NAK.
        st->response_length = 1;
      }
      wait_start_char(st->response);
      if (st->response.bytes[0] != CAN) send_eot();
    }
  }
  line_8n1(false);
  block_check.initial_value = 0;
  st = nullptr;
}
