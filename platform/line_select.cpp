// Which kind of host line a COM port's line spec names.
#include <cstdio>
#include <cstdlib>

#include "platform/line.h"

const HostLineOps* line_kind_for(const std::string& spec, const HostLineOps* builtin) {
  if (spec.empty() || spec == "modem") return builtin;
  if (spec == "fake") return &line_fake_ops;
  return &line_device_ops;
}

std::string line_spec_for_com(int com) {
  char name[16];
  std::snprintf(name, sizeof name, "QX_COM%d", com);
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string("modem");
}
