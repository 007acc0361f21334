// Placeholder definitions: replaced by the real implementation.
#include "core/settings.h"

// Holds the settings record, zeroed with its texts empty, so flag_on is false for its yes/no
// options; reading or parsing here leaves it unchanged.
Settings settings{};
int16_t auto_wrap_on{};
int16_t swap_bs_del_on{};
int16_t direct_video{};
int16_t auto_linefeed_on{};
int16_t vt100_on{};
int32_t blank_limit{};
Settings settings_defaults() { return {}; }
void config_read() {}
void config_write() {}
void config_post_process() {}
void config_parse_text(const char* data, size_t size) {}
void normalize_flag_text(char* text) {}
void normalize_path(char* text) {}
