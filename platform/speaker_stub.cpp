// Placeholder definitions: replaced by the real implementation.
#include "platform/speaker.h"

void speaker_init(const std::string& choice) {}
void speaker_start(int frequency) {}
void speaker_stop() {}
void speaker_shutdown() {}
std::vector<std::pair<int, uint32_t>> speaker_log{};
void speaker_log_clear() {}
