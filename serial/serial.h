// The serial line: the interrupt-driven driver with its two rings and
// flow control, the line parameters and modem-control lines, and the
// program's timing (delays, time of day, tones).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct HostLineOps;  // platform/line.h

constexpr int RX_RING_SIZE = 6144;
constexpr int TX_RING_SIZE = 1280;
constexpr int XOFF_THRESHOLD_START = 4096;
constexpr int XON_THRESHOLD = 1048;

struct SerialPort {
  std::array<uint16_t, 4> port_table{0x3F8, 0x2F8, 0x3E8, 0x2E8};
  uint16_t base = 0x3F8;
  int irq = 4;
  uint16_t ier_port = 0, iir_port = 0, lcr_port = 0, mcr_port = 0, lsr_port = 0, msr_port = 0;
  uint8_t pic_enable_mask = 0xEF;
  uint8_t pic_disable_bit = 0x10;
  int vector = 0x0C;
  void (*saved_vector)() = nullptr;
  uint8_t* rx_ring = nullptr;  // RX_RING_SIZE (+16)
  volatile uint16_t rx_head = 0, rx_tail = 0;
  volatile int16_t rx_count = 0;
  uint8_t* tx_ring = nullptr;  // TX_RING_SIZE (+16)
  volatile uint16_t tx_head = 0, tx_tail = 0;
  volatile int16_t tx_active = 0;
  volatile int16_t tx_held = 0;
  // The hold came from CTS (not from an XOFF): received bytes are kept
  // while it lasts, and only CTS rising ends it.
  volatile int16_t tx_held_cts = 0;
  uint16_t hold_wait_count = 0;
  volatile int16_t xoff_sent = 0;
  volatile int16_t xoff_threshold = XOFF_THRESHOLD_START;
  int16_t xoff_detect = 0;
  // Set while an external protocol program has the line: it runs its own
  // flow control, and an XOFF from the driver would land in its stream.
  int16_t xoff_send_off = 0;
  // Set while the line holds the far end up by itself when the ring is
  // not read (the built-in modem: TCP holds the host): the driver's own
  // XOFF and XON are not sent, the receive ring's throttle holds the line.
  int16_t line_holds_far_end = 0;
  int16_t set_high_bit = 0;
  int16_t strip_high_bit = 0;
  std::array<char, 2> received_char{0, 0};
  // Set by every read that took bytes; the program's background tick takes
  // it as activity (the blanker's idle time starts again) and clears it.
  int16_t rx_activity = 0;
  // Set when the interrupt routine switched the received-data interrupt
  // off because the ring was about to overrun unread bytes; the reader
  // switches it on again once it has caught up.
  volatile int16_t rx_throttled = 0;
  // Line state (line parameters).
  int32_t port_speed = 1200;
  int32_t connect_speed = 1200;
  int16_t stop_bits_now = 1, data_bits_now = 8, parity_now = 0;
  int16_t format_index = 4;
  int32_t last_speed = 1200;
  std::array<char, 6> port_speed_text{};
  // Whether a host line is really behind the port, and if not, why.
  int16_t line_ok = 0;
  std::string line_error;
  // A speed the host line did not take: the one asked for and the one it
  // runs at (both 0 while the line runs at the speed set); the status
  // line shows the speed in force.  The note says so once, for the
  // program to report (serial_take_speed_note).
  int32_t speed_refused = 0, speed_real = 0;
  std::string speed_note;
};

extern SerialPort serial_port;

