#include "agent/app/browser_exceptions.h"

#include <cstdlib>
#include <exception>
#include <vector>

#include "agent/trust/trust_record.h"

namespace agent {
namespace {

// Notes the certificate as one the agent gave Firefox exceptions for; why the record cannot be
// kept, empty once it is.
std::string recordExceptions(std::string_view certificateDer) {
  try {
    const std::string record = trustRecordFile();
    if (recordFingerprint(record, certificateFingerprint(certificateDer))) return {};
    return "cannot write " + record;
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "";
}

InstalledExceptions installFirefoxExceptions(std::string_view certificateDer,
                                             std::uint16_t basePort, const std::string& home) {
  InstalledExceptions installed{installFirefoxOverrides(certificateDer, basePort, home), {}};
  if (!installed.changes.empty()) installed.unrecorded = recordExceptions(certificateDer);
  return installed;
}

void installBrowserExceptions(AgentLog& log, std::string_view certificateDer,
                              std::uint16_t basePort) {
  const std::string home = homeFolder();
  if (home.empty() || certificateDer.empty()) return;
  try {
    const InstalledExceptions installed = installFirefoxExceptions(certificateDer, basePort, home);
    if (!installed.unrecorded.empty()) {
      log.logErrorText("Cannot note the certificate for --untrust-browsers", installed.unrecorded);
    }
    for (const auto& change : installed.changes) {
      log.logInfo(change.created ? "Firefox exceptions written" : "Firefox exceptions added",
                  std::string_view(change.file));
    }
  } catch (const std::exception& error) {
    log.logErrorText("Firefox exceptions not written", error.what());
  }
}

void removeReplacedCertificate(AgentLog& log, std::string_view certificateDer) {
  const std::string home = homeFolder();
  if (home.empty() || certificateDer.empty()) return;
  const std::vector<std::string> fingerprints = {certificateFingerprint(certificateDer)};
  for (const auto& change : removeFirefoxOverrides(fingerprints, home)) {
    log.logInfo("Firefox exceptions of the former certificate removed",
                std::string_view(change.file));
  }
  try {
    forgetFingerprints(trustRecordFile(), fingerprints);
  } catch (const std::exception&) {
  }
}

}  // namespace agent
