// File transfer: the block checks, packet reception, the Xmodem-family
// sender and receiver, protocol selection, external protocol programs and
// ASCII transmit.  Everything the transfer code needs from the line, the
// clock and the keyboard goes through `transfer_io`, so the protocols run
// unchanged over the serial driver, over a raw descriptor (tools/qx_xfer)
// and against a scripted far end in the tests.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

void receive_command();   // Alt-R, and PgDn outside VT-100 emulation
void transmit_command();  // Alt-T, and PgUp outside VT-100 emulation
void transmit_ascii_file(const char* name);  // Alt-A (empty name: ask)

// ---------------------------------------------------------------- line
struct TransferIo {
  void (*send_byte)(uint8_t byte);
  void (*send_bytes)(const uint8_t* bytes, int count);
  int (*poll)();                 // next received byte or -1
  bool (*bytes_waiting)();
  void (*flush_input)();         // empty the receive ring
  void (*reset_output)();        // drop unsent output
  void (*wait_output_empty)();   // wait until the transmit ring is empty
  int (*tx_pending)();           // bytes still in the transmit ring
  int (*carrier)();              // 1 when the carrier is present
  uint64_t (*now_ms)();          // monotonic milliseconds
  void (*idle)(int ms);          // nothing to do for a while: may block up to ms
  int (*key)();                  // a typed key: 0 none, 27 Esc, else the byte
  // Up to max received bytes at once, 0 when none are waiting (null: the
  // transfer reads byte by byte through poll).
  int (*read)(uint8_t* out, int max) = nullptr;
};
extern TransferIo transfer_io;
TransferIo transfer_io_serial();  // the serial driver, the real clock, the keyboard

// Helpers built on transfer_io.
void xfer_drain_and_flush();      // transmit ring runs empty, then receive ring emptied
void xfer_wait_quiet(int n);      // drop unsent output, wait for n*10 ms of silence (max 10 s)
void xfer_delay_ms(int ms);
void xfer_send_string_paced(const uint8_t* bytes, int count);  // 10 ms apart

// --------------------------------------------------------- block checks
constexpr uint8_t SOH = 0x01, STX = 0x02, ETX = 0x03, EOT = 0x04, ACK = 0x06;
constexpr uint8_t BS = 0x08, CR = 0x0D, DLE = 0x10, XON = 0x11, XOFF = 0x13;
constexpr uint8_t NAK = 0x15, SYN = 0x16, CAN = 0x18, EM = 0x19, SUB = 0x1A, RS = 0x1E;

constexpr int PACKET_MAX = 1029;
struct Packet {
  int16_t count = 0;
  std::array<uint8_t, PACKET_MAX + 3> bytes{};
};

enum CheckMode : uint16_t { CHECK_SUM = 0, CHECK_CRC16 = 1, CHECK_CRC32 = 2 };

// The register halves hold the check in its direct (table) form: after
// check_finish they hold exactly what the bit-serial shift register of the
// zero-augmented form holds.
struct BlockCheck {
  uint16_t mode = CHECK_SUM;
  uint16_t reg_high = 0, reg_low = 0;
  uint16_t current_byte = 0;
  uint16_t initial_value = 0;
  uint16_t received_high = 0, received_low = 0;
};
extern BlockCheck block_check;

void check_reset();
void check_update(uint8_t byte);
void check_update_block(const uint8_t* data, int count);
void check_finish(const Packet& packet);
bool check_matches();            // computed == received, both halves
int check_length();              // 1, 2 or 4 bytes for the current mode
void check_append(uint8_t* out); // the check bytes in line order
uint16_t make_word(uint8_t high, uint8_t low);
// The bit-serial reference steps (zero-augmented shift registers).
void crc16_step(uint16_t& reg, uint8_t byte);
void crc32_step(uint32_t& reg, uint8_t byte);
// One-shot checks over a buffer, as a received block would compute them.
uint8_t checksum_of(const uint8_t* data, int count);
uint16_t crc16_of(const uint8_t* data, int count);
uint32_t crc32_of(const uint8_t* data, int count, bool all_ones);

// --------------------------------------------------------- options
struct TransferOptions {
  int16_t batch = 0, one_k = 0, ymodem_batch = 0, ack_numbered = 0;
  int16_t sealink = 0, megalink = 0, windowed = 0;
  int16_t interbyte_timeout = 200;   // hundredths of a second
  std::array<bool, 256> escape{};    // bytes sent as DLE, byte ^ 0x40
};
extern TransferOptions transfer_options;
extern int16_t carrier_ok;
extern int16_t transfer_failed;
extern int16_t receiver_started;
extern int16_t nak_recovery;
extern int16_t receive_with_checksum;  // Alt-5

enum class ProtocolKind : uint8_t { builtin, external };
struct ProtocolRow {
  char code;            // 'A'..'L'
  char key;             // menu key
  const char* menu_line;
  const char* name;
  ProtocolKind kind;
  bool asks_name;       // the receive asks for a file name
  bool pick_list;       // the send offers the pick list
  bool batch_name_star; // a receive takes the name "*"
  int16_t batch, one_k, ymodem_batch, windowed, ack_numbered, sealink, megalink;
  int16_t interbyte_timeout;
  bool megalink_escapes;
  const char* external_stem;  // "KR", "ZM", "YG", "CISB", or null
  const char* label_tx;
  const char* label_rx;
};
extern const std::array<ProtocolRow, 12> transfer_protocols;
const ProtocolRow* protocol_row(char code);  // null for none
void options_reset();
void options_set(char code);   // resets, then applies the row (built-in codes)

