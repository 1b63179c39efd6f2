// What the desktop side computes without a display: the tray tip and the Options fields.

#include <gtest/gtest.h>

#include "agent/desktop/agent_desktop.h"
#include "agent/desktop/options_dialog.h"

namespace agent {
namespace {

TEST(DesktopText, TrayTipNamesTheProgramWithoutItsExtension) {
  EXPECT_EQ(trayTip("ZovaPavonet"), "Nuvarel - ZovaPavonet(4.2.3.30)");
  EXPECT_EQ(trayTip("ZovaPavonet.exe"), "Nuvarel - ZovaPavonet(4.2.3.30)");
  EXPECT_EQ(trayTip(".hidden"), "Nuvarel - .hidden(4.2.3.30)");
}

TEST(DesktopText, OptionsFieldsReadAsDecimalWithinTheSettingsLimits) {
  const struct {
    const char* digits;
    std::int32_t value;
  } cases[] = {{"", 0},
               {"0", 0},
               {"5", 5},
               {"007", 7},
               {"1000", 1000},
               {"1001", 1000},
               {"99999999999999999999", 1000}};
  for (const auto& c : cases) EXPECT_EQ(readDecimalField(c.digits, 1000), c.value) << c.digits;
}

}  // namespace
}  // namespace agent
