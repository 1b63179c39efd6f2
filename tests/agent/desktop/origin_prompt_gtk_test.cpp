// The origin prompt drawn by GTK on a real X display: it returns with its question open and
// answers on the loop; left unanswered, it ends as Deny.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <optional>

#include "agent/desktop/origin_dialog.h"

namespace agent {
namespace {

TEST(GtkOriginPrompt, APromptNobodyAnswersEndsAsDenyOnTheLoop) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display && *display) << "this suite needs an X display (tools/run-tests.sh "
                                      "starts Xvfb); DISPLAY is not set";
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK could not open " << display;
  GtkOriginPrompt prompt(1);
  std::optional<OriginDecision> decision;
  gint depth = 0;
  prompt.askOrigin("null", originPromptText("null", "null", 60000), [&](OriginDecision given) {
    decision = given;
    depth = g_main_depth();
  });
  EXPECT_FALSE(decision) << "the question was answered before it returned";
  // Whole seconds on the loop's coarse timer; the bound only keeps a prompt that never ends
  // from hanging the suite.
  const gint64 deadline = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (!decision && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(decision, OriginDecision::deny);
  EXPECT_EQ(depth, 1) << "answered inside a loop of its own";
}

}  // namespace
}  // namespace agent
