// Any bytes as a configuration file: read, post-processed and written
// back without crashing or reading outside a field.
#include <cstddef>
#include <cstdint>

#include "core/config_keys.h"
#include "core/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  settings = settings_defaults();
  config_parse_text(reinterpret_cast<const char*>(data), size);
  config_post_process();
  std::string text = config_text(settings);
  return text.empty() ? 1 : 0;
}
