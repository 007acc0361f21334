// Placeholder definitions: replaced by the real implementation.
#include "platform/line_fake.h"

FakeLineState fake_line{};
void fake_line_reset() {}
void fake_line_push(std::string_view bytes) {}
std::string fake_line_take() { return {}; }
