// Placeholder definitions: replaced by the real implementation.
#include "serial/serial.h"

// Defines the one serial_port object and gives the driver, line and timing functions empty bodies.
// Arguments are ignored, and a function with a result returns {}, which is 0 or false. No body
// touches serial_port, so its fields keep the header's defaults until other code writes them.
SerialPort serial_port{};
void serial_rings_allocate() {}
void serial_rings_free() {}
// The 0 returned here is the header's success code; line_error is left as it was.
int serial_open() { return {}; }
void serial_close() {}
void serial_send_byte(uint8_t byte) {}
int serial_poll() { return {}; }
bool serial_bytes_waiting() { return {}; }
void serial_flush_input() {}
void serial_reset_output() {}
void serial_wait_output_empty() {}
void serial_drain_and_flush() {}
void serial_hold_watch() {}
void serial_release_hold() {}
int serial_wait_quiet(int n) { return {}; }
void xoff_detect_on() {}
void xoff_detect_off() {}
void serial_isr() {}
void serial_set_line(int32_t speed, int32_t connect, int stop, int data, int parity) {}
int speed_index(int32_t speed) { return {}; }
uint16_t speed_divisor(int32_t speed) { return {}; }
uint8_t line_control_value(int stop, int data, int parity) { return {}; }
int dcd_raw() { return {}; }
int carrier_present() { return {}; }
void dtr_drop() {}
void dtr_raise() {}
// Called by the Alt-B command, as change_parameters is by Alt-S; serial/serial.h declares neither,
// so a changed signature must be matched wherever they are declared.
void send_break() {}
void change_parameters() {}
int16_t format_slot(int data, int parity) { return {}; }
void delay_ms(int n) {}
void wait_seconds(int n) {}
uint32_t now_hundredths() { return {}; }
uint32_t elapsed_hundredths(uint32_t start) { return {}; }
void time_text(char* out) {}
void date_text(char* out) {}
void elapsed_text(char* out, const char* start_text) {}
void tone(int frequency, int ms) {}
void beep() {}
