// A shared library loaded at its first call instead of at the program's
// start (libssh, ALSA): the first of its names that opens, and an entry
// taken from it.  An entry the library lacks ends the program with a
// message naming the library, as a link error would have at the start.
#pragma once

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

inline void* late_library_open(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (void* h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) return h;
  return nullptr;
}

inline void* late_library_entry(void* handle, const char* library, const char* name) {
  void* f = handle ? ::dlsym(handle, name) : nullptr;
  if (!f) {
    std::fprintf(stderr, "qx: %s has no %s\n", library, name);
    std::abort();
  }
  return f;
}
