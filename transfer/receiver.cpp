// The Xmodem-family receiver: Xmodem (checksum or CRC), WXmodem, Ymodem,
// Ymodem batch, Telink with its Modem7 name exchange, 1k Telink, SEAlink
// and MEGAlink.  Counts are 64-bit, so files of any size go through.
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dosfile.h"
#include "transfer/xfer_internal.h"
#include "transfer/xstep.h"

namespace {

// Stands for "size unknown" in bytes_remaining. It is far above 128, so store_block takes each
// record as a full one, and it is never counted down.
constexpr int64_t NO_SIZE = int64_t(1) << 62;

// Why a file could not be created, in the words of the error line.
struct CreateFailure {
  int error;
  const char* text;
};
constexpr std::array<CreateFailure, 7> CREATE_FAILURES = {{
    {ELOOP, "create file: the name is a link"},
    {ENOENT, "create file: no such directory"},
    {ENOTDIR, "create file: no such directory"},
    {EACCES, "create file: not allowed here"},
    {EROFS, "create file: the disk is read-only"},
    {EISDIR, "create file: a directory has that name"},
    {ENAMETOOLONG, "create file: the name is too long"},
}};

const char* create_failure(int error) {
  // The full disk is tested before the table because file_disk_full decides which error numbers
  // mean it. An error found in neither place gets the plain words, so the result is never null.
  if (file_disk_full(error)) return "create file: the disk is full";
  for (const CreateFailure& f : CREATE_FAILURES)
    if (f.error == error) return f.text;
  return "create file";
}

struct RecvState {
  Packet packet;
  // Block numbers are kept in full here, though the line carries only their low eight bits;
  // comparisons with a received number mask these with 0xFF first.
  int64_t last_good_block = 0, wanted_block = 1;
  int received_block = 0;
  // Three header bytes, 128 of data and two of CRC make 133; with a one-byte checksum it is 132.
  // It must change together with x.check.mode.
  int expected_length = 133;
  int64_t blocks_received = 0;
  bool skip_ahead = false;
  int skip_count = 0;
  int ack_count = 0;
  // Bytes of the announced size still to be stored. It reaches 0 at the end of the file, and
  // whatever follows is dropped as padding.
  int64_t bytes_remaining = NO_SIZE;
  int64_t size = -1;
  std::vector<uint8_t> disk;
  int records_buffered = 0;
  // Number of 128-byte records gathered in disk before they are written. xm_receive_all sets it
  // and sizes the buffer to match, so the two must be changed together.
  int mx = 64;
  uint32_t file_time = 0;
  int64_t mtime = 0;  // Ymodem's, exact to the second
  uint8_t start_char = 'C';
  uint64_t start_ms = 0;
  bool first_header = true;
  int write_error = 0;  // errno of the first failed write or close; nothing is written after it
};

// What asking for the next file came to: a file name arrived, the sender has no more files, the
// exchange failed, or it should be started over.
enum class Header { name, end, fail, retry };

// One run of receive_files on a session.
struct Receiver {
  TransferSession& x;
  RecvState state;
  // Points into this same object, so a copied or moved Receiver would go on using the state of the
  // old one. Keep it where it was made.
  RecvState* rs = &state;

  void show_status(bool force = false) {
    if (!transfer_status_due(x, force, xm_now(x))) return;
    TransferProgress now;
    now.receiving = true;
    now.blocks = rs->blocks_received;
    now.errors = x.errors;
    now.wanted = int(rs->wanted_block & 0xFF);
    now.packet = rs->received_block;
    now.elapsed_ms = xm_now(x) - rs->start_ms;
    transfer_progress(x, now);
  }

