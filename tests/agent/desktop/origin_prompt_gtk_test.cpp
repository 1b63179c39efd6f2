// The origin prompt drawn by GTK on a real X display: left unanswered, it ends as Deny.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>

#include "agent/desktop/origin_dialog.h"

namespace agent {
namespace {

TEST(GtkOriginPrompt, APromptNobodyAnswersEndsAsDeny) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "this suite needs an X display (tools/run-tests.sh "
                                      "starts Xvfb); DISPLAY is not set";
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK could not open " << display;
  GtkOriginPrompt prompt(1);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(prompt.askOrigin("null", originPromptText("null", "null", 60000)),
            OriginDecision::deny);
  // Whole seconds on the loop's coarse timer; no person answered it.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(30));
}

}  // namespace
}  // namespace agent
