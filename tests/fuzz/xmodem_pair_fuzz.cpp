// The Xmodem-family receiver against a far end the input plays: either a
// real sender of the same protocol sending files whose names, sizes and
// contents the input gives, on a wire that the input damages (bytes
// changed, dropped, doubled, put in, each way), or the input itself as
// all the far end says; and the sender with the input as all its
// receiver says.  Both engines are stepped on one thread with a
// clock of their own, as the pair tests step them.  Checked: every file
// the receiver makes is a plain name inside its directory (or the one
// name it was given), nothing is written with no file open, and the pair
// ends within a day of its clock.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "transfer/transfer.h"

namespace {

// One damage to the stream of one direction: at the byte `at`, `op`.
enum class Damage : uint8_t { change, drop, twice, add };
struct Edit {
  long at;
  Damage op;
  uint8_t byte;
};

struct End {
  TransferSession session;
  std::deque<uint8_t> in;
  bool done = false;
  long sent = 0;             // bytes it has sent
  std::vector<Edit> edits;   // to what it sends, in order of `at`
  size_t next_edit = 0;
  End* other = nullptr;
};

// The files both ends see: the sender's to read, the receiver's made.
struct Files {
  std::map<std::string, std::string> disk;
  std::string reading, writing;
  bool open = false;
  std::vector<std::string> created;
};

Files& files_of(void* u) { return *static_cast<Files*>(u); }

TransferFiles memory_files(Files& f) {
  TransferFiles t;
  t.user = &f;
  t.open_read = [](void* u, const std::string& path, int64_t& size, int64_t& mtime) {
    Files& f = files_of(u);
    auto it = f.disk.find(path);
    if (it == f.disk.end()) return false;
    f.reading = path;
    size = int64_t(it->second.size());
    mtime = 1700000000;
    return true;
  };
  t.read_at = [](void* u, int64_t offset, uint8_t* out, int max) {
    Files& f = files_of(u);
    if (offset < 0 || max < 0) __builtin_trap();
    const std::string& d = f.disk[f.reading];
    if (offset >= int64_t(d.size())) return 0;
    int n = int(std::min<int64_t>(max, int64_t(d.size()) - offset));
    std::memcpy(out, d.data() + offset, size_t(n));
    return n;
  };
  t.close_read = [](void* u) { files_of(u).reading.clear(); };
  t.exists = [](void* u, const std::string& path) { return files_of(u).disk.count(path) > 0; };
  t.create = [](void* u, const std::string& path) {
    Files& f = files_of(u);
    f.created.push_back(path);
    f.writing = path;
    f.disk[path].clear();
    f.open = true;
    return 0;
  };
  t.write = [](void* u, const uint8_t* data, int count) {
    Files& f = files_of(u);
    if (!f.open || count < 0) __builtin_trap();
    std::string& d = f.disk[f.writing];
    if (d.size() < (1u << 22)) d.append(reinterpret_cast<const char*>(data), size_t(count));
    return 0;
  };
  t.set_time = [](void*, int64_t, uint32_t) {};
  t.size = [](void* u) { return int64_t(files_of(u).disk[files_of(u).writing].size()); };
  t.finish = [](void*) { return 0; };
  t.close_write = [](void* u) { files_of(u).open = false; };
  return t;
}

End& end_of(void* u) { return *static_cast<End*>(u); }

void send_bytes(void* u, const uint8_t* bytes, int count) {
  End& e = end_of(u);
  std::deque<uint8_t>& to = e.other->in;
  for (int i = 0; i < count; ++i) {
    uint8_t b = bytes[i];
    long at = e.sent++;
    bool dropped = false;
    while (e.next_edit < e.edits.size() && e.edits[e.next_edit].at <= at) {
      const Edit& d = e.edits[e.next_edit++];
      if (d.at < at) continue;
      switch (d.op) {
        case Damage::change: b ^= d.byte | 1; break;
        case Damage::drop: dropped = true; break;
        case Damage::twice: to.push_back(b); break;
        case Damage::add: to.push_back(d.byte); break;
      }
    }
    if (!dropped && to.size() < (1u << 20)) to.push_back(b);
  }
}

void prepare(End& e, End& other) {
  e.other = &other;
  TransferIo& io = e.session.io;
  io.user = &e;
  io.send_byte = [](void* u, uint8_t b) { send_bytes(u, &b, 1); };
  io.send_bytes = send_bytes;
  io.flush_input = [](void* u) { end_of(u).in.clear(); };
  io.reset_output = [](void*) {};
  io.wait_output_empty = [](void*) {};
  io.tx_pending = [](void*) { return 0; };
  io.connect_speed = 115200;
  e.session.unattended = true;
  e.session.setup.carrier_forced = true;
}

struct Input {
  const uint8_t* p;
  size_t left;
  uint8_t byte() {
    if (!left) return 0;
    --left;
    return *p++;
  }
};

constexpr char kCodes[] = "ABDEFGIK";
constexpr std::string_view kDir = "got/";
constexpr uint64_t kDay = 24ull * 3600 * 1000;

bool batch(char code) { return code == 'A' || code == 'B' || code == 'G' || code == 'H' || code == 'I' || code == 'K'; }

// Each file the receiver made is DIR/NAME with a plain name (or the one
// name a single-file receive was given).
void check_created(const Files& got, char code) {
  for (const std::string& path : got.created) {
    if (!batch(code)) {
      if (path != "got/one") __builtin_trap();
      continue;
    }
    if (path.compare(0, kDir.size(), kDir) != 0) __builtin_trap();
    std::string name = path.substr(kDir.size());
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) __builtin_trap();
    for (char c : name)
      if (uint8_t(c) < 0x20 || c == '\\') __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Input in{data, size};
  const uint8_t flags = in.byte();
  const char code = kCodes[flags & 7];
  const bool raw = flags & 8;  // the input is the far end itself

  End tx, rx;
  prepare(tx, rx);
  prepare(rx, tx);
  Files sent, got;
  got.disk["got/taken"] = "already here";
  rx.session.files = memory_files(got);
  options_set(rx.session.options, code);
  rx.session.setup.receive_with_checksum = flags & 16;
  const std::string target = batch(code) ? std::string(kDir) : "got/one";

  if (raw && (flags & 32)) {
    // The input answers a real sender: its window, its block numbers.
    rx.done = true;
    tx.session.files = memory_files(sent);
    options_set(tx.session.options, code);
    tx.session.send_dir = "mem/";
    for (const char* name : {"a", "b"}) {
      sent.disk[std::string("mem/") + name] = std::string(3000, 'x');
      tx.session.send_list.push_back(SendItem{name, 3000, true});
    }
    xm_start_send(tx.session);
  } else if (raw) {
    tx.done = true;
  } else {
    tx.session.files = memory_files(sent);
    options_set(tx.session.options, code);
    tx.session.send_dir = "mem/";
    int count = 1 + (flags >> 5) % 3;
    for (int i = 0; i < count; ++i) {
      std::string name;
      for (int n = in.byte() % 24; n > 0; --n) name += char(in.byte());
      size_t length = size_t(in.byte()) * 41;
      std::string body(length, 0);
      for (size_t k = 0; k < length; ++k) body[k] = char(k * 7 + i);
      sent.disk["mem/" + name] = body;
      tx.session.send_list.push_back(SendItem{name, int32_t(length), true});
    }
    // The rest: damage, four bytes each (which way, how far on, what, the byte).
    long at[2] = {0, 0};
    while (in.left >= 4) {
      uint8_t way = in.byte(), step = in.byte(), op = in.byte(), b = in.byte();
      End& e = way & 1 ? rx : tx;
      long& pos = at[way & 1];
      pos += long(step) << ((way >> 1) & 7);
      e.edits.push_back(Edit{pos, Damage(op & 3), b});
    }
    xm_start_send(tx.session);
  }
  if (!rx.done) xm_start_receive(rx.session, target.c_str());

  // What the input plays arrives in runs of varying length, one a round.
  Input played = raw ? in : Input{nullptr, 0};
  End& hears = raw && (flags & 32) ? tx : rx;
  uint32_t seed = uint32_t(size) * 2654435761u;
  uint64_t now = 1000000;
  const uint64_t start = now;
  End* ends[2] = {&tx, &rx};
  while (!(tx.done && rx.done)) {
    if (now - start > kDay) __builtin_trap();  // the pair never ends
    if (played.left) {
      seed = seed * 1103515245u + 12345u;
      for (size_t n = 1 + (seed >> 16) % 300; n > 0 && played.left; --n) hears.in.push_back(played.byte());
    }
    for (End* e : ends) {
      if (e->done) continue;
      std::vector<uint8_t> bytes(e->in.begin(), e->in.end());
      e->in.clear();
      e->done = !xm_step(e->session, now, bytes.data(), int(bytes.size()));
    }
    bool busy = false;
    uint64_t next = UINT64_MAX;
    for (End* e : ends) {
      if (e->done) continue;
      XmWait w = xm_wait(e->session);
      if (w.drain || w.wake_ms <= now || (w.on_input && !e->in.empty())) busy = true;
      next = std::min(next, w.wake_ms);
    }
    if (!busy && next != UINT64_MAX) now = next;
    if (raw) (tx.done ? tx : rx).in.clear();  // nobody reads what the played end is sent
  }
  check_created(got, code);
  return 0;
}