// --------------------------------------------------------- reception
int receive_packet(Packet& packet, int length, int32_t first_timeout);

// --------------------------------------------------------- block 0
struct HeaderInfo {
  int64_t size = -1;          // -1 when the sender gave none
  uint32_t file_time = 0;     // DOS time word | date word << 16
  std::string name;           // a plain name, safe inside the download directory
  bool all_ones = false;      // MEGAlink: the all-ones CRC-32 variant
  bool end_of_batch = false;  // Ymodem: the empty header block
};
// Fills the 128-byte data field of a block 0.
void block0_build_telink(uint8_t* data, const char* name, uint32_t size, uint32_t dos_time, bool all_ones);
void block0_build_ymodem(uint8_t* data, int length, const char* name, uint64_t size, int64_t mtime);
bool block0_parse_telink(const uint8_t* data, HeaderInfo& info);
bool block0_parse_ymodem(const uint8_t* data, int length, HeaderInfo& info);
// A name from the remote side made into one plain file name: only the last
// component, control characters and separators replaced, never "." or "..".
std::string safe_file_name(const std::string& remote, size_t max_length = 60);
// The Modem7 11-character form of a name and back.
std::string modem7_name(const char* name);
std::string modem7_unpack(const std::string& eleven);

// --------------------------------------------------------- send and receive
struct SendItem {
  std::string name;  // without directory
  int32_t size = 0;
  bool marked = true;
};
extern std::vector<SendItem> send_list;
extern std::string send_dir;          // joined with each name
int build_send_list(const char* spec, int64_t& total_bytes);
void free_send_list();
// The files a specification names, as paths from the current directory,
// one per file (wildcards expanded as the send list expands them); an
// item that matches nothing is kept as written.
std::vector<std::string> send_spec_paths(const char* spec);

void send_files();
void receive_files(const char* spec);

// Questions the transfer asks; the UI versions by default.
extern bool (*transfer_ask_overwrite)(const char* path);
// Result of the last transfer for the window and tests.
struct TransferReport {
  int files_ok = 0;
  int errors = 0;           // block errors over the run
  std::vector<std::string> received;  // paths of files received completely
  int64_t bytes = 0;        // bytes of the files that went through
  uint64_t elapsed_ms = 0;  // their transfer time, handshake to end
};
extern TransferReport transfer_report;

// --------------------------------------------------------- window
// Error counters of the file in progress (ask_continue resets them).
extern int16_t transfer_errors, transfer_consecutive_errors;
// Set by programs without a person at the keyboard (tools/qx_xfer): no
// alarms, no questions; the error limit then cancels.
extern int16_t transfer_unattended;
void transfer_check();
// Whether the status row is to be drawn now: at most every
// STATUS_INTERVAL_MS while blocks go by (nobody reads faster, and
// formatting it for every block costs a tenth of a fast transfer's time),
// at once when the error count changed or when forced (the final state).
constexpr uint64_t STATUS_INTERVAL_MS = 40;
bool transfer_status_due(bool force);
void ask_continue(Packet& response);
void send_cancel();
void modem_buffer_delay();
void transfer_window_line(int col, int row, const char* format, ...) __attribute__((format(printf, 3, 4)));
void transfer_clear_row(int row);
void transfer_statistics(int64_t size, uint64_t elapsed_ms, const char* text);
void elapsed_text_ms(uint64_t ms, char* out);  // as elapsed_text: "   %2d.%02d" (m.ss) under an hour, "%2d:%02d.%02d" (h:mm.ss) above; out >= 12
void draw_status_table(bool receiving);
void after_transfer_pause();
// Bytes per second and efficiency in percent, as the summary shows them.
void transfer_rating(int64_t bytes, int64_t seconds, int32_t speed, int64_t& cps, int64_t& efficiency);

// --------------------------------------------------------- external programs
// The program to run and its arguments, one string each; args[0] is the
// program (a path, or a bare name looked up on PATH).  It is run without a
// shell, so no file name or other outside text is ever read again as a
// command.  Empty when the code has no external program.
struct ExternalCommand {
  std::vector<std::string> args;
};
ExternalCommand external_command(char code, bool receiving, const char* name);
std::string external_find(const char* program);  // full path, or empty
void run_external(const ExternalCommand& command, const char* label, const char* name, bool receiving);
void external_summary(bool receiving);

// --------------------------------------------------------- menu
int choose_protocol_and_name(char direction, char& code, char* name);
char protocol_menu();
void guess_name_from_screen(char* name);
bool pick_list();
char protocol_for_key(char key);  // 'A'..'L', 27, 13 or 0
// The name a host prompt on the screen proposes, from rows of text ending
// at the cursor (tested apart from the screen).
std::string guess_name_from_rows(const std::vector<std::string>& rows, int cursor_col);

// ASCII transmit: the pace character and the end-of-line text the
// settings "PC" and "EL" give.
uint8_t ascii_pace_character(const char* setting);
std::string ascii_end_of_line(const char* setting);

// Script entries.
int script_send(const char* spec);
int script_receive(const char* spec);
int script_external(bool receiving, char code, const char* name);
