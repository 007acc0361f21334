// The twelve protocols: one table row each.  Everything that differs
// between the built-in protocols is in its row; the sender and receiver
// read only the options set from it.
#include "transfer/transfer.h"

using K = ProtocolKind;
// code key menu line name kind asks pick star | batch one_k ybatch windowed acknum sealink megalink ibt megaesc | ext labels
const std::array<ProtocolRow, 12> transfer_protocols{{
    {'A', 'T', " [T] Telink", "TELINK", K::builtin, false, true, true, 1, 0, 0, 0, 0, 0, 0, 200, false, nullptr, nullptr, nullptr},
    {'B', '1', " [1] 1k Telink", "1k TELINK", K::builtin, false, true, true, 1, 1, 0, 0, 0, 0, 0, 200, false, nullptr, nullptr, nullptr},
    {'C', 'K', " [K] Kermit", "KERMIT", K::external, false, false, false, 0, 0, 0, 0, 0, 0, 0, 200, false, "KR", "KERMIT TX: ", "KERMIT RX: "},
    {'D', 'X', " [X] Xmodem", "XMODEM", K::builtin, true, true, false, 0, 0, 0, 0, 0, 0, 0, 200, false, nullptr, nullptr, nullptr},
    {'E', 'W', " [W] Wxmodem", "WXMODEM", K::builtin, true, true, false, 0, 0, 0, 1, 0, 0, 0, 300, false, nullptr, nullptr, nullptr},
    {'F', 'Y', " [Y] Ymodem", "YMODEM", K::builtin, true, true, false, 0, 1, 0, 0, 0, 0, 0, 200, false, nullptr, nullptr, nullptr},
    {'G', 'B', " [B] Ymodem Batch", "YMODEM BATCH", K::builtin, false, true, true, 1, 1, 1, 0, 0, 0, 0, 200, false, nullptr, nullptr, nullptr},
    {'H', 'Z', " [Z] Zmodem", "ZMODEM", K::external, false, false, false, 0, 0, 0, 0, 0, 0, 0, 200, false, "ZM", "ZMODEM TX: ", "ZMODEM RX: ", true},
    {'I', 'S', " [S] SEAlink", "SEALINK", K::builtin, false, true, true, 1, 0, 0, 1, 1, 1, 0, 200, false, nullptr, nullptr, nullptr},
    {'J', 'C', " [C] CIS \"B\"", "CIS \"B\"", K::external, true, false, false, 0, 0, 0, 0, 0, 0, 0, 200, false, "CISB", "CIS\"B\" TX: ", "CIS\"B\" RX: "},
    {'K', 'M', " [M] MEGAlink", "MEGALINK", K::builtin, false, true, true, 1, 0, 0, 1, 1, 0, 1, 800, true, nullptr, nullptr, nullptr},
    {'L', 'G', " [G] Ymodem-G", "YMODEM-G", K::external, false, false, false, 0, 0, 0, 0, 0, 0, 0, 200, false, "YG", "G-YMDM TX: ", "G-YMDM RX: "},
}};

// Linear search by the table's own code. The pointer leads into the constant table, so it stays
// valid and must not be freed; an unknown code gives nullptr, which callers have to test.
const ProtocolRow* protocol_row(char code) {
  for (const auto& row : transfer_protocols)
    if (row.code == code) return &row;
  return nullptr;
}

char protocol_for_key(char key) {
  // Subtracting 32 turns an ASCII small letter into its capital, since the table holds capitals
  // only: 'z' (122) becomes 'Z' (90), finds the Zmodem row and returns 'H'.
  if (key >= 'a' && key <= 'z') key = char(key - 32);
  for (const auto& row : transfer_protocols)
    if (row.key == key) return row.code;
  // Escape (27) and Enter (13) choose no protocol but come back as themselves, so the caller can
  // tell them from a key that means nothing, which gives 0.
  if (key == 27 || key == 13) return key;
  return 0;
}

void options_reset(TransferOptions& options) {
  // The assignment has to come first: it replaces the whole escape table, and would wipe the five
  // entries set after it.
  options = TransferOptions{};
  for (uint8_t b : {uint8_t(0x00), DLE, XON, XOFF, SYN}) options.escape[b] = true;
}

// The reset runs before the row is looked up, so nothing of the previous protocol survives. An
// unknown code or an external protocol therefore leaves the defaults in place.
void options_set(TransferOptions& options, char code) {
  options_reset(options);
  const ProtocolRow* row = protocol_row(code);
  if (!row || row->kind != ProtocolKind::builtin) return;
  auto& o = options;
  o.batch = row->batch;
  o.one_k = row->one_k;
  o.ymodem_batch = row->ymodem_batch;
  o.windowed = row->windowed;
  o.ack_numbered = row->ack_numbered;
  o.sealink = row->sealink;
  o.megalink = row->megalink;
  o.interbyte_timeout = row->interbyte_timeout;
  if (row->megalink_escapes) {
    // The default set is replaced, not extended: SYN drops out, while '@' and CR come in.
    o.escape = {};
    for (uint8_t b : {uint8_t(0x00), DLE, XON, XOFF, uint8_t('@'), CR}) o.escape[b] = true;
  }
}
