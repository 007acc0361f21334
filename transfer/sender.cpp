// The Xmodem-family sender: Xmodem (checksum or CRC), WXmodem, Ymodem,
// Ymodem batch, Telink, 1k Telink, SEAlink and MEGAlink.  Blocks are kept
// by their 32-bit number, so files of any size go through; on the line the
// number travels as its low 8 bits as always.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dosfile.h"
#include "transfer/xfer_internal.h"
#include "transfer/xstep.h"

namespace {

constexpr int RING = 32;

struct Slot {
  Packet packet;
  int64_t number = -1;
};

struct Reader {
  TransferFiles* files = nullptr;
  std::vector<uint8_t> buffer;
  int64_t first = -1;  // first record in the buffer
  int records = 0;
  bool holds(int64_t index) const { return index >= first && index < first + records; }
  void record(int64_t index, uint8_t* out) {
    if (index < first || index >= first + records) {
      int want = int(buffer.size());
      int n = files->read_at(files->user, index * 128, buffer.data(), want);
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
  std::vector<uint8_t> line_out;  // a block as it goes on the line
  // Slow disk mode: the answer collected before a disk read, used by the
  // next send step instead of waiting.
  Packet stash;
  bool stashed = false;
  uint64_t start_ms = 0;
  int64_t last_shown = 0;
};

// One run of send_files on a session.
struct Sender {
  TransferSession& x;
  SendState state;
  SendState* st = &state;

  bool wxmodem() { return x.options.windowed && !x.options.ack_numbered; }

  void show_status(bool force = false) {
    if (!transfer_status_due(x, force, xm_now(x))) return;
    TransferProgress now;
    now.blocks = st->blocks_sent;
    now.errors = x.errors;
    now.outstanding = st->outstanding;
    now.packet = int(st->last_shown & 0xFF);
    now.elapsed_ms = xm_now(x) - st->start_ms;
    transfer_progress(x, now);
  }

  int block_length_now() { return x.options.megalink ? 512 : x.options.one_k ? 1024 : 128; }


  // Slow disk mode, before a read of the disk: the line falls quiet first
  // (nothing outstanding while the disk is busy), the answer kept for the
  // next send step.
  Step<void> disk_mode_wait() {
    co_await xm_drain(x);
    co_await xm_modem_buffer_delay(x);
    int saved_window = st->window;
    st->window = 1;
    st->end_pending = true;
    co_await collect();
    st->stash = st->response;
    st->stashed = true;
    st->window = saved_window;
    st->end_pending = false;
    if (x.options.megalink && st->stash.bytes[0] == ACK) st->stashed = false;
  }

  // Builds block `number` whose data starts at record `record`.  A new
  // block (not one rebuilt for a resend) may first wait in slow disk mode.
  Step<void> build_block(int64_t number, int64_t record, int length, bool fresh = true) {
    if (fresh && x.setup.slow_disk && number > 1 && x.carrier_ok &&
        !(st->reader.holds(record) && st->reader.holds(record + length / 128 - 1)))
      co_await disk_mode_wait();
    Slot& slot = st->ring[size_t(number % RING)];
    Packet& p = slot.packet;
    p.bytes[0] = length == 512 ? EM : length == 1024 ? STX : SOH;
    p.bytes[1] = uint8_t(number);
    p.bytes[2] = uint8_t(255 - uint8_t(number));
    check_reset(x.check);
    for (int r = 0; r < length / 128; ++r) {
      uint8_t* data = p.bytes.data() + 3 + r * 128;
      st->reader.record(record + r, data);
      check_update_block(x.check, data, 128);
    }
    p.count = int16_t(3 + length);
    check_append(x.check, p.bytes.data() + p.count);
    p.count = int16_t(p.count + check_length(x.check));
    slot.number = number;
  }

  // The packet of block `number`, rebuilt from the file when its ring slot
  // already holds a later block.
  Step<Packet*> block_packet(int64_t number) {
    Slot& slot = st->ring[size_t(number % RING)];
    if (slot.number != number) {
      int length = x.options.megalink ? 512 : int(slot.packet.count) - 3 - check_length(x.check);
      if (length != 128 && length != 512 && length != 1024) length = block_length_now();
      co_await build_block(number, (number - 1) * (length / 128), length, false);
    }
    co_return &slot.packet;
  }

  Step<void> send_packet_bytes(const Packet& p) {
    ++st->outstanding;
    st->last_shown = p.bytes[1];
    const bool escaping = (x.options.windowed != 0) != (x.options.sealink != 0);
    std::vector<uint8_t>& out_buffer = st->line_out;
    out_buffer.resize(2 * PACKET_MAX + 8);
    uint8_t* out = out_buffer.data();
    int n = 0;
    if (escaping) {
      if (!x.options.megalink) out[n++] = SYN;
      bool armed = false;
      for (int i = 0; i < p.count; ++i) {
        uint8_t b = p.bytes[size_t(i)];
        bool esc = x.options.escape[b];
        if (b == '@' && x.options.escape['@']) {
          out[n++] = b;
          armed = true;
          continue;
        }
        if (b == CR && x.options.escape[CR] && !armed) esc = false;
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
    int room = x.io.tx_capacity - x.io.tx_pending(x.io.user);
    if (n <= room) {
      x.io.send_bytes(x.io.user, out, n);
      co_return;
    }
    co_await xm_send(x, out, 1);
    for (int i = 1; i < n && x.carrier_ok; i += 51) co_await xm_send(x, out + i, n - i < 51 ? n - i : 51);
  }

  void purge() {
    x.io.reset_output(x.io.user);
    xm_flush_input(x);
  }

  // The full block number a response names.
  int64_t resolve(uint8_t b, bool nak) {
    int64_t bn = st->block_number;
    if (x.options.ack_numbered) {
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

  Step<void> read_response() {
    Packet& r = st->response;
    for (;;) {
      r.bytes[1] = r.bytes[2] = 0xFF;
      bool decided = false, heard = false;
      for (int t = 0; t < 10; ++t) {
        co_await xm_receive_packet(x, r, st->response_length, 1000);
        if (!x.carrier_ok) {
          r.bytes[0] = CAN;
          co_return;
        }
        if (r.bytes[0] == CAN) co_return;
        if (r.bytes[0] == ACK || r.bytes[0] == NAK) {
          decided = true;
          break;
        }
        heard = heard || r.count > 0;
        purge();
      }
      // A receiver silent through all ten tries is a time-out for every
      // protocol: the send step counts it as an error, so that a windowed
      // sender too gives up on a far end that has gone (it would wait for
      // a numbered answer without end).
      if (!x.options.windowed || !heard) break;
      bool valid = decided;
      if (valid && x.options.ack_numbered) valid = r.bytes[2] == uint8_t(255 - r.bytes[1]);
      if (valid && wxmodem()) valid = r.bytes[1] <= 3;
      if (valid) break;
      purge();
    }
    bool nak = r.bytes[0] == NAK;
    if (r.bytes[0] != ACK && !nak) co_return;
    st->reported = x.options.windowed ? resolve(r.bytes[1], nak) : st->block_number - 1;
    if (r.bytes[0] == ACK) {
      // Cumulative: one outstanding block fewer for each block newly
      // acknowledged, down to none.
      int64_t newly = x.options.windowed ? st->reported - st->acked_through : st->outstanding;
      if (st->reported > st->acked_through) st->acked_through = st->reported;
      if (!x.options.megalink || st->reported == st->block_number - 1) {
        if (newly > 0) st->outstanding = newly >= st->outstanding ? 0 : st->outstanding - newly;
      }
    } else {
      x.io.reset_output(x.io.user);
      if (x.options.windowed)
        transfer_window_line(x, 2, 8, "Error at block #%lld, packet #%d", static_cast<long long>(st->blocks_sent),
                             int(st->reported & 0xFF));
      else
        transfer_window_line(x, 2, 8, "Error at block #%lld", static_cast<long long>(st->blocks_sent));
    }
  }

  Step<void> status_request() {
    for (int i = 0; i < 4 && x.carrier_ok; ++i) {
      transfer_window_line(x, 2, 8, "Sending request for status.");
      xm_flush_input(x);
      x.io.send_byte(x.io.user, RS);
      co_await xm_drain(x);
      uint64_t limit = x.setup.fixed_dte ? 20000 : 10000;
      uint64_t start = xm_now(x);
      while (!xm_bytes_waiting(x) && xm_now(x) - start < limit && x.carrier_ok) co_await xm_pause(x, start + limit);
      if (xm_bytes_waiting(x)) {
        co_await read_response();
        uint8_t b = st->response.bytes[0];
        xm_flush_input(x);
        if (b == ACK && st->reported < st->block_number - 1) {
          // The receiver has not got everything: send it again from there.
          st->response.bytes[0] = NAK;
          st->reported = st->reported + 1;
          co_return;
        }
        if (b == ACK || b == NAK || b == CAN) co_return;
      }
    }
    st->response.bytes[0] = x.carrier_ok ? 0 : CAN;
  }

  Step<void> collect() {
    transfer_status_line(x);
    if (!x.options.windowed) {
      co_await xm_drain(x);
      co_await read_response();
      co_return;
    }
    if (st->window == 1) {
      co_await xm_drain(x);
      co_await xm_modem_buffer_delay(x);
    }
    st->response.bytes[0] = ACK;
    if (xm_bytes_waiting(x)) {
      co_await read_response();
      if (st->response.bytes[0] != ACK) co_return;
    }
    for (;;) {
      if (st->outstanding < st->window && !xm_bytes_waiting(x)) co_return;
      if (st->outstanding == 0) {
        xm_flush_input(x);
        co_return;
      }
      if (x.options.megalink && st->end_pending) {
        co_await status_request();
        co_return;
      }
      co_await read_response();
      if (x.options.megalink || st->response.bytes[0] != ACK) co_return;
    }
  }

  // After a block went: the answer a disk-mode wait collected, else the
  // acknowledgements as they come.
  Step<void> collect_or_unstash() {
    if (st->stashed) {
      st->response = st->stash;
      st->stashed = false;
      co_return;
    }
    co_await collect();
  }

  void count_error() {
    ++x.errors;
    ++x.report.errors;
    if (!x.options.megalink) ++x.consecutive_errors;
  }

  bool too_many_errors() { return x.consecutive_errors > 9 || x.errors > 40; }

  Step<void> retransmit() {
    int saved_window = st->window;
    bool saved_end = st->end_pending;
    st->end_pending = false;
    // MEGAlink after its last block: the blocks after the first resent one
    // stream again, and the status request then confirms the end (the
    // receiver acknowledges nothing on its own, so waiting for each block's
    // acknowledgement would cost a time-out per block).
    const bool mega_end = x.options.megalink && st->blocks_sent >= st->total_blocks;
    if (mega_end) saved_window = 32000;
    for (;;) {
      count_error();
      show_status();
      if (too_many_errors()) {
        if (!x.unattended) transfer_alarm(x, TransferAlarm::attention);
        ask_continue(x, st->response);
      }
      if (!x.carrier_ok) break;
      st->outstanding = 0;
      int64_t n = st->reported;
      if (n < st->acked_through + 1 && !wxmodem()) n = st->acked_through + 1;
      if (n < 1) n = 1;  // the data blocks are numbered from 1: there is no block 0 to send again
      co_await xm_wait_quiet(x, 150);
      st->window = 1;
      st->response.bytes[0] = ACK;
      if (std::getenv("QX_XFER_TRACE"))
        std::fprintf(stderr, "resend from %lld (reported %lld, next %lld, acked %lld)\n", (long long)n,
                     (long long)st->reported, (long long)st->block_number, (long long)st->acked_through);
      if (n < st->block_number) {
        for (;;) {
          xm_flush_input(x);
          Packet* again = co_await block_packet(n);
          co_await send_packet_bytes(*again);
          show_status();
          co_await collect();
          st->window = saved_window;
          ++n;
          if (n >= st->block_number || st->response.bytes[0] != ACK || !x.carrier_ok) break;
        }
      }
      if (st->response.bytes[0] == NAK && x.options.windowed) continue;
      break;
    }
    st->window = saved_window;
    if (mega_end) {
      st->window = 1;
      st->end_pending = true;
      if (x.carrier_ok && st->response.bytes[0] == ACK) co_await collect();
      co_return;
    }
    if (x.carrier_ok && st->response.bytes[0] == ACK && st->outstanding >= st->window) {
      st->end_pending = saved_end;
      if (st->end_pending) co_await collect();
    }
  }

  // Sends the next new block.
  Step<void> send_next_block() {
    int length = block_length_now();
    int64_t number = st->block_number;
    if (st->ring[size_t(number % RING)].number != number) co_await build_block(number, st->next_record, length);
    Packet& p = st->ring[size_t(number % RING)].packet;
    length = int(p.count) - 3 - check_length(x.check);
    xm_flush_input(x);
    co_await send_packet_bytes(p);
    show_status();
    ++st->block_number;
    st->next_record += length / 128;
    st->blocks_sent += length / 128;
    if (st->blocks_sent >= st->total_blocks) {
      st->window = 1;
      if (x.options.megalink) st->end_pending = true;
    } else if (!x.options.windowed) {
      co_await build_block(st->block_number, st->next_record, block_length_now());
    }
  }

  Step<bool> wait_start_char(Packet& r) {
    for (int i = 0; i < 3; ++i) {
      co_await xm_receive_packet(x, r, st->response_length, 3500);
      if (!x.carrier_ok) r.bytes[0] = CAN;
      uint8_t b = r.bytes[0];
      if (r.count == 0 || b == 'C' || b == NAK || b == CAN) co_return r.count != 0;
    }
    co_return false;
  }

  void mode_line() {
    x.check.mode = CHECK_CRC16;
    std::string text = " CRC";
    if (x.options.megalink) text += "-32";
    if (x.check.initial_value == 0xFFFF) text += "f";
    text += " Mode. ";
    transfer_window_line(x, 1, 10, "%s", text.c_str());
  }

  // Block 0 and its acknowledgement; true when the receiver took it.
  Step<bool> send_header(std::string name, int64_t size, int64_t mtime) {
    Slot& slot = st->ring[0];
    Packet& p = slot.packet;
    const bool telink = !x.options.ymodem_batch && !x.options.ack_numbered;
    p.bytes[0] = telink ? SYN : SOH;
    p.bytes[1] = 0;
    p.bytes[2] = 0xFF;
    if (x.options.ymodem_batch)
      block0_build_ymodem(p.bytes.data() + 3, 128, name.c_str(), uint64_t(size), mtime);
    else
      block0_build_telink(p.bytes.data() + 3, name.c_str(), uint32_t(size), dos_time_from_unix(mtime), false);
    // The receiver may already have asked (it answers the last EOT with its
    // next start character at once), so what is waiting is kept.
    co_await xm_drain(x);
    Packet& r = st->response;
    co_await wait_start_char(r);
    x.check.initial_value = 0;
    if (x.options.megalink && r.count >= 3 && r.bytes[1] == 0x01 && r.bytes[2] == 0xFE) p.bytes[3 + 24] = 1;
    if (r.bytes[0] == CAN) co_return false;
    if (r.bytes[0] == 'C') mode_line();
    uint16_t saved_mode = x.check.mode;
    x.check.mode = telink ? CHECK_SUM : CHECK_CRC16;
    check_reset(x.check);
    check_update_block(x.check, p.bytes.data() + 3, 128);
    p.count = 131;
    check_append(x.check, p.bytes.data() + 131);
    p.count = int16_t(131 + check_length(x.check));
    x.check.mode = saved_mode;
    slot.number = 0;
    st->start_ms = xm_now(x);
    for (int attempt = 0; attempt < 10; ++attempt) {
      xm_flush_input(x);
      co_await send_packet_bytes(p);
      st->outstanding = 0;
      if (!x.carrier_ok) co_return false;
      co_await xm_drain(x);
      co_await xm_receive_packet(x, r, st->response_length, 2000);
      if (!x.carrier_ok) co_return false;
      if (r.bytes[0] == ACK) break;
      if (r.bytes[0] == CAN) co_return false;
      if (r.count == 0) ++attempt;
      count_error();
      show_status();
      if (too_many_errors()) {
        ask_continue(x, r);
        if (!x.carrier_ok) co_return false;
      }
      co_await xm_wait_quiet(x, 150);
      if (attempt >= 9) co_return false;
    }
    if (r.bytes[0] != ACK) co_return false;
    x.check.mode = CHECK_CRC16;
    if (p.bytes[3 + 24] == 1) x.check.initial_value = 0xFFFF;
    if (x.options.sealink) {
      x.protocol_tag = "SEALNK";
      transfer_window_line(x, 16, 10, "  SEAlink: %s", name.c_str());
    } else if (x.options.megalink) {
      x.protocol_tag = "MEGLNK";
      transfer_window_line(x, 16, 10, "  MegaLink: %s", name.c_str());
      x.check.mode = CHECK_CRC32;
      st->window = 32000;
      xoff_detect(x, true);
    } else if (x.options.ymodem_batch) {
      x.protocol_tag = "BYMODM";
      transfer_window_line(x, 16, 10, "  Ymodem Batch: %s", name.c_str());
      co_await wait_start_char(r);
      if (r.bytes[0] == CAN) co_return false;
    } else if (x.options.one_k) {
      x.protocol_tag = "1kTLNK";
      transfer_window_line(x, 16, 10, "  1k Telink: %s", name.c_str());
    } else {
      x.protocol_tag = "TELINK";
      transfer_window_line(x, 16, 10, "  Telink Mode: %s", name.c_str());
    }
    co_return true;
  }

  Step<bool> send_eot() {
    Packet& r = st->response;
    for (int i = 0; i < 3 && x.carrier_ok; ++i) {
      xm_flush_input(x);
      x.io.send_byte(x.io.user, EOT);
      co_await xm_drain(x);
      co_await xm_receive_packet(x, r, st->response_length, 2000);
      if (r.count >= 2 && r.bytes[1] == ACK) r.bytes[0] = ACK;
      if (r.bytes[0] == ACK || r.bytes[0] == EOT) co_return true;
    }
    co_return false;
  }

  // Modem7-style name exchange; 1 success, 0 failure, -1 failure by NAK.
  Step<int> name_exchange(std::string name) {
    std::string eleven = modem7_name(name.c_str());
    Packet r;
    x.io.send_byte(x.io.user, ACK);
    unsigned sum = SUB;
    for (char c : eleven) {
      x.io.send_byte(x.io.user, uint8_t(c));
      sum += uint8_t(c);
      co_await xm_drain(x);
      co_await xm_receive_packet(x, r, 1, 1000);
      if (r.count == 0 || r.bytes[0] != ACK) co_return r.count && r.bytes[0] == NAK ? -1 : 0;
    }
    x.io.send_byte(x.io.user, SUB);
    co_await xm_drain(x);
    co_await xm_receive_packet(x, r, 1, 1000);
    if (r.count && r.bytes[0] == uint8_t(sum)) {
      x.io.send_byte(x.io.user, ACK);
      co_return 1;
    }
    co_return r.count && r.bytes[0] == NAK ? -1 : 0;
  }

  // The start handshake; 1 started, 2 started and named, 0 failed.
  Step<int> start_handshake(std::string name) {
    x.options.windowed = x.options.ack_numbered;
    Packet r;
    for (int attempt = 0; attempt < 3; ++attempt) {
      // A start character already waiting is the receiver's answer to the
      // end of the previous file: it is kept the first time.
      if (attempt > 0) xm_flush_input(x);
      transfer_window_line(x, 2, 2, "Wait for receiver to begin.");
      co_await xm_receive_packet(x, r, 1, 4000);
      uint8_t b = x.carrier_ok ? r.bytes[0] : CAN;
      if (r.count == 0 || b == 0) {
        x.receiver_started = 1;
        co_return 1;
      }
      switch (b) {
        case ETX:
        case CAN:
          x.carrier_ok = 0;
          co_return 0;
        case NAK:
          if (!x.options.batch) {
            x.receiver_started = 1;
            x.check.mode = CHECK_SUM;
            co_return 1;
          } else {
            int e = co_await name_exchange(name);
            if (e == 1) co_return 2;
            x.io.send_byte(x.io.user, 'u');
            if (e < 0) co_return 0;
          }
          break;
        case 'C':
          x.check.mode = CHECK_CRC16;
          x.receiver_started = 1;
          co_return 1;
        case 'W':
          x.check.mode = CHECK_CRC16;
          x.options.windowed = 1;
          x.receiver_started = 1;
          co_return 1;
        default:
          break;
      }
    }
    co_return 1;
  }

  Step<void> send_file(std::string name, int64_t size, int64_t mtime) {
    x.protocol_tag = "XMODEM";
    x.errors = x.consecutive_errors = 0;
    st->cancel_count = 0;
    st->end_pending = false;
    st->stashed = false;
    st->acked_through = 0;
    st->total_blocks = size <= 0 ? 0 : (size - 1) / 128 + 1;
    {
      int64_t speed = x.io.connect_speed > 0 ? x.io.connect_speed : 1200;
      int64_t seconds = size * 1000 / (speed * 84);
      transfer_window_line(x, 2, 12, "%lld Blocks. %3lld.%02lld Transfer Time.",
                           static_cast<long long>(st->total_blocks), static_cast<long long>(seconds / 60),
                           static_cast<long long>(seconds % 60));
    }
    st->reader.files = &xm_files(x);
    st->reader.first = -1;
    st->reader.records = 0;
    for (auto& s : st->ring) s.number = -1;
    st->blocks_sent = 0;
    st->block_number = 1;
    st->next_record = 0;
    transfer_table(x, false);
    // Not emptied: after the previous file the receiver may already have
    // asked for this one.
    co_await xm_drain(x);
    st->outstanding = 0;
    st->response_length = 1;
    st->window = 1;
    if (x.options.ack_numbered) {
      st->response_length = 3;
      st->window = 6;
    }
    st->start_ms = xm_now(x);
    if (x.options.batch) {
      if (!co_await send_header(name, size, mtime)) st->response.bytes[0] = CAN;
    } else {
      st->response.bytes[0] = 0;
    }
    if (st->response.bytes[0] != CAN) {
      if (x.options.one_k && !x.options.batch) {
        st->response.bytes[0] = 'C';
        mode_line();
        x.protocol_tag = "YMODEM";
        transfer_window_line(x, 16, 10, "  Ymodem Protocol.");
      } else if (!x.options.one_k && x.receiver_started && !x.options.batch) {
        if (x.check.mode == CHECK_SUM) {
          st->response.bytes[0] = NAK;
        } else if (!x.options.ack_numbered) {
          st->response.bytes[0] = 'C';
          mode_line();
          if (x.options.windowed) {
            st->response_length = 2;
            st->window = 4;
            x.protocol_tag = "WXMODM";
            transfer_window_line(x, 16, 10, "  WXmodem Protocol.");
            xoff_detect(x, true);
          }
        }
      }
    }
    if (st->response.bytes[0] != CAN && x.carrier_ok && x.options.ymodem_batch && size == 0) {
      // An empty file in a Ymodem batch has no data block: the size in its
      // header says it all, and a receiver would otherwise keep a block of
      // padding.
      st->cancel_count = 32767;
    } else if (st->response.bytes[0] != CAN && x.carrier_ok) {
      co_await build_block(1, 0, block_length_now());
      co_await xm_drain_and_flush(x);
      co_await send_next_block();
      co_await collect_or_unstash();
      while (st->cancel_count < 2 && x.carrier_ok) {
        uint8_t b = st->response.bytes[0];
        if (b == ACK) {
          x.consecutive_errors = 0;
          if (st->blocks_sent >= st->total_blocks) {
            st->cancel_count = 32767;
            break;
          }
          st->cancel_count = 0;
          if (x.options.one_k && x.errors > 5) x.options.one_k = 0;
          co_await send_next_block();
          co_await collect_or_unstash();
        } else if (b == CAN) {
          ++st->cancel_count;
          if (x.options.windowed && st->response.bytes[1] == CAN) ++st->cancel_count;
          if (st->cancel_count < 2) co_await collect();
        } else {
          st->cancel_count = 0;
          co_await retransmit();
        }
      }
    }
    if (st->response.bytes[0] == CAN) x.io.reset_output(x.io.user);
    show_status(true);
    co_await xm_drain_and_flush(x);
    if (!x.carrier_ok) {
      co_await xm_send_cancel(x);
      st->response.bytes[0] = CAN;
    }
    transfer_message(x, "\n\n");
    FileEnd end;
    end.speed = x.io.connect_speed;
    if (st->response.bytes[0] == CAN || st->cancel_count != 32767) {
      x.failed = 1;
      transfer_file_end(x, end);
    } else {
      x.failed = 0;
      end.outcome = FileOutcome::complete;
      end.elapsed_ms = xm_now(x) - st->start_ms;
      end.text = x.protocol_tag + " TX: " + name;
      end.size = size;
      if (size >= 0) {
        x.report.bytes += size;
        x.report.elapsed_ms += end.elapsed_ms;
      }
      transfer_file_end(x, end);
      if (!co_await send_eot() && !x.carrier_ok) x.failed = 1;
      ++x.report.files_ok;
    }
    transfer_clear_row(x, 8);
    transfer_clear_row(x, 11);
    transfer_clear_row(x, 12);
    xoff_detect(x, false);
  }

  Step<void> end_of_ymodem_batch() {
    Packet& r = st->response;
    bool go = false;
    for (int i = 0; i < 3; ++i) {
      co_await xm_receive_packet(x, r, 1, 3500);
      if (r.count == 0 || r.bytes[0] == CAN || !x.carrier_ok) co_return;
      if (r.bytes[0] == 'C' || r.bytes[0] == NAK) {
        go = true;
        break;
      }
    }
    if (!go) co_return;
    Packet p;
    p.bytes[0] = SOH;
    p.bytes[1] = 0;
    p.bytes[2] = 0xFF;
    std::memset(p.bytes.data() + 3, 0, 130);
    p.count = 133;
    for (int i = 0; i < 3 && x.carrier_ok; ++i) {
      xm_flush_input(x);
      co_await send_packet_bytes(p);
      co_await xm_drain(x);
      co_await xm_receive_packet(x, r, 1, 2000);
      if (r.bytes[0] != NAK) co_return;
    }
  }

};

}  // namespace

Step<void> xm_send_all(TransferSession& x) {
  Sender run{x};
  SendState& state = run.state;
  SendState* st = run.st;
  x.report = TransferReport{};
  int mx = x.setup.disk_records > 0 ? x.setup.disk_records : 16;
  if (mx < 16) mx = 16;
  state.reader.buffer.resize(size_t(mx) * 128);
  transfer_begin(x, false);
  xoff_detect(x, false);
  x.carrier_ok = 1;
  x.failed = 0;
  line_8n1(x, true);
  co_await xm_drain_and_flush(x);
  bool any = false;
  for (const SendItem& item : x.send_list) {
    std::string path = host_path_join(x.send_dir, item.name);
    TransferFiles& files = xm_files(x);
    int64_t size = -1, mtime = 0;
    if (!files.open_read(files.user, path, size, mtime)) {
      x.failed = 3;
      transfer_cannot_access(x, path.c_str());
      break;
    }
    x.check.mode = CHECK_SUM;
    if (x.options.ack_numbered || x.options.ymodem_batch) {
      x.check.mode = CHECK_CRC16;
    } else {
      int h = co_await run.start_handshake(item.name);
      bool failed = h == 0 || (h == 1 && x.options.batch);
      if (failed && (x.options.batch || !x.carrier_ok)) {
        if (files.close_read) files.close_read(files.user);
        transfer_message(x, " Transfer startup canceled!\n");
        x.failed = 1;
        break;
      }
    }
    any = true;
    co_await run.send_file(item.name, size, mtime);
    if (files.close_read) files.close_read(files.user);
    if (x.failed) break;
  }
  if (any && !x.failed && x.options.batch && x.carrier_ok) {
    if (x.options.ymodem_batch) {
      co_await run.end_of_ymodem_batch();
    } else {
      if (!x.options.ack_numbered) {
        // Telink: the receiver asks for the next name with NAK.
        st->response_length = 1;
      }
      co_await run.wait_start_char(st->response);
      if (st->response.bytes[0] != CAN) co_await run.send_eot();
    }
  }
  line_8n1(x, false);
  x.check.initial_value = 0;
}
