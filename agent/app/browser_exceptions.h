#pragma once
// Firefox's exceptions for the agent's certificate: written into every profile at start (and
// into profiles made while the agent runs) and by --trust-browsers, noted in the trust record
// for --untrust-browsers, and taken out again when the certificate is replaced.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/log/agent_log.h"
#include "agent/trust/firefox_overrides.h"

namespace agent {

// $HOME; empty when it is not set.
std::string homeFolder();

struct InstalledExceptions {
  std::vector<OverrideChange> changes;
  // Why the trust record could not note the certificate; empty once it did, or when no
  // profile changed.
  std::string unrecorded;
};

// Firefox's exceptions for the certificate in every profile under `home`, and the certificate
// noted in the trust record (for --untrust-browsers) once a profile got them. The caller
// reports both. Throws as installFirefoxOverrides does.
InstalledExceptions installFirefoxExceptions(std::string_view certificateDer,
                                             std::uint16_t basePort, const std::string& home);

// installFirefoxExceptions for the running agent: each file written is logged, and so is a
// failure (nothing is thrown). Does nothing without a home folder or a certificate.
void installBrowserExceptions(AgentLog& log, std::string_view certificateDer,
                              std::uint16_t basePort);

// The Firefox lines of a certificate the agent no longer has, taken out of every profile and
// out of the trust record. Failures to rewrite the record are ignored.
void removeReplacedCertificate(AgentLog& log, std::string_view certificateDer);

}  // namespace agent
