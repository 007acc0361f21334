// What the program hands the keyboard: a key read runs its tick, and %P
// in a macro types the password of the directory entry dialled last.
#include <cstring>

#include "app/app.h"
#include "modem/dialer.h"
#include "tui/tui_fixture.h"

namespace {

class AppKeyEvents : public TuiTest {
 protected:
  void SetUp() override {
    TuiTest::SetUp();
    keys_reset();
    keys_set_events(app_key_events());
  }
  void TearDown() override {
    dial_state.target = CallTarget{};
    keys_reset();
    TuiTest::TearDown();
  }
};

TEST_F(AppKeyEvents, PercentPTypesTheDialledEntrysPassword) {
  for (const char* password : {"s3cret", ""}) {
    SCOPED_TRACE(password);
    std::snprintf(dial_state.target.password.data(), dial_state.target.password.size(), "%s", password);
    stuff_keys(0, "%P|");
    std::string typed;
    for (int i = 0; i < 40 && stuff_in_progress(); ++i) {
      char key[4] = {};
      key_get(key);
      typed += key;
    }
    EXPECT_EQ(typed, std::string(password) + "\r");
  }
}

}  // namespace
