// File transfer: the block checks, packet reception, the Xmodem-family
// sender and receiver, protocol selection, external protocol programs and
// ASCII transmit.  A transfer is a session (TransferSession): everything
// the protocols need from the line, the clock and the keyboard goes through
// its `io`, and everything they show or ask through its `events`, so the
// protocols run unchanged over the serial driver with the screen, over a
// raw descriptor (tools/qx_xfer) and against a scripted far end in the
// tests, and two sessions can run side by side in one process.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

void receive_command();   // Alt-R, and PgDn outside VT-100 emulation
void transmit_command();  // Alt-T, and PgUp outside VT-100 emulation

// ---------------------------------------------------------------- line
// The line, the clock and the keyboard of one transfer.  Every operation
// gets `user`, so that two lines (two sessions) live in one process.
struct TransferIo {
  void* user = nullptr;
  void (*send_byte)(void* user, uint8_t byte) = nullptr;
  void (*send_bytes)(void* user, const uint8_t* bytes, int count) = nullptr;
  int (*poll)(void* user) = nullptr;               // next received byte or -1
  bool (*bytes_waiting)(void* user) = nullptr;
  void (*flush_input)(void* user) = nullptr;       // empty the receive ring
  void (*reset_output)(void* user) = nullptr;      // drop unsent output
  void (*wait_output_empty)(void* user) = nullptr; // wait until the transmit ring is empty
  int (*tx_pending)(void* user) = nullptr;         // bytes still in the transmit ring
  int (*carrier)(void* user) = nullptr;            // 1 when the carrier is present
  uint64_t (*now_ms)(void* user) = nullptr;        // monotonic milliseconds
  void (*idle)(void* user, int ms) = nullptr;      // nothing to do for a while: may block up to ms
  int (*key)(void* user) = nullptr;                // a typed key: 0 none, 27 Esc, else the byte
  // Up to max received bytes at once, 0 when none are waiting (null: the
  // transfer reads byte by byte through poll).
  int (*read)(void* user, uint8_t* out, int max) = nullptr;
  // The next received byte left waiting, -1 when none (null: not known).
  int (*peek)(void* user) = nullptr;
  // The line's own operations; null where the line has none of it.
  void (*xoff_detect)(void* user, bool on) = nullptr;  // a received XOFF holds the output
  void (*line_8n1)(void* user, bool on) = nullptr;     // 8 bits, no parity for the transfer, and back
  void (*auto_xoff)(void* user, bool on) = nullptr;    // the driver's own XOFF when its ring fills
  int32_t connect_speed = 0;   // the speed the call connected at, bit/s (0 unknown)
  int tx_capacity = 1279;      // bytes the transmit ring holds
};
TransferIo transfer_io_serial();  // the serial driver, the real clock, the keyboard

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

void check_reset(BlockCheck& check);
void check_update(BlockCheck& check, uint8_t byte);
void check_update_block(BlockCheck& check, const uint8_t* data, int count);
void check_finish(BlockCheck& check, const Packet& packet);
bool check_matches(const BlockCheck& check);            // computed == received, both halves
int check_length(const BlockCheck& check);              // 1, 2 or 4 bytes for the current mode
void check_append(const BlockCheck& check, uint8_t* out); // the check bytes in line order
uint16_t make_word(uint8_t high, uint8_t low);
// The bit-serial reference steps (zero-augmented shift registers).
void crc16_step(uint16_t& reg, uint8_t byte);
void crc32_step(uint32_t& reg, uint8_t byte);
// One-shot checks over a buffer, as a received block would compute them.
uint8_t checksum_of(const uint8_t* data, int count);
uint16_t crc16_of(const uint8_t* data, int count);
uint32_t crc32_of(const uint8_t* data, int count, bool all_ones);
// The table-driven registers, carried across calls: CRC-16 as Xmodem and
// Zmodem check it (start at 0), CRC-32 reflected (start at 0xFFFFFFFF,
// the check is the complement of the result).
uint16_t crc16_run(uint16_t reg, const uint8_t* data, int count);
uint32_t crc32_run(uint32_t reg, const uint8_t* data, int count);