  void show_size(int64_t size) {
    // An unknown size (-1) shows nothing, and neither does one of 4096000 bytes or more.
    if (size < 0 || size >= 4096000) return;
    int64_t speed = x.io.connect_speed > 0 ? x.io.connect_speed : 1200;
    // For 10000 bytes at speed 2400 this gives 10000000 / 201600 = 49 seconds, shown as 0.49, and
    // the next line rounds up to 79 blocks.
    int64_t seconds = size * 1000 / (speed * 84);
    int64_t blocks = size ? (size - 1) / 128 + 1 : 0;
    transfer_window_line(x, 2, 12, "%lld Blocks. %3lld.%02lld Transfer Time.", static_cast<long long>(blocks),
                         static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
  }

  void send_escaped(uint8_t b, std::vector<uint8_t>& out) {
    if (x.options.megalink && x.options.escape[b]) {
      out.push_back(DLE);
      // xm_receive_packet undoes this with the same XOR after a DLE. XON (0x11), for example, goes
      // out as DLE and 0x51, so it cannot be taken for flow control on the way.
      out.push_back(b ^ 0x40);
    } else {
      out.push_back(b);
    }
  }

  // Sends ACK or NAK in the form the protocol wants: the bare character without a window, the
  // character with a block number otherwise. In the first case the block argument is ignored.
  Step<void> send_response(uint8_t ch, int64_t block) {
    x.io.reset_output(x.io.user);
    if (x.setup.slow_disk) co_await xm_delay(x, 1000);
    if (!x.options.windowed) {
      if (ch == NAK) co_await xm_wait_quiet(x, 50);
      x.io.send_byte(x.io.user, ch);
      co_return;
    }
    if (ch == NAK) {
      // With a window, blocks sent after the bad one may still be on their way. This lets
      // check_packet drop them quietly instead of answering each with another NAK.
      rs->skip_ahead = true;
      rs->skip_count = 0;
    } else {
      rs->skip_ahead = false;
    }
    // MEGAlink acknowledgements are only counted, not sent, unless an error is being recovered
    // from. A caller that must have one sent sets ack_count to 32000 first, which gets past this
    // test.
    if (x.options.megalink && ch != NAK) {
      ++rs->ack_count;
      if (!x.nak_recovery && rs->ack_count < 32000) co_return;
    }
    rs->ack_count = 0;
    std::vector<uint8_t> out{ch};
    if (x.options.ack_numbered) {
      // The number goes out with its complement, both cut to eight bits: block 300 is sent as 44
      // and 211. Each is escaped on its own, as either may be a reserved byte.
      send_escaped(uint8_t(block), out);
      send_escaped(uint8_t(255 - uint8_t(block)), out);
    } else {
      // Without numbered acknowledgements only the two low bits of the block go along: block 7 is
      // sent as 3.
      out.push_back(uint8_t(block & 3));
    }
    x.io.send_bytes(x.io.user, out.data(), int(out.size()));
    if (ch == NAK) {
      co_await xm_drain_and_flush(x);
      if (x.options.megalink) co_await xm_wait_quiet(x, 12);
      // Stays set until a good block with a header other than STX is stored. Meanwhile MEGAlink
      // acknowledgements really go out, and add_plain leaves out its special handling of EOT and
      // RS.
      x.nak_recovery = 1;
    }
  }

  // A write or the close failed: the transfer ends as failed, and what was
  // stored so far stays under its name.
  void disk_error(int error) {
    // Zero in write_error means "no failure", so a failure that comes without an error number is
    // recorded as EIO.
    rs->write_error = error ? error : EIO;
    transfer_clear_row(x, 12);
    transfer_cannot(x, file_disk_full(rs->write_error) ? "write to disk: the disk is full" : "write to disk");
    if (!x.unattended) transfer_alarm(x, TransferAlarm::until_key);
    // Clearing carrier_ok is how the transfer is stopped: the receive loops test it, and
    // receive_file then sends the cancel.
    x.carrier_ok = 0;
  }

  // Writes the gathered records plus extra_bytes of the record after them, which is how a last,
  // partly filled record gets out. With nothing to write it returns without touching the line.
  Step<void> flush_disk(int extra_bytes) {
    int bytes = rs->records_buffered * 128 + extra_bytes;
    if (bytes <= 0) co_return;
    // A sender with a window does not stop for an answer, so before a slow write it is held with
    // XOFF and the line left to go quiet. SEAlink gets the wait but neither XOFF nor XON.
    if (x.setup.slow_disk && x.options.windowed) {
      co_await xm_drain(x);
      if (!x.options.sealink) x.io.send_byte(x.io.user, x.setup.xoff);
      co_await xm_wait_quiet(x, 100);
    }
    TransferFiles& files = xm_files(x);
    if (!rs->write_error) {
      if (int err = files.write(files.user, rs->disk.data(), bytes)) disk_error(err);
    }
    if (x.setup.slow_disk && x.options.windowed && !x.options.sealink)
      x.io.send_byte(x.io.user, x.setup.xon);
    // Done even when nothing was written, after an earlier failure too; otherwise the next record
    // would be copied behind a full buffer.
    rs->records_buffered = 0;
  }

  // Cuts a block into 128-byte records and trims the file to its announced size. With 300 bytes to
  // come, the count goes 300, 172, 44; the third record is written with flush_disk(44), and the
  // rest is ignored.
  Step<void> store_block(int records, const Packet& p) {
    for (int r = 0; r < records; ++r) {
      if (rs->bytes_remaining <= 0) break;  // the sender's padding
      std::memcpy(rs->disk.data() + rs->records_buffered * 128, p.bytes.data() + 3 + r * 128, 128);
      if (rs->bytes_remaining > 128) {
        if (rs->bytes_remaining != NO_SIZE) rs->bytes_remaining -= 128;
        if (++rs->records_buffered >= rs->mx) co_await flush_disk(0);
      } else {
        // Between 1 and 128 bytes are left here, so a file that ends exactly on a record takes
        // this way too. The file's time is set only after this last write.
        int extra = int(rs->bytes_remaining);
        co_await flush_disk(extra);
        TransferFiles& files = xm_files(x);
        if (files.set_time) files.set_time(files.user, rs->mtime, rs->file_time);
        rs->bytes_remaining = 0;
      }
    }
    // One block is one step here whatever its length, while blocks_received counts 128-byte
    // records: a 1k block adds eight to it.
    rs->last_good_block = rs->wanted_block;
    rs->blocks_received += records;
  }

  Step<void> error_response(Packet& response) {
    ++x.errors;
    ++x.report.errors;
    // MEGAlink errors count only towards the total, so there the question comes at the 41st error
    // and not at the tenth in a row.
    if (!x.options.megalink) ++x.consecutive_errors;
    response.bytes[0] = NAK;
    if (x.consecutive_errors > 9 || x.errors > 40) {
      if (!x.unattended) transfer_alarm(x, TransferAlarm::attention);
      // The answer sits in the packet so that ask_continue is handed it before it is sent; the
      // byte sent below is read from the packet afterwards.
      ask_continue(x, response);
    }
    co_await send_response(response.bytes[0], rs->wanted_block);
  }

  Step<void> report_error(const char* what) {
    transfer_window_line(x, 2, 8, "%s at block #%lld", what, static_cast<long long>(rs->blocks_received));
    Packet response;
    co_await error_response(response);
  }

  Step<void> acknowledge() {
    // Only a good or repeated block gets here, so a run of errors is broken by any block that is
    // acknowledged. The count in x.errors stays.
    x.consecutive_errors = 0;
    co_await send_response(ACK, rs->wanted_block);
  }

  // Judges the packet just received and answers it. The tests go from header to check value to
  // block number to length, and the first that fails sends a NAK; only a packet that passes them
  // all is stored.
  Step<void> check_packet() {
    Packet& p = rs->packet;
    rs->wanted_block = rs->last_good_block + 1;
    rs->received_block = p.bytes[1];
    const uint8_t head = p.bytes[0];
    if (uint8_t(p.bytes[2] ^ 0xFF) != p.bytes[1]) { co_await report_error("Complement Error"); co_return; }
    if (head == SYN) {
      // A Telink header is block 0 and is taken only before any data. It does not go through
      // store_block, so last_good_block stays 0 and block 1 is wanted next.
      rs->wanted_block = 0;
      if (rs->last_good_block != 0 || rs->received_block != 0) { co_await report_error("Block Sequence Error"); co_return; }
      // The header carries a plain sum of its 128 bytes in byte 131, whatever check the data
      // blocks use, so it is tested here and not with check_matches.
      if (p.count < 132 || checksum_of(p.bytes.data() + 3, 128) != p.bytes[131])
        { co_await report_error("Checksum/CRC Error"); co_return; }
      co_await acknowledge();
      HeaderInfo info;
      block0_parse_telink(p.bytes.data() + 3, info);
      rs->size = info.size;
      rs->bytes_remaining = info.size;
      rs->file_time = info.file_time;
      show_size(info.size);
      co_return;
    }
    if (!check_matches(x.check)) { co_await report_error("Checksum/CRC Error"); co_return; }
    const int wanted8 = int(rs->wanted_block & 0xFF);
    // The last good block came again, as happens when its acknowledgement was lost. It is
    // acknowledged once more so that the sender moves on, but not stored twice; with a window it
    // is dropped without an answer.
    if (rs->received_block == int(rs->last_good_block & 0xFF)) {
      if (x.options.windowed) co_return;
      transfer_window_line(x, 2, 8, "Duplicate Block Received");
      co_await acknowledge();
      co_return;
    }
    if (rs->received_block != wanted8) {
      if (rs->skip_ahead) {
        ++rs->skip_count;
        // Eight-bit numbers wrap, so a small number can be ahead of a large one: with 250 wanted,
        // 3 is ahead.
        bool ahead = rs->received_block > wanted8 || (wanted8 > 245 && rs->received_block < 10);
        // Nine such blocks are passed over after a NAK; the tenth ends the skipping and brings a
        // new NAK, in case the first was lost.
        if (ahead && rs->skip_count < 10) co_return;
        rs->skip_ahead = false;
      }
      { co_await report_error("Block Sequence Error"); co_return; }
    }
    int records = 0;
    // The header byte fixes the length: 133 or 132 for SOH, 3 + 1024 + 2 = 1029 for STX, 3 + 512 +
    // 4 = 519 for EM. The data is 1, 8 or 4 records.
    if (head == SOH && p.count == rs->expected_length)
      records = 1;
    else if (head == STX && p.count == 1029)
      records = 8;
    else if (head == EM && p.count == 519)
      records = 4;
    else if (head == SOH || head == STX || head == EM)
      { co_await report_error("Block Length Error"); co_return; }
    else
      { co_await report_error("Start of Header Error"); co_return; }
    // The answer comes before the data is stored, so a disk failure cannot take it back.
    // receive_file makes up for that by withholding the final acknowledgement.
    co_await acknowledge();
    co_await store_block(records, p);
    if (head != STX) x.nak_recovery = 0;
  }

  void mode_line() {
    // This also puts the check back to CRC-16, so for a MEGAlink block announce has to set CRC-32
    // again afterwards, before check_packet compares the values.
    x.check.mode = CHECK_CRC16;
    rs->expected_length = 133;
    std::string text = " CRC";
    if (x.options.megalink) text += "-32";
    if (x.check.initial_value == 0xFFFF) text += "f";
    text += " Mode. ";
    transfer_window_line(x, 1, 10, "%s", text.c_str());
  }

  // Calls the sender up to six times, about eight seconds each, until a block or an ending
  // character arrives. The first packet is left in rs->packet for receive_file to judge.
  Step<void> start_receiving(bool single) {
    Packet& p = rs->packet;
    rs->expected_length = 133;
    rs->start_char = 'C';
    x.check.mode = x.options.megalink ? CHECK_CRC32 : CHECK_CRC16;
    if (x.options.ack_numbered) {
      rs->start_char = NAK;
    } else if (x.options.windowed) {
      rs->start_char = 'W';
    } else if (x.setup.receive_with_checksum && !x.options.batch && !x.options.one_k) {
      rs->start_char = NAK;
      x.check.mode = CHECK_SUM;
      rs->expected_length = 132;
    }
    for (int attempt = 1; attempt <= 6; ++attempt) {
      // Silence makes the receiver fall back to an older protocol. 'C' is sent three times and
      // then NAK with checksums; 'W' is sent three times, then 'C' twice, then NAK once.
      if (attempt == 4 || attempt == 6) {
        if (rs->start_char == 'C') {
          rs->start_char = NAK;
          x.check.mode = CHECK_SUM;
          rs->expected_length = 132;
        } else if (rs->start_char == 'W') {
          rs->start_char = 'C';
          // A 'W' start is chosen only when acknowledgements are not numbered, so this switches
          // the window off.
          x.options.windowed = x.options.ack_numbered;
        }
      }
      if (x.options.ack_numbered) {
        // receive_file has already sent the acknowledgement of block 0, which starts the data, so
        // the first try only listens.
        if (attempt > 1) {
          xm_flush_input(x);
          const uint8_t start[3] = {rs->start_char, 0x01, 0xFE};
          x.io.send_bytes(x.io.user, start, 3);
        }
      } else {
        if (attempt == 1) co_await xm_delay(x, 1000);
        xm_flush_input(x);
        x.io.send_byte(x.io.user, rs->start_char);
      }
      // A single file is timed from the try that was answered. In a batch the clock was already
      // started while asking for the name.
      if (single) rs->start_ms = xm_now(x);
      co_await xm_receive_packet(x, p, rs->expected_length, 800);
      if (!x.carrier_ok) {
        // A lost carrier is made to look like a one-byte cancel, so the caller has one ending to
        // test for.
        p.bytes[0] = CAN;
        p.count = 1;
      }
      uint8_t b = p.bytes[0];
      // EOT too: a sender with an empty file ends it at once.
      if (b == SOH || b == STX || b == ETX || b == SYN || b == CAN || b == EM) co_return;
      if (b == EOT && p.count <= 90) co_return;
    }
  }

  // Tells from the first block's header byte which protocol the sender is really using, and sets
  // the tag and the screen line from it. With checksums there is nothing to tell apart, and the
  // tag stays XMODEM.
  void announce(const std::string& name) {
    Packet& p = rs->packet;
    if (x.check.mode == CHECK_SUM) return;
    uint8_t b = p.bytes[0];
    if (b == SOH || b == STX || b == SYN || b == EM) mode_line();
    if (b == SOH) {
      if (x.options.ack_numbered && !x.options.megalink) {
        x.protocol_tag = "SEALNK";
        transfer_window_line(x, 16, 10, "  SEAlink: %s", name.c_str());
      } else if (x.options.windowed && !x.options.ack_numbered) {
        x.protocol_tag = "WXMODM";
        transfer_window_line(x, 16, 10, "  WXmodem Protocol.");
      } else if (x.options.batch && !x.options.ymodem_batch) {
        x.protocol_tag = "MODEM7";
        transfer_window_line(x, 16, 10, "  Modem7 Mode: %s", name.c_str());
      } else if (x.options.ymodem_batch) {
        x.protocol_tag = "BYMODM";
        transfer_window_line(x, 16, 10, "  Ymodem Batch: %s", name.c_str());
      }
    } else if (b == STX) {
      x.protocol_tag = x.options.batch ? "BYMODM" : "YMODEM";
      if (x.options.batch)
        transfer_window_line(x, 16, 10, "  Ymodem Batch: %s", name.c_str());
      else
        transfer_window_line(x, 16, 10, "  Ymodem Protocol.");
    } else if (b == SYN) {
      x.protocol_tag = x.options.one_k ? "1kTLNK" : "TELINK";
      transfer_window_line(x, 16, 10, x.options.one_k ? "  1k Telink Mode: %s" : "  Telink Mode: %s", name.c_str());
    } else if (b == EM) {
      x.protocol_tag = "MEGLNK";
      transfer_window_line(x, 16, 10, "  MegaLink: %s", name.c_str());
      // mode_line has just set CRC-16; without this the four-byte check of the MEGAlink block
      // already received would be compared in the wrong mode.
      x.check.mode = CHECK_CRC32;
    } else if (b == ETX || b == CAN) {
      x.carrier_ok = 0;
    }
  }

  // Receives one file into `path`; 0 when it arrived complete.
  Step<int> receive_file(std::string path, std::string name, const HeaderInfo* info) {
    x.protocol_tag = "XMODEM";
    rs->skip_ahead = false;
    rs->ack_count = 0;
    rs->skip_count = 0;
    x.errors = x.consecutive_errors = 0;
    if (!x.options.ack_numbered) co_await xm_drain_and_flush(x);
    // A file that is not taken ends the transfer, and the sender is told
    // so: in a batch it has sent the name already and waits for the
    // data's start, alone it waits for the receiver's first word.
    TransferFiles& files = xm_files(x);
    if (files.exists(files.user, path) && !transfer_ask_overwrite(x, path.c_str())) {
      transfer_message(x, "\n");
      co_await xm_send_cancel(x);
      co_return 1;
    }
    if (int err = files.create(files.user, path)) {
      transfer_cannot(x, create_failure(err));
      co_await xm_send_cancel(x);
      // Any result but 0 makes xm_receive_all end the batch, so the error number itself can serve
      // as the result.
      co_return err;
    }
    transfer_cursor(x, false);
    rs->blocks_received = 0;
    rs->last_good_block = 0;
    rs->wanted_block = 1;
    rs->received_block = 0;
    rs->records_buffered = 0;
    rs->write_error = 0;
    rs->size = info ? info->size : -1;
    // With no header, or a header without a size, the file runs to the sender's EOT and keeps the
    // padding of its last block.
    rs->bytes_remaining = rs->size >= 0 ? rs->size : NO_SIZE;
    rs->file_time = info ? info->file_time : 0;
    rs->mtime = info ? info->mtime : 0;
    transfer_table(x, true);
    if (x.options.ack_numbered) {
      // Numbered acknowledgement of block 0, sent only now that the file exists: it tells the
      // sender that the header was taken and the data may start.
      const uint8_t ack[3] = {ACK, 0x00, 0xFF};
      x.io.send_bytes(x.io.user, ack, 3);
    }
    co_await start_receiving(!x.options.batch);
    announce(name);
    Packet& p = rs->packet;
    // CAN and EOT count as an ending only in a short packet. The shortest block has 132 bytes, so
    // 90 leaves room for stray bytes after the character.
    while (x.carrier_ok && !(p.count <= 90 && (p.bytes[0] == CAN || p.bytes[0] == EOT))) {
      co_await check_packet();
      while (x.carrier_ok) {
        show_status();
        co_await xm_receive_packet(x, p, rs->expected_length, 1000);
        if (!x.carrier_ok) break;
        // Ten seconds of silence count as an error and bring a NAK for the block after the last
        // good one; the inner loop then listens again without calling check_packet.
        if (p.count == 0) {
          transfer_window_line(x, 2, 8, "Timeout error");
          rs->wanted_block = rs->last_good_block + 1;
          Packet response;
          co_await error_response(response);
          continue;
        }
        if (x.options.megalink && p.bytes[0] == RS && p.count <= 3) {
          transfer_window_line(x, 2, 8, "Status request received");
          // Forces send_response to send the acknowledgement it would otherwise only count, as the
          // sender is waiting for this one.
          rs->ack_count = 32000;
          co_await send_response(ACK, rs->last_good_block);
          continue;
        }
        break;
      }
    }
    x.nak_recovery = 0;
    show_status(true);
    co_await xm_drain_and_flush(x);
    // Noted before the last flush, because a failing write clears carrier_ok. A write error then
    // turns it to false below.
    bool eot = x.carrier_ok && p.count <= 90 && p.bytes[0] == EOT;
    // The rest of the file reaches the disk, and the disk takes it, before
    // the end is acknowledged: a file that could not be stored whole is not
    // a received file.
    co_await flush_disk(0);
    int64_t size = files.size(files.user);
    if (!rs->write_error) {
      if (int err = files.finish(files.user)) disk_error(err);
    }
    if (rs->write_error) eot = false;
    if (!x.carrier_ok) co_await xm_send_cancel(x);
    transfer_message(x, "\n\n");
    int result = 1;
    FileEnd end;
    end.receiving = true;
    end.speed = x.io.connect_speed;
    if (eot) {
      rs->ack_count = 32000;
      if (x.options.megalink) {
        // MEGAlink gets three bare ACKs for the end, without a block number; the other protocols
        // get their usual answer.
        static const uint8_t acks[3] = {ACK, ACK, ACK};
        co_await xm_send_paced(x, acks, 3);
      } else {
        co_await send_response(ACK, rs->last_good_block);
      }
      co_await xm_drain(x);
      // The EOT has been acknowledged by now, but the result stays 1, so the batch stops here.
      // Without an announced size the EOT alone decides.
      if (rs->size >= 0 && rs->bytes_remaining > 0) {
        // The sender ended before the size it announced: not a good file.
        end.outcome = FileOutcome::incomplete;
        transfer_file_end(x, end);
      } else {
        end.outcome = FileOutcome::complete;
        end.elapsed_ms = xm_now(x) - rs->start_ms;
        end.text = x.protocol_tag + " RX: " + name;
        end.size = size;
        if (size >= 0) {
          x.report.bytes += size;
          x.report.elapsed_ms += end.elapsed_ms;
        }
        transfer_file_end(x, end);
        x.report.received.push_back(path);
        ++x.report.files_ok;
        result = 0;
      }
    } else {
      transfer_file_end(x, end);
    }
    files.close_write(files.user);
    transfer_clear_row(x, 8);
    transfer_clear_row(x, 11);
    transfer_clear_row(x, 12);
    transfer_cursor(x, true);
    co_return result;
  }

  // Asks for block 0, which holds the name and size, with the start character followed by 01 FE.
  // An EOT in its place means that there are no more files. Each way out after a changed timeout
  // must put the saved one back.
  Step<Header> sealink_header(int attempts, HeaderInfo& info) {
    Packet& p = rs->packet;
    co_await xm_drain_and_flush(x);
    x.check.mode = CHECK_CRC16;
    int16_t saved_timeout = x.options.interbyte_timeout;
    uint8_t start = 'C';
    for (int attempt = 0; attempt < attempts + 1; ++attempt) {
      rs->start_ms = xm_now(x);
      xm_flush_input(x);
      const uint8_t s[3] = {start, 0x01, 0xFE};
      x.io.send_bytes(x.io.user, s, 3);
      uint16_t saved_iv = x.check.initial_value;
      // The header's CRC always starts from 0, even when the previous file left 0xFFFF for its
      // data; the old value returns right after the packet.
      x.check.initial_value = 0;
      int n = co_await xm_receive_packet(x, p, 133, 800);
      x.check.initial_value = saved_iv;
      if (!x.carrier_ok) co_return Header::fail;
      // Once anything has been heard, the sender is there, so the further tries say NAK instead of
      // 'C'.
      if (n > 0) start = NAK;
      uint8_t b = p.bytes[0];
      if (n == 0) continue;
      if (b == SOH) {
        if (p.bytes[1] != 0) {
          transfer_window_line(x, 2, 8, "Block Sequence Error");
        } else if (n == 133 && check_matches(x.check) && block0_parse_telink(p.bytes.data() + 3, info)) {
          show_size(info.size);
          // The header itself tells which start value the data blocks' CRC uses; it is followed
          // only with MEGAlink.
          x.check.initial_value = info.all_ones && x.options.megalink ? 0xFFFF : 0;
          x.options.interbyte_timeout = saved_timeout;
          co_return Header::name;
        } else {
          transfer_window_line(x, 2, 8, "Checksum/CRC Error");
        }
      } else if (b == EOT) {
        if (x.options.megalink) {
          static const uint8_t acks[3] = {ACK, ACK, ACK};
          co_await xm_send_paced(x, acks, 3);
        } else {
          const uint8_t ack[3] = {ACK, 0x00, 0xFF};
          x.io.send_bytes(x.io.user, ack, 3);
        }
        co_await xm_drain(x);
        x.options.interbyte_timeout = saved_timeout;
        co_return Header::end;
      } else if (n == 2) {
        // Two bytes and no known start: the wait between bytes becomes two seconds for the next
        // try. From the second try on, CR is sent and the batch taken as ended.
        x.options.interbyte_timeout = 200;
        if (attempt >= 1) {
          x.io.send_byte(x.io.user, CR);
          x.options.interbyte_timeout = saved_timeout;
          co_return Header::end;
        }
      } else if (b == CAN || b == ETX) {
        break;
      } else {
        transfer_window_line(x, 2, 8, "Start of Header Error");
      }
    }
    x.options.interbyte_timeout = saved_timeout;
    co_return Header::fail;
  }

  Step<Header> ymodem_header(int attempts, HeaderInfo& info) {
    Packet& p = rs->packet;
    x.check.mode = CHECK_CRC16;
    x.check.initial_value = 0;
    uint8_t start = 'C';
    for (int attempt = 0; attempt < attempts; ++attempt) {
      rs->start_ms = xm_now(x);
      xm_flush_input(x);
      x.io.send_byte(x.io.user, start);
      // 133 is only the first guess: when the packet begins with STX, xm_receive_packet raises its
      // target to 1029, so a 1k header arrives whole.
      int n = co_await xm_receive_packet(x, p, 133, 800);
      if (!x.carrier_ok) co_return Header::fail;
      if (n > 0) start = NAK;
      uint8_t b = p.bytes[0];
      if (n == 0) continue;
      if (b == SOH || b == STX) {
        int length = b == SOH ? 133 : 1029;
        if (uint8_t(p.bytes[2] ^ 0xFF) != p.bytes[1] || p.bytes[1] != 0) {
          transfer_window_line(x, 2, 8, "Block Sequence Error");
        } else if (n != length || !check_matches(x.check)) {
          transfer_window_line(x, 2, 8, "Checksum/CRC Error");
        } else {
          // Acknowledged before it is parsed, because the block that ends the batch needs its ACK
          // as well. The parser gets the length without 3 header and 2 CRC bytes: 128 or 1024.
          x.io.send_byte(x.io.user, ACK);
          if (!block0_parse_ymodem(p.bytes.data() + 3, length - 5, info)) co_return Header::end;
          show_size(info.size);
          co_return Header::name;
        }
      } else if (b == EOT || b == CAN || b == ETX) {
        // Before the first file such a character means that nothing could be received; after one
        // it simply ends the batch.
        co_return rs->first_header ? Header::fail : Header::end;
      } else {
        transfer_window_line(x, 2, 8, "Start of Header Error");
      }
    }
    co_return Header::fail;
  }

  // Takes the name one character at a time, answering each with ACK. At SUB the sum goes back, and
  // the sender's ACK confirms it. The name then goes through modem7_unpack, and an empty result is
  // a failure.
  Step<Header> telink_header(HeaderInfo& info) {
    Packet& p = rs->packet;
    co_await xm_drain_and_flush(x);
    // The sum starts with SUB because the closing SUB is not added when it arrives. For the name
    // "A" it is 26 + 65 = 91; only the low eight bits are sent.
    unsigned sum = SUB;
    x.io.send_byte(x.io.user, NAK);
    std::string name;
    int handled = 0, waits = 0;
    for (;;) {
      co_await xm_receive_packet(x, p, 1, 800);
      if (!x.carrier_ok) co_return Header::fail;
      if (p.count == 0) {
        // Silence is forgiven only before the sender's first byte: nine times another NAK is sent,
        // and the tenth silence gives up.
        if (handled) co_return Header::fail;
        if (++waits >= 10) co_return Header::fail;
        rs->start_ms = xm_now(x);
        x.io.send_byte(x.io.user, NAK);
        continue;
      }
      uint8_t b = p.bytes[0];
      ++handled;
      if (b == SOH || b == STX || b == SYN || b == CAN) co_return Header::fail;
      if (b == EOT) {
        x.io.send_byte(x.io.user, ACK);
        co_await xm_drain(x);
        co_return Header::end;
      }
      if (b == ACK) {
        // An ACK as the very first byte confirms nothing, since no name has been received yet, and
        // is passed over.
        if (handled > 1) {
          info = HeaderInfo{};
          info.name = modem7_unpack(name);
          co_return info.name.empty() ? Header::fail : Header::name;
        }
      } else if (b == NAK || b == 'u') {
        // The sender did not accept the exchange. next_header calls this step again, which begins
        // with an empty name and a new sum.
        co_return Header::retry;
      } else if (b == SUB) {
        x.io.send_byte(x.io.user, uint8_t(sum));
      } else {
        x.io.send_byte(x.io.user, ACK);
        name += char(b);
        sum += b;
      }
      // Bounds the exchange with a sender that never finishes. It is tested last, so a confirming
      // ACK may still be the 21st byte.
      if (handled >= 21) co_return Header::fail;
    }
  }

  Step<Header> next_header(HeaderInfo& info) {
    // The sender may not be ready before the first file, so there are more tries then. The rounds
    // repeat only for telink_header, the one step that returns retry; the other two count their
    // own tries.
    int attempts = rs->first_header ? 8 : 3;
    for (int round = 0; round < attempts; ++round) {
      Header h;
      if (x.options.ack_numbered)
        h = co_await sealink_header(attempts, info);
      else if (x.options.ymodem_batch)
        h = co_await ymodem_header(attempts, info);
      else
        h = co_await telink_header(info);
      if (h != Header::retry) co_return h;
    }
    co_return Header::fail;
  }

};

// Keeps the separator, so the rest of the string is the bare name: "C:\DL\A.TXT" gives "C:\DL\". A
// separator at the very start only, or a part longer than 80 characters, gives an empty string.
std::string directory_part(const std::string& spec) {
  size_t cut = spec.find_last_of(":\\/");
  if (cut == std::string::npos || cut + 1 < 2 || cut + 1 > 80) return "";
  return spec.substr(0, cut + 1);
}

}  // namespace

// Runs a whole reception. Without batch, s is the file to create; in a batch only its directory
// part is used, and the names come from the sender. The outcome is left in x.failed and x.report.
Step<void> xm_receive_all(TransferSession& x, std::string s) {
  Receiver run{x};
  RecvState& state = run.state;
  x.report = TransferReport{};
  int mx = x.setup.disk_records > 0 ? x.setup.disk_records : 16;
  // At least 64 records are gathered, so the fallback of 16 above ends up as 64 too, a buffer of 8
  // KB plus one spare record.
  state.mx = mx < 64 ? 64 : mx;
  state.disk.resize(size_t(state.mx) * 128 + 128);
  transfer_begin(x, true);
  x.carrier_ok = 1;
  x.nak_recovery = 0;
  line_8n1(x, true);
  int result = 1;
  if (!x.options.batch) {
    std::string dir = directory_part(s);
    std::string name = s.substr(dir.size());
    result = co_await run.receive_file(host_path_as_written(s), name, nullptr);
  } else {
    std::string dir = directory_part(s);
    HeaderInfo info;
    Header h = co_await run.next_header(info);
    // A sender that ends before naming any file makes an empty batch, which counts as success.
    if (h == Header::end) result = 0;
    while (h == Header::name) {
      state.first_header = false;
      std::string path = host_path_join(dir, info.name);
      result = co_await run.receive_file(path, info.name, &info);
      if (result != 0) break;
      h = co_await run.next_header(info);
      // After a good file the batch succeeds only if the sender ends it properly; failing to get
      // the next header makes the whole run fail, though the stored files stay in the report.
      if (h != Header::name) result = h == Header::end ? 0 : 1;
    }
  }
  line_8n1(x, false);
  x.failed = int16_t(result);
  transfer_cursor(x, true);
  // A MEGAlink header may have left 0xFFFF here, which must not reach the next transfer on this
  // session.
  x.check.initial_value = 0;
}
