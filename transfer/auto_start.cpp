// Zmodem that starts by itself in the terminal: whether the terminal
// watches for a start, and the transfer a start asks for.  A far end that starts sending (its ZRQINIT) gets a download
// into the download directory at once; one that waits for files (a
// receiver's ZRINIT) gets the question which files to send.  The bytes of
// the start are handed to the engine, the rest of the header is still in
// the receive ring.  ZMODEM_AUTO in QXEXTRA.CNF (per directory entry too)
// turns it off, and a script pauses it while it runs (its ONLINE lets it
// work again).
#include <cstdio>
#include <string>

#include "core/extras.h"
#include "core/settings.h"
#include "transfer/transfer.h"
#include "transfer/xfer_internal.h"
#include "transfer/zmodem.h"
#include "tui/console.h"
#include "tui/editor.h"

namespace {

struct Watch {
  bool paused = false;
  bool enabled = true;  // ZMODEM_AUTO, as of `generation`
  uint32_t generation = ~0u;
};
Watch watch;

void run_receive(const std::string& early) {
  DirectoryKeeper keep;
  keep.enter(settings.download_dir.data());
  TransferSession x;
  transfer_session_screen(x);
  window_open(14, 1, 67, 14, "Receive");
  if (zmodem_own_program(true)) {
    const ProtocolRow* row = protocol_row('H');
    run_external(x, external_command('H', true, "*.*"), row->label_rx, "*.*", true);
    external_pause(x);
    window_close();
    return;
  }
  print_markup_at(2, 1, "ZMODEM download from the far end.");
  zmodem_receive_files(x, "", early);
  after_transfer_pause(x);
  window_close();
}

void run_send(const std::string& start) {
  TransferSession x;
  transfer_session_screen(x);
  // The rest of the start's header is taken off the line before the
  // question, which does not keep what the line holds while it waits.
  std::string early = start;
  uint8_t held[256];
  for (int n; x.io.read && (n = x.io.read(x.io.user, held, int(sizeof held))) > 0;)
    early.append(reinterpret_cast<const char*>(held), size_t(n));
  window_open(14, 4, 67, 17, "Transmit");
  print_markup_at(2, 1, "The far end waits for a ZMODEM upload.");
  char name[62] = {};
  DirectoryKeeper keep;
  keep.enter(settings.upload_dir.data());
  for (;;) {
    console_puts("\n Enter Filename: ");
    name[0] = 0;
    if (field_edit_escapable(name, 60, 0) || !name[0]) {
      // Nothing to send: the far end is told so, and ends as after a batch.
      console_puts("\n Nothing to send.");
      zmodem_send_nothing(x, early);
      window_close();
      return;
    }
    int64_t total = 0;
    if (zmodem_own_program(false)) {
      const ProtocolRow* row = protocol_row('H');
      console_clear_area();
      run_external(x, external_command('H', false, name), row->label_tx, name, false);
      external_pause(x);
      window_close();
      return;
    }
    if (build_send_list(x, name, total) > 0) break;
    console_printf(" No file matches %s.", name);
  }
  console_clear_area();
  show_filename_row(name);
  zmodem_send_files(x, early);
  after_transfer_pause(x);
  window_close();
}

}  // namespace

void zmodem_auto_reset() { watch = Watch{}; }

void zmodem_auto_pause(bool paused) { watch.paused = paused; }

bool zmodem_auto_paused() { return watch.paused; }

bool zmodem_auto_watching() {
  if (watch.generation != extras_generation()) {
    watch.generation = extras_generation();
    watch.enabled = extra_flag(Extra::ZmodemAuto);
  }
  return watch.enabled && !watch.paused;
}

void zmodem_auto_run(int start) {
  if (start == ZRQINIT)
    run_receive(zm_start_bytes(ZRQINIT));
  else if (start == ZRINIT)
    run_send(zm_start_bytes(ZRINIT));
}
