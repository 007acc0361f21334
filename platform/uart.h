// The PC's serial hardware as the driver sees it: an 8250/16450 register
// file at each COM base address, the 8259 interrupt controller's mask and
// end-of-interrupt ports, the interrupt vector table and the interrupt
// flag.  Each UART model drives a HostLine.  "Interrupts" are delivered
// by interrupts_service(), which the program reaches at every poll and in
// every wait, never while interrupts are disabled.
#pragma once
#include <cstdint>
#include <string>

#include "platform/line.h"

constexpr uint16_t PIC_COMMAND_PORT = 0x20;

// The UARTs' crystal runs at eight times the PC's 1.8432 MHz, as on the
// high-speed serial cards, behind a prescaler: the divisor counts from
// 115200 as on any PC UART, or, with this bit of the modem control
// register set, from 921600 (230400, 460800 and 921600 bit/s at divisors
// 4, 2 and 1).
constexpr uint8_t UART_MCR_FAST_CLOCK = 0x80;
constexpr uint32_t UART_BASE_SPEED = 115200;
constexpr uint32_t UART_FAST_BASE_SPEED = 921600;
constexpr uint16_t PIC_MASK_PORT = 0x21;

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);
// A string input from a data register (the x86 "rep insb" the interrupt
// routine would run while the line status says data ready): up to `max`
// received bytes at once, the count taken returned.  Anything but a
// receive buffer reads nothing.
int port_in_string(uint16_t port, uint8_t* out, int max);
// The string output to a data register ("rep outsb"): as many of the n
// bytes as the transmitter takes while it reads empty; the count taken.
int port_out_string(uint16_t port, const uint8_t* bytes, int n);

void interrupts_disable();
void interrupts_enable();
bool interrupts_enabled();

using InterruptHandler = void (*)();
InterruptHandler vector_get(int vector);  // 0x0B (IRQ 3), 0x0C (IRQ 4)
void vector_set(int vector, InterruptHandler handler);

// Attaches a host line to the UART at `base` (irq 3 or 4): the kind that
// `spec` names, the built-in modem's being `builtin` (line_kind_for).
// Opens the line; 0 on success, else `error` names the reason.
int uart_attach(uint16_t base, int irq, const std::string& spec, std::string& error,
                const HostLineOps* builtin = nullptr);
void uart_detach(uint16_t base);
HostLine* uart_line(uint16_t base);  // null when nothing is attached

// Moves bytes between the host lines and the UART models and calls the
// installed handler while an enabled interrupt is pending.  Cheap when
// nothing is waiting.
void interrupts_service();

// Descriptors the platform wait should watch for the attached lines.
int uart_wait_fds(int* fds, int max);
// True once after interrupts_service() took bytes from a host line: a
// wait that took them itself must not go on sleeping with them unread.
bool uart_take_arrival();
// Milliseconds until the lines want interrupts_service() though their
// descriptors show nothing: a timer of a line's own, a status only a look
// tells, output the line has not taken yet; -1 for never.
int uart_wake_ms();
