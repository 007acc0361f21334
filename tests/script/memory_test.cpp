// A script during which the system refuses an allocation: the program
// makes its out-of-memory stop (the message, exit code 1) instead of
// crashing.  This test program's allocations go through the functions
// below, which refuse one allocation when asked and otherwise are
// malloc and free.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "core/settings.h"
#include "script/script.h"

namespace {
bool refuse_next = false;

void* allocate(std::size_t n) {
  if (refuse_next) {
    refuse_next = false;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* allocate(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
}  // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t& t) noexcept { return allocate(n, t); }
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return allocate(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

TEST(ScriptMemory, ARefusedAllocationIsTheOutOfMemoryStop) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qx_script_memory_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "M.SCR") << "V1 = a line\n";
  settings = settings_defaults();
  std::snprintf(settings.script_dir.data(), settings.script_dir.size(), "%s", dir.string().c_str());
  script_reset();
  EXPECT_EXIT(
      {
        refuse_next = true;
        run_script(script_session(), "a script with a long name.scr");
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "Out of Memory!!!");
  std::filesystem::remove_all(dir);
}

}  // namespace
