#pragma once
// Firefox's exceptions for the agent's certificate as the running agent keeps them: written
// into every profile at start (and into profiles made while it runs), noted in the trust
// record for --untrust-browsers, and taken out again when the certificate is replaced.

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/log/agent_log.h"

namespace agent {

// $HOME; empty when it is not set.
std::string homeFolder();

// Notes the certificate as one the agent gave Firefox exceptions for; why the record cannot be
// kept, empty once it is.
std::string recordExceptions(std::string_view certificateDer);

// Firefox's exceptions for the agent's certificate in every profile; each file written is
// logged, and so is a failure (nothing is thrown). Does nothing without a home folder or a
// certificate.
void installBrowserExceptions(AgentLog& log, std::string_view certificateDer,
                              std::uint16_t basePort);

// The Firefox lines of a certificate the agent no longer has, taken out of every profile and
// out of the trust record. Failures to rewrite the record are ignored.
void removeReplacedCertificate(AgentLog& log, std::string_view certificateDer);

}  // namespace agent