// Driver.
void serial_rings_allocate();
void serial_rings_free();
int serial_open();  // 0 ok; else serial_port.line_error says why (the program stays off line)
// The line a port named "modem" (or nothing) gets: the built-in modem's
// operations, which stand above the serial line and are handed in by the
// program before the port is opened.  Until then such a port cannot be
// opened.
void serial_set_builtin_line(const HostLineOps* ops);
void serial_close();
void serial_send_byte(uint8_t byte);
void serial_send_bytes(const uint8_t* bytes, int count);  // as many serial_send_byte calls
// The terminal's output on the line: each byte sent, then 10 ms, so that
// a reply or a sent key sequence leaves at the pace the far end expects
// (`user` unused).
void serial_send_paced(const uint8_t* bytes, int count, void* user);
// The next received byte, or -1 when the ring is empty.
int serial_poll();
// Up to `max` received bytes at once (as many calls of serial_poll would
// give, with one service of the line); 0 when the ring is empty.
int serial_read(uint8_t* out, int max);
// The same bytes serial_read would give, left in the ring: a reader that
// may stop part way (a tune begins, and the bytes after it wait for its
// end) takes what it used with serial_consume.  A flush or another take
// in between leaves nothing to take.
int serial_peek(uint8_t* out, int max);
void serial_consume(int n);
// Takes the first `looked` bytes serial_peek gave and puts `kept` (no more
// of them) back in their place, to be read next: a reader that throws out
// some of what it looked at leaves the rest as it arrived.
void serial_replace_front(int looked, const uint8_t* kept, int n);
bool serial_bytes_waiting();
// Bytes in the transmit ring not yet taken by the UART.
bool serial_output_pending();
// Whether the port's line wants commands paced and the fixed waits after
// them (a real modem); false for a line that answers at once, and off line.
bool serial_line_paced();
// Whether the port's line holds the far end up by itself while the ring
// is not read, so that no XOFF of the program's own is sent to it.
bool serial_line_holds_far_end();
// Whether the port's line is the built-in modem's (a call over the network).
bool serial_line_builtin_modem();
void serial_flush_input();
void serial_reset_output();
void serial_wait_output_empty();
void serial_drain_and_flush();
void serial_hold_watch();
void serial_release_hold();
int serial_wait_quiet(int n);
void xoff_detect_on();
void serial_auto_xoff(bool on);  // the driver's own XOFF when its ring fills (on by default)
void xoff_detect_off();
void serial_isr();  // the interrupt service routine
// Ring fill at which the interrupt routine stops taking bytes (they wait
// in the UART and the host line), and the fill below which it resumes.
constexpr int RX_THROTTLE_LEVEL = RX_RING_SIZE - 16;
constexpr int RX_RESUME_LEVEL = XOFF_THRESHOLD_START;

// Line parameters and modem control.
void serial_set_line(int32_t speed, int32_t connect, int stop, int data, int parity);
// The speed the host line reads back (0 when it cannot tell, or off line).
int32_t serial_speed_in_force();
// The report of a speed the line refused since the last take, once; ""
// when there is none.
std::string serial_take_speed_note();
int speed_index(int32_t speed);
uint16_t speed_divisor(int32_t speed);
// Whether the speed is one of those above 115200, counted from the UART's
// fast clock (UART_MCR_FAST_CLOCK).
bool speed_fast_clock(int32_t speed);
uint8_t line_control_value(int stop, int data, int parity);
int dcd_raw();
int carrier_present();
void dtr_drop();
void dtr_raise();
// BREAK on the line for settings.break_ms.
void serial_send_break();
// A modem command string: "|" a carriage return, "~" a pause; at the
// modem's pace on a line that wants it (serial_line_paced).
void serial_send_command_text(const char* text);
// The same, then what the modem answers is waited for and thrown away:
// only the answers (without_command_answers), text the far end sent
// meanwhile (a greeting on a direct line, say) stays to be read, as it
// arrived.  Nothing for an empty string.
void serial_send_command(const char* text);
// What arrived while a command was answered, less the answers: the lines
// that are its echo, "OK" or "ERROR" (as the result-code settings name
// them) go with the line ends in front of them; every other byte stays,
// in its order.
std::string without_command_answers(std::string_view received);
int16_t format_slot(int data, int parity);
// A speed in five columns, as the status line and the phone directory show
// it: "%5ld" (below 0 as 0), "230k ", "460k " and "921k " for the speeds
// above 115200, "115k " for any other from 100000 up.  `out` holds 6.
void format_speed_text(char* out, int64_t speed);
// carrier_present's cache: the last confirmed answer and when it was confirmed.
void carrier_cache_reset();

// Timing.
void delay_ms(int n);
void wait_seconds(int n);
uint32_t now_hundredths();
uint32_t elapsed_hundredths(uint32_t start);
void time_text(char* out);   // "%2d:%02d.%02d", hour 0 shown as 24; out >= 12
void date_text(char* out);   // "%2d-%02d-%02d"; out >= 12
void elapsed_text(char* out, const char* start_text);
// The seconds from the time of day `start_text` (time_text's form) to
// now, across midnight; a text that is no time counts from midnight.
uint32_t elapsed_seconds(const char* start_text);
void elapsed_text_seconds(char* out, uint32_t seconds);  // as elapsed_text; out >= 12
void tone(int frequency, int ms);
void beep();

// The line COMn is attached to: $QX_COMn when it is set, else COMn_DEVICE
// in QXEXTRA.CNF, else the built-in modem ("modem").
std::string serial_line_spec(int com);
