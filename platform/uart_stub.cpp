// Placeholder definitions: replaced by the real implementation.
#include "platform/uart.h"

// Keeps no state: port reads give 0, writes vanish, interrupts read as disabled even after
// interrupts_enable(), uart_line() yields null, and a wait gets no descriptors to watch.
uint8_t port_in(uint16_t port) { return {}; }
void port_out(uint16_t port, uint8_t value) {}
void interrupts_disable() {}
void interrupts_enable() {}
bool interrupts_enabled() { return {}; }
InterruptHandler vector_get(int vector) { return {}; }
void vector_set(int vector, InterruptHandler handler) {}
int uart_attach(uint16_t base, int irq, const std::string& spec, std::string& error) { return {}; }
void uart_detach(uint16_t base) {}
HostLine* uart_line(uint16_t base) { return {}; }
void interrupts_service() {}
int uart_wait_fds(int* fds, int max) { return {}; }
