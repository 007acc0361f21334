// The telnet protocol (RFC 854) as the built-in modem speaks it: option
// negotiation by the Q method of RFC 1143 (each option change is answered
// once, so two parties can never loop), BINARY (RFC 856) in both
// directions, SUPPRESS-GO-AHEAD, ECHO (the server's), TERMINAL-TYPE and
// NAWS.  Pure byte transformation: no I/O, no clock, so it can be fuzzed.
#pragma once
#include <array>
#include <cstdint>
#include <string>

constexpr uint8_t TELNET_IAC = 255;
constexpr uint8_t TELNET_DONT = 254;
constexpr uint8_t TELNET_DO = 253;
constexpr uint8_t TELNET_WONT = 252;
constexpr uint8_t TELNET_WILL = 251;
constexpr uint8_t TELNET_SB = 250;
constexpr uint8_t TELNET_GA = 249;
constexpr uint8_t TELNET_BRK = 243;
constexpr uint8_t TELNET_NOP = 241;
constexpr uint8_t TELNET_SE = 240;

constexpr uint8_t TELOPT_BINARY = 0;
constexpr uint8_t TELOPT_ECHO = 1;
constexpr uint8_t TELOPT_SGA = 3;
constexpr uint8_t TELOPT_TTYPE = 24;
constexpr uint8_t TELOPT_NAWS = 31;

// One side of one option (RFC 1143 without the queue bit).
enum class TelnetQ : uint8_t { no, yes, want_no, want_yes };

enum class TelnetParse : uint8_t { data, iac, will, wont, do_, dont, sb, sb_data, sb_iac };

struct TelnetCodec {
  std::array<TelnetQ, 256> us{};    // options we perform (WILL/WONT)
  std::array<TelnetQ, 256> him{};   // options the peer performs (DO/DONT)
  std::array<bool, 256> refused_us{};   // an unwanted DO already answered
  std::array<bool, 256> refused_him{};  // an unwanted WILL already answered
  TelnetParse state = TelnetParse::data;
  bool cr_in = false;  // the last data byte received was CR (non-binary)
  uint8_t sb_option = 0;
  std::string sb_buf;  // subnegotiation parameters, capped
  std::string terminal_type = "ANSI";
  int cols = 80, rows = 24;
};

constexpr size_t TELNET_SB_MAX = 64;

// Fresh state for a new connection.
void telnet_init(TelnetCodec& t);
// The options we ask for when a connection opens (appended to `wire`).
void telnet_offer(TelnetCodec& t, std::string& wire);
// Decodes bytes from the peer: user data is appended to `data`, the
// answers the negotiation needs to `reply` (to be sent back).
void telnet_receive(TelnetCodec& t, const uint8_t* in, size_t n, std::string& data,
                    std::string& reply);
// Encodes user data for the peer (IAC doubled; CR as CR NUL unless we
// send binary or an LF follows).
void telnet_send(const TelnetCodec& t, const uint8_t* in, size_t n, std::string& wire);
// BINARY in each direction, as negotiated.
inline bool telnet_binary_in(const TelnetCodec& t) { return t.him[TELOPT_BINARY] == TelnetQ::yes; }
inline bool telnet_binary_out(const TelnetCodec& t) { return t.us[TELOPT_BINARY] == TelnetQ::yes; }
