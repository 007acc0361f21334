// The files of a transfer on the disk: what a session uses when its caller
// gave it no files of its own.
#include <cerrno>

#include "transfer/xstep.h"

namespace {

XmDisk& disk_of(void* user) { return *static_cast<XmDisk*>(user); }
// The calls that end here clear errno first, so a zero means the failing step set no code. EIO
// then stands in, because a returned 0 would read as success.
int failure() { return errno ? errno : EIO; }

}  // namespace

// The table keeps a pointer to `disk`, so the disk must outlive the transfer that uses it.
TransferFiles xm_files_disk(XmDisk& disk) {
  TransferFiles f;
  f.user = &disk;
  f.open_read = [](void* user, const std::string& path, int64_t& size, int64_t& mtime) {
    XmDisk& d = disk_of(user);
    // An input file left open by an earlier call is closed before the next one opens. The size and
    // time are filled in only on success.
    d.in.close();
    if (!d.in.open_read(path)) return false;
    size = d.in.size();
    mtime = d.in.mtime();
    return true;
  };
  f.read_at = [](void* user, int64_t offset, uint8_t* out, int max) {
    return disk_of(user).in.read_at(offset, out, max);
  };
  f.close_read = [](void* user) { disk_of(user).in.close(); };
  f.exists = [](void*, const std::string& path) { return path_exists(path); };
  f.create = [](void* user, const std::string& path) {
    errno = 0;
    return disk_of(user).out.create(path) ? 0 : failure();
  };
  f.write = [](void* user, const uint8_t* data, int count) {
    errno = 0;
    return disk_of(user).out.write(data, count) ? 0 : failure();
  };
  f.set_time = [](void* user, int64_t mtime, uint32_t dos_time) {
    // A positive mtime wins; zero or a negative one falls back to the DOS time.
    if (mtime > 0)
      disk_of(user).out.set_mtime(mtime);
    else
      disk_of(user).out.set_times(dos_time);
  };
  f.size = [](void* user) { return disk_of(user).out.size(); };
  f.finish = [](void* user) {
    errno = 0;
    return disk_of(user).out.finish() ? 0 : failure();
  };
  f.close_write = [](void* user) { disk_of(user).out.close(); };
  return f;
}