// --------------------------------------------------------- options
struct TransferOptions {
  int16_t batch = 0, one_k = 0, ymodem_batch = 0, ack_numbered = 0;
  int16_t sealink = 0, megalink = 0, windowed = 0;
  int16_t interbyte_timeout = 200;   // hundredths of a second
  std::array<bool, 256> escape{};    // bytes sent as DLE, byte ^ 0x40
};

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
  // qx's own engine runs it, unless the user's own program for it is in
  // the home directory.
  bool own_engine = false;
};
extern const std::array<ProtocolRow, 12> transfer_protocols;
const ProtocolRow* protocol_row(char code);  // null for none
void options_reset(TransferOptions& options);
void options_set(TransferOptions& options, char code);   // resets, then applies the row (built-in codes)

// --------------------------------------------------------- block 0
struct HeaderInfo {
  int64_t size = -1;          // -1 when the sender gave none
  uint32_t file_time = 0;     // DOS time word | date word << 16
  int64_t mtime = 0;          // Ymodem: seconds since 1970 (UTC), 0 when not given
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

// --------------------------------------------------------- the session
struct SendItem {
  std::string name;  // without directory
  int32_t size = 0;
  bool marked = true;
};

// Result of a transfer for the window, the scripts and the tests.
struct TransferReport {
  int files_ok = 0;
  int errors = 0;           // block errors over the run
  std::vector<std::string> received;  // paths of files received completely
  int64_t bytes = 0;        // bytes of the files that went through
  uint64_t elapsed_ms = 0;  // their transfer time, handshake to end
};

// The state of the status row, as the progress event reports it.
struct TransferProgress {
  bool receiving = false;
  int64_t blocks = 0;       // records sent or received
  int errors = 0;           // error count of the file in progress
  int64_t outstanding = 0;  // sending: blocks not yet acknowledged
  int wanted = 0;           // receiving: the block number wanted (low 8 bits)
  int packet = 0;           // the last block number on the line (low 8 bits)
  uint64_t elapsed_ms = 0;
};

enum class FileOutcome : uint8_t { complete, incomplete, canceled };
// The end of one file: what the summary shows and the log keeps.
// The window of an external program: what qx sees of it while it runs.
struct ExternalStatus {
  const char* label = "";     // "ZMODEM RX: "
  int64_t from_line = 0;      // bytes the line gave the program
  int64_t to_line = 0;        // bytes the program sent on the line
  uint64_t elapsed_ms = 0;
  const char* message = "";   // the last line of its error output
  bool ending = false;        // canceled: the program is being stopped
};

// The program's message as the window's line of `width` columns holds it:
// runs of blanks made one, and when it is still too long, words from its
// middle given up for ".." (a progress line keeps its count at the front
// and its rate and time at the end); a single word too long is cut.
constexpr size_t EXTERNAL_MESSAGE_WIDTH = 50;
std::string external_message_fit(std::string_view text, size_t width);

struct FileEnd {
  bool receiving = false;
  FileOutcome outcome = FileOutcome::canceled;
  std::string text;          // "XMODEM RX: NAME"
  int64_t size = 0;
  uint64_t elapsed_ms = 0;
  int32_t speed = 0;         // the line's connect speed
};

// How a transfer calls the user: the attention alarm before a question
// (too many errors), the alarm until a key that a message waits behind
// (a disk write failed), or the end of an ASCII transmit, whose key is
// left for the terminal the user comes back to.
enum class TransferAlarm : uint8_t { attention, until_key, ended };

// What a transfer shows and asks, reported to whoever drives it (the
// screen's implementation is transfer_screen_events).  Every entry may be
// null: nothing is shown, and a question is answered no.
struct TransferEvents {
  void* user = nullptr;
  void (*begin)(void* user, bool receiving) = nullptr;        // the transfer starts
  void (*table)(void* user, bool receiving) = nullptr;        // a file starts: its status table
  void (*progress)(void* user, const TransferProgress& now) = nullptr;  // the status row
  void (*line)(void* user, int col, int row, const char* text) = nullptr;  // a line of the window
  void (*clear_row)(void* user, int row) = nullptr;
  void (*message)(void* user, const char* text) = nullptr;    // running text below the table
  void (*file_end)(void* user, const FileEnd& end) = nullptr;
  void (*cannot)(void* user, const char* what) = nullptr;     // "Cannot <what>"
  void (*cannot_access)(void* user, const char* path) = nullptr;
  void (*alarm)(void* user, TransferAlarm kind) = nullptr;    // draw the user's attention
  bool (*ask_continue)(void* user) = nullptr;                 // after Esc or too many errors
  bool (*ask_overwrite)(void* user, const char* path) = nullptr;
  void (*carrier_lost)(void* user) = nullptr;
  void (*cursor)(void* user, bool shown) = nullptr;
  void (*status_line)(void* user) = nullptr;                  // the status line wants redrawing
  void (*external)(void* user, const ExternalStatus& now) = nullptr;  // an external program's window
  // A byte from the far end while ASCII text goes out, for the terminal
  // to show as it shows any received text (null: dropped).
  void (*received)(void* user, uint8_t c) = nullptr;
};

// What the sender and receiver read from the settings, taken once when
// the session is made.
struct TransferSetup {
  bool carrier_forced = false;  // "FC": carrier loss is not looked at
  bool slow_disk = false;       // "DM" SLOW: the disk and the line never busy at once
  bool fixed_dte = false;       // "FD": the modem buffers at a fixed DTE speed
  bool receive_with_checksum = false;  // Alt-5
  int disk_records = 16;        // "MX": records buffered for the disk
  bool zmodem_resume = false;   // QXEXTRA.CNF: a partly received file goes on from its end
  bool zmodem_escape_controls = false;  // QXEXTRA.CNF: every control character escaped
  bool zmodem_telnet_safe = false;      // the line is the built-in modem's: 0xFF and 0x7F escaped too
  uint8_t xon = XON, xoff = XOFF;
};

// What the Xmodem-family engine waits for after a step: the next step is
// wanted at wake_ms at the latest, sooner when bytes arrive (on_input);
// with `drain` the transmit ring is to run empty first (the line's own
// wait_output_empty).
struct XmWait {
  uint64_t wake_ms = 0;
  bool on_input = true;
  bool drain = false;
};
// The files of an Xmodem-family transfer: the sender reads its send
// list's files and the receiver writes what arrives through these.  Left
// empty, the session's files are the disk's (transfer/disk_files.cpp).
// An int result is 0, or the errno of the failure.
struct TransferFiles {
  void* user = nullptr;
  bool (*open_read)(void* user, const std::string& path, int64_t& size, int64_t& mtime) = nullptr;
  int (*read_at)(void* user, int64_t offset, uint8_t* out, int max) = nullptr;  // bytes read, 0 at the end
  void (*close_read)(void* user) = nullptr;
  bool (*exists)(void* user, const std::string& path) = nullptr;
  int (*create)(void* user, const std::string& path) = nullptr;
  int (*write)(void* user, const uint8_t* data, int count) = nullptr;
  // The file's time: mtime (seconds since 1970) when the sender gave it,
  // else the DOS time word | date word << 16.
  void (*set_time)(void* user, int64_t mtime, uint32_t dos_time) = nullptr;
  int64_t (*size)(void* user) = nullptr;   // of the file being written
  int (*finish)(void* user) = nullptr;     // what was written is on the disk
  void (*close_write)(void* user) = nullptr;
};
struct XmEngine;  // the running engine's state (transfer/xstep.h)
struct XmEngineFree {
  void operator()(XmEngine* engine) const;
};
struct ZmRun;  // qx's own Zmodem on the session while it runs (transfer/zmodem_run.cpp)
struct ZmRunFree {
  void operator()(ZmRun* run) const;
};

// One transfer: everything the sender and receiver need and report.  Two
// sessions may run in one process, each driven by its own caller.
struct TransferSession {
  TransferIo io;
  TransferEvents events;
  TransferOptions options;
  TransferSetup setup;
  BlockCheck check;
  TransferReport report;
  bool unattended = false;   // no person at the keyboard: no alarms, no questions
  int16_t carrier_ok = 1;
  int16_t failed = 0;        // 0 when the last transfer went through
  int16_t receiver_started = 0;
  int16_t nak_recovery = 0;
  int16_t errors = 0, consecutive_errors = 0;  // of the file in progress
  std::string protocol_tag = "XMODEM";  // six letters, for the log line
  std::vector<SendItem> send_list;
  std::string send_dir;      // joined with each name
  uint64_t status_last_ms = 0;
  int status_last_errors = -1;
  TransferFiles files;       // empty: the disk's
  std::unique_ptr<XmEngine, XmEngineFree> engine;  // the Xmodem-family engine while it runs
  std::unique_ptr<ZmRun, ZmRunFree> zmodem;        // the Zmodem run while it runs
};
TransferSetup transfer_setup_from_settings();
// The screen's implementation of the events: the transfer window, its
// questions and the summary with its log line.  `user` is the session.
TransferEvents transfer_screen_events(TransferSession& session);
// A session on the serial line with the screen's events, set up from the
// settings (the commands' and the scripts' session).
void transfer_session_screen(TransferSession& session);

// Helpers built on the session's line.
void xfer_drain_and_flush(TransferSession& s);  // transmit ring runs empty, then receive ring emptied
void xfer_delay_ms(TransferSession& s, int ms);
void xfer_send_string_paced(TransferSession& s, const uint8_t* bytes, int count);  // 10 ms apart

// --------------------------------------------------------- reception
int receive_packet(TransferSession& s, Packet& packet, int length, int32_t first_timeout);

// --------------------------------------------------------- send and receive
int build_send_list(TransferSession& s, const char* spec, int64_t& total_bytes);
void free_send_list(TransferSession& s);
// The files a specification names, as paths from the current directory,
// one per file (wildcards expanded as the send list expands them); an
// item that matches nothing is kept as written.
std::vector<std::string> send_spec_paths(const char* spec);

// The Xmodem-family protocols: each runs its session to the end through
// xmodem_run.
void send_files(TransferSession& s);
void receive_files(TransferSession& s, const char* spec);

// The same engine stepped by its caller.  Started, it is given the time
// and the bytes received since the last step, and sends what is due
// through the session's line; between steps it waits as xm_wait says.
// The keyboard and the carrier are the caller's, told with xm_key and
// xm_carrier.  Nothing inside it blocks, sleeps or reads the clock.
void xm_start_send(TransferSession& s);
void xm_start_receive(TransferSession& s, const char* spec);
bool xm_step(TransferSession& s, uint64_t now_ms, const uint8_t* in, int count);  // false: ended (s.failed)
XmWait xm_wait(const TransferSession& s);
int xm_bytes_held(const TransferSession& s);      // given to it and not yet taken
void xm_key(TransferSession& s, int key);         // Esc asks whether to go on; no ends the transfer
void xm_carrier(TransferSession& s, bool present);
// The one loop over the session's own line: reads what it has, looks at
// the keyboard and the carrier, steps, and idles until the engine's wait.
void xmodem_run(TransferSession& s);

// --------------------------------------------------------- window
// The keyboard-and-carrier test of every wait.
void transfer_check(TransferSession& s);
// Whether the status row is to be drawn now: at most every
// STATUS_INTERVAL_MS while blocks go by (nobody reads faster, and
// formatting it for every block costs a tenth of a fast transfer's time),
// at once when the error count changed or when forced (the final state).
constexpr uint64_t STATUS_INTERVAL_MS = 40;
bool transfer_status_due(TransferSession& s, bool force);
bool transfer_status_due(TransferSession& s, bool force, uint64_t now_ms);
void ask_continue(TransferSession& s, Packet& response);
void send_cancel(TransferSession& s);
void transfer_window_line(TransferSession& s, int col, int row, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void transfer_clear_row(TransferSession& s, int row);
void transfer_message(TransferSession& s, const char* text);
// The summary line and the log line of a file, and the call's totals.
void transfer_statistics(int64_t size, uint64_t elapsed_ms, int32_t speed, const char* text);
void elapsed_text_ms(uint64_t ms, char* out);  // as elapsed_text: "   %2d.%02d" (m.ss) under an hour, "%2d:%02d.%02d" (h:mm.ss) above; out >= 12
void after_transfer_pause(TransferSession& s);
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
// Runs the program on the session's line and summarises what it moved.
// Its error output goes to the window's message line and to the log,
// never to the terminal.  Esc or a carrier loss ends it (SIGTERM to its
// process group, SIGKILL after EXTERNAL_GRACE_MS) and the transfer is
// canceled: x.failed is set, whatever files it left are kept.  The alarm
// that calls the user to the summary is the window's (external_pause).
constexpr uint64_t EXTERNAL_GRACE_MS = 3000;
void run_external(TransferSession& s, const ExternalCommand& command, const char* label, const char* name,
                  bool receiving);
// The two halves of run_external: the program's run (false when it could
// not be started), then the summary of what it moved.  The caller holds
// the run's record between them.
struct ExternalRun {
  uint64_t start_ms = 0;
  bool receiving = false;
  bool failed = false;
  bool canceled = false;  // ended by Esc, or by a carrier loss it did not survive
  std::string label, name, parent_dir, work_dir;
};
bool external_run_program(TransferSession& s, ExternalRun& run, const ExternalCommand& command, const char* label,
                          const char* name, bool receiving);

// The relay between the line and a running program, an engine stepped by
// its caller.  The program is an ExternalChild: its standard input, output
// and error output, whether it has ended, and the signals that end it.  A
// read gives the bytes there (0: none now, -1: closed for good); a write
// the bytes taken (0: none now, -1: the input is gone).  The process's is
// in transfer/external.cpp; the tests supply their own.
struct ExternalChild {
  void* user = nullptr;
  int (*write_input)(void* user, const uint8_t* bytes, int count) = nullptr;
  void (*close_input)(void* user) = nullptr;
  int (*read_output)(void* user, uint8_t* out, int max) = nullptr;
  int (*read_errors)(void* user, uint8_t* out, int max) = nullptr;
  bool (*ended)(void* user, int& wait_status) = nullptr;  // true once it has ended
  void (*signal)(void* user, int sig) = nullptr;           // to its process group
};
// The program's error output, line by line: each line ended by LF is
// logged; one ended by CR (a progress line written over itself) only
// shows until the next one.  `shown` is what the window's message line
// holds: printable ASCII, anything else as '?'.
struct ExternalErrors {
  std::string label, current, last_cr, shown;
  bool changed = false;
};
void external_errors_take(ExternalErrors& e, const uint8_t* bytes, int count);
void external_errors_finish(ExternalErrors& e);
// What the relay's steps keep.  Esc (external_relay_key) or a carrier
// loss (external_relay_carrier) begins the end of the program: Esc sends
// SIGTERM at once, a carrier loss closes its input and gives it
// EXTERNAL_GRACE_MS to end by itself first; SIGKILL follows SIGTERM after
// EXTERNAL_GRACE_MS.  Once it has ended and its pipes are empty, the
// transmit ring runs empty, a far end left waiting by Esc gets the cancel
// string, and the run's `failed` is set.
struct ExternalRelay {
  enum class Phase : uint8_t { running, drained, cancel, done };
  ExternalChild child;
  Phase phase = Phase::done;
  std::vector<uint8_t> pending;  // from the line, not yet taken by the program
  bool input_open = true, output_open = true, errors_open = true;
  bool exited = false;
  int wait_status = 0;
  // Ending it: 0 running; 1 its input closed (the carrier went), SIGTERM
  // when it is not done within the grace period; 2 SIGTERM sent; 3 SIGKILL.
  int stage = 0;
  uint64_t stage_ms = 0;
  bool stage_clock = false;      // the carrier went: the stage's moment is the next step's
  int64_t from_line = 0, to_line = 0;
  ExternalErrors errors;
  uint64_t shown_ms = 0;
  size_t cancel_at = 0;          // bytes of the cancel string sent
  uint64_t until = 0;            // the end of a pause between them
  XmWait wait;
  // While this holds, the caller looks at the keyboard and the carrier
  // before each step.
  bool watching = false;
};
// The window's figures at most this often (and whenever the message changes).
constexpr uint64_t EXTERNAL_STATUS_MS = 250;
// A step that moved nothing waits this long for the program or the line.
constexpr uint64_t EXTERNAL_IDLE_MS = 2;
void external_relay_start(ExternalRelay& r, TransferSession& s, const ExternalRun& run, const ExternalChild& child,
                          uint64_t now_ms);
// One step: the bytes the line gave since the last; false once it has ended.
bool external_relay_step(ExternalRelay& r, TransferSession& s, ExternalRun& run, uint64_t now_ms, const uint8_t* in,
                         int count);
void external_relay_key(ExternalRelay& r, ExternalRun& run, int key, uint64_t now_ms);  // Esc cancels; any other key is dropped
void external_relay_carrier(ExternalRelay& r, TransferSession& s, bool present);
// The loop over the session's own line that runs the relay to the end.
void external_relay_run(ExternalRelay& r, TransferSession& s, ExternalRun& run);
void external_summary(TransferSession& s, const ExternalRun& run);
// At a door return from a door that made way for an external protocol
// program: the run the door file carried (door_external()) summed up as
// after the program itself, a receive when its label holds "RX:" after
// its first character.  A receive whose work directory is not there (a
// receive that used none) sums up nothing; false when nothing was.  The
// alarm after the summary leaves its key for the terminal.
bool external_summary_after_door(TransferSession& s);

// --------------------------------------------------------- qx's own Zmodem
// A batch sent (the session's send list from send_dir) or received (into
// `dir`, the current directory when empty) with the engine of zmodem.h,
// in the transfer window of the built-in protocols.  `received` holds
// bytes of the line read before the start (the header that started an
// automatic transfer), which the engine reads first.
void zmodem_send_files(TransferSession& s, std::string_view received = {});
void zmodem_receive_files(TransferSession& s, const std::string& dir, std::string_view received = {});
// A far end that waits for files (it runs rz) is told there are none: the
// session's closing exchange, so that it ends as after a batch, without
// the window.  Esc ends it with the cancel sequence.
void zmodem_send_nothing(TransferSession& s, std::string_view received = {});
// The same stepped by its caller, as the Xmodem family's: started, each
// zmodem_step reads what the session's line holds, answers it and sends
// what is due; zmodem_wait says when it wants the next step (at once, or
// after input or a moment).  The keyboard (Esc cancels, the cancel
// sequence goes out) and the carrier are the caller's, told with
// zmodem_key and zmodem_carrier.  The step that finds the transfer over
// tells its end (the summary, the session's report and `failed`) and
// returns false.  zmodem_run is the loop the three calls above run.
void zmodem_start_send(TransferSession& s, std::string_view received = {});
void zmodem_start_receive(TransferSession& s, const std::string& dir, std::string_view received = {});
bool zmodem_step(TransferSession& s);
XmWait zmodem_wait(const TransferSession& s);
void zmodem_key(TransferSession& s, int key);
void zmodem_carrier(TransferSession& s, bool present);
void zmodem_run(TransferSession& s);
// Whether the user's own program (ZMTX or ZMRX in the home directory) is
// to run rather than qx's own engine.
bool zmodem_own_program(bool receiving);

// Zmodem that starts by itself in the terminal: the terminal watches the
// received bytes for the start of a transfer (drain_line_input) while
// this says so (ZMODEM_AUTO in QXEXTRA.CNF, and no script running outside
// its ONLINE, which pauses the watch), and the main loop runs the start
// it found: ZRQINIT a download, ZRINIT an upload of files asked for.
bool zmodem_auto_watching();
void zmodem_auto_pause(bool paused);
bool zmodem_auto_paused();
void zmodem_auto_reset();
void zmodem_auto_run(int start);

// --------------------------------------------------------- menu
int choose_protocol_and_name(char direction, char& code, char* name);
char protocol_menu();
void guess_name_from_screen(char* name);
bool pick_list(TransferSession& s);
char protocol_for_key(char key);  // 'A'..'L', 27, 13 or 0
// The name a host prompt on the screen proposes, from rows of text ending
// at the cursor (tested apart from the screen).
std::string guess_name_from_rows(const std::vector<std::string>& rows, int cursor_col);

// ASCII transmit: the pace character and the end-of-line text the
// settings "PC" and "EL" give.
uint8_t ascii_pace_character(const char* setting);
std::string ascii_end_of_line(const char* setting);

// ASCII transmit as its own engine, stepped by its caller as the
// Xmodem-family engine is: a text file goes out line by line as if typed,
// each line followed by the chosen end of line; with a delay between
// characters each waits for the transmit ring to run empty and then the
// delay; with a pace character, after each line the transmit ring runs
// empty and up to ASCII_PACE_WAIT_MS pass for the far end to answer with
// it.  After the last line the far end's answer is still taken for
// ASCII_TAIL_MS.  Every byte handed to a step goes to the session's
// `received` event.  The engine reads the clock only from its steps and
// sends through the session's line; the file is the caller's, handed in
// open.
constexpr uint64_t ASCII_PACE_WAIT_MS = 5000;
constexpr uint64_t ASCII_TAIL_MS = 500;
constexpr size_t ASCII_LINE_MAX = 257;  // a longer line goes out in pieces of this length
struct AsciiSetup {
  bool paced = false;        // a pace character was given ("PC")
  uint8_t pace = 0;
  std::string eol = "\r";    // "EL"
  bool pad_blank = false;    // an empty line goes out as one blank ("BP")
  int char_delay_ms = 0;     // between characters ("AD")
};
AsciiSetup ascii_setup_from_settings();

struct AsciiFileClose {
  void operator()(FILE* f) const;
};
struct AsciiTransmit {
  enum class Phase : uint8_t { flush, next_line, chars, char_delay, ring, pace_start, pace, tail, done };
  AsciiSetup setup;
  std::unique_ptr<FILE, AsciiFileClose> file;
  Phase phase = Phase::done;
  std::string out;           // the line going out, then its end of line
  size_t at = 0;             // characters of `out` sent
  size_t eol_at = 0;         // where its end of line begins
  int ring_limit = 0;        // the ring phase lasts until this many bytes are left unsent
  uint64_t until = 0;        // the end of a delay, of the pace wait or of the tail
  XmWait wait;
  // While this holds, the caller looks at the keyboard (Esc asks whether to
  // go on, as in any transfer) and the carrier before each step; the tail
  // after the last line looks at neither.
  bool watching = false;
};
// Starts the transmit of `file` (the engine closes it when it has sent it).
void ascii_start(AsciiTransmit& t, TransferSession& s, FILE* file, const AsciiSetup& setup);
// One step: the time, and the bytes received since the last step; false
// when the transmit has ended.
bool ascii_step(AsciiTransmit& t, TransferSession& s, uint64_t now_ms, const uint8_t* in, int count);
inline XmWait ascii_wait(const AsciiTransmit& t) { return t.wait; }
// The loop over the session's own line that runs it to the end.
void ascii_run(TransferSession& s, AsciiTransmit& t);

// ASCII transmit over a session's line (Alt-A builds one on the serial
// line): the file named, or the one asked for in its window, with the
// settings' pacing.
void transmit_ascii_file(TransferSession& s, const char* name);

// Script entries: each runs a session of the protocol `code` with the
// screen's events; the result is the session's `failed`.
int script_send(char code, const char* spec);
int script_receive(char code, const char* spec);
int script_external(bool receiving, char code, const char* name);
int script_external(TransferSession& s, bool receiving, char code, const char* name);
