/*
 * Holds both ends of a one-word exchange over the instance channel: a second start sends the
 * request and words its message by the answer, and the running agent produces that answer. The two
 * sides share the constants below, so they must change together.
 */
#include "agent/app/running_instance.h"

#include <cstdio>
#include <optional>

#include "agent/app/instance_channel.h"
#include "platform/paths.h"

namespace agent {
namespace {

constexpr char kShowLogRequest[] = "show-log";
constexpr char kShownAnswer[] = "shown";
constexpr char kHeadlessAnswer[] = "headless";

}  // namespace

std::string instanceSocketPath() {
  return platform::userRuntimeDirectory() + "/" + platform::executableName() + ".socket";
}

int reportRunningInstance() {
  const std::optional<std::string> answer =
      InstanceChannel::ask(instanceSocketPath(), kShowLogRequest);
  // No answer adds nothing to the message; an answer other than "shown" selects the windowless
  // wording.
  const char* what = !answer                   ? ""
                     : *answer == kShownAnswer ? "; its log window is shown"
                                               : "; it runs without windows (SIGTERM ends it)";
  std::fprintf(stderr, "ZovaPavonet: already running%s\n", what);
  return 1;
}

std::string answerInstanceRequest(std::string_view request, AgentDesktop* desktop) {
  // Checked before the desktop, so an unknown request gets this answer in headless runs too.
  if (request != kShowLogRequest) return "unknown request";
  if (!desktop) return kHeadlessAnswer;
  desktop->run(TrayCommand::showLog);
  return kShownAnswer;
}

}  // namespace agent
