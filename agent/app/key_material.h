#pragma once
// The certificate and key the agent serves with: the files the settings name, or the agent's
// own per-user pair (agent/identity/agent_identity.h), made or moved as needed.

#include <string>

#include "agent/log/agent_log.h"
#include "agent/settings/agent_settings.h"

namespace agent {

struct KeyMaterial {
  std::string certificateDer;
  std::string privateKeyDer;  // wiped by its user once the TLS context has it
  bool temporary = false;     // made for this run only: no browser is told to trust it
};

// Whether the settings leave the certificate to the agent: they name none, or the pair that
// earlier releases' installed settings named (a settings file kept through an upgrade), which
// the agent moves to its own folder.
bool usesOwnPair(const AgentSettings& settings);

// What the listener serves with. Failures are logged, not thrown: a file the settings name
// that cannot be read, or an own pair that cannot be made, leaves its bytes empty, so that
// the TLS set-up fails. Where the own pair came from is logged; a new one also tells the user that
// the NSS browsers need --trust-browsers again, and one that replaces an unusable pair takes the
// old certificate's Firefox exceptions out.
KeyMaterial loadKeyMaterial(AgentLog& log, const AgentSettings& settings);

}  // namespace agent
