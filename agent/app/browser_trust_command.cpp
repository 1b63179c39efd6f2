#include "agent/app/browser_trust_command.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "agent/app/browser_exceptions.h"
#include "agent/app/key_material.h"
#include "agent/app/settings_files.h"
#include "agent/identity/agent_identity.h"
#include "agent/trust/chromium_policy.h"
#include "agent/trust/firefox_overrides.h"
#include "agent/trust/nss_database.h"
#include "agent/trust/trust_record.h"
#include "platform/owned_file.h"
#include "platform/paths.h"

namespace agent {

int changeBrowserTrust(const CommandLine& line) {
  const std::string agentDirectory = platform::executableDirectory();
  std::vector<std::string> refused;
  const std::optional<agent::AgentSettings> settings = loadSettings(line, agentDirectory, refused);
  for (const std::string& refusal : refused) {
    std::fprintf(stderr, "ZovaPavonet: settings file ignored: %s\n", refusal.c_str());
  }
  if (!settings) return 1;
  const std::string home = homeFolder();
  if (home.empty()) {
    std::fprintf(stderr, "ZovaPavonet: HOME is not set\n");
    return 1;
  }
  std::string certificateFile = settings->certificateFile;
  std::optional<std::string> der;
  try {
    if (usesOwnPair(*settings)) {
      agent::OwnIdentity own = agent::loadOwnIdentity();
      OPENSSL_cleanse(own.privateKeyDer.data(), own.privateKeyDer.size());
      if (own.change == agent::OwnIdentity::Change::temporary) {
        std::fprintf(stderr, "ZovaPavonet: %s: the agent's certificate cannot be kept there\n",
                     own.reason.c_str());
        return 1;
      }
      certificateFile = own.certificateFile;
      der = own.certificateDer;
      if (own.change == agent::OwnIdentity::Change::moved) {
        std::printf("Moved the agent's certificate to %s\n", certificateFile.c_str());
      } else if (own.change != agent::OwnIdentity::Change::none) {
        // An agent that runs already serves the pair it read at its start.
        std::printf(
            "Made the agent's certificate %s (an agent that runs now serves it once "
            "restarted)\n",
            certificateFile.c_str());
      }
    } else {
      platform::OwnedFileText read = platform::readOwnedFile(certificateFile);
      if (!read.refusal.empty()) std::fprintf(stderr, "ZovaPavonet: %s\n", read.refusal.c_str());
      der = std::move(read.text);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ZovaPavonet: %s\n", error.what());
    return 1;
  }
  if (!der) {
    std::fprintf(stderr, "ZovaPavonet: cannot read the certificate %s\n", certificateFile.c_str());
    return 1;
  }
  const bool trust = line.trust == CommandLine::Trust::trust;
  try {
    if (trust) {
      const std::string database = agent::trustInNssDatabase(certificateFile, *der, home);
      std::printf("Trusted the agent's certificate in %s as \"%s\"\n", database.c_str(),
                  agent::nssNickname(*der).c_str());
    } else {
      const int removed = agent::untrustInNssDatabase(home);
      std::printf("Removed %d certificate(s) of the agent (\"%s ...\") from %s/.pki/nssdb\n",
                  removed, agent::kNssNickname, home.c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ZovaPavonet: %s\n", error.what());
    return 1;
  }
  const bool profiles = !agent::firefoxProfiles(home).empty();
  std::vector<agent::OverrideChange> changes;
  if (trust) {
    changes = agent::installFirefoxOverrides(*der, settings->basePort, home);
    if (const std::string why = changes.empty() ? "" : recordExceptions(*der); !why.empty()) {
      std::fprintf(stderr, "ZovaPavonet: cannot note the certificate for --untrust-browsers: %s\n",
                   why.c_str());
    }
  } else {
    // Every certificate the agent ever gave exceptions for, and the one it has now.
    std::string record;
    std::vector<std::string> fingerprints;
    try {
      record = agent::trustRecordFile();
      fingerprints = agent::recordedFingerprints(record);
    } catch (const std::exception& error) {
      record.clear();
      std::fprintf(stderr, "ZovaPavonet: the record of earlier certificates is not used: %s\n",
                   error.what());
    }
    fingerprints.push_back(agent::certificateFingerprint(*der));
    changes = agent::removeFirefoxOverrides(fingerprints, home);
    try {
      if (!record.empty()) agent::forgetFingerprints(record, fingerprints);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "ZovaPavonet: %s\n", error.what());
    }
  }
  for (const auto& change : changes) {
    std::printf("%s %s\n",
                !trust           ? "Removed the Firefox exceptions from"
                : change.created ? "Wrote the Firefox exceptions to"
                                 : "Added the missing Firefox exceptions to",
                change.file.c_str());
  }
  if (!profiles) {
    std::printf(trust ? "No Firefox profile found: a profile made later gets the exceptions from "
                        "the running agent, or at its next start\n"
                      : "No Firefox profile found\n");
  } else if (changes.empty()) {
    std::printf(trust ? "Every Firefox profile already has the exceptions\n"
                      : "No Firefox profile had the exceptions\n");
  }
  try {
    const std::string policy = agent::applyChromiumPolicy(
        trust, settings->originPolicy == agent::OriginPolicyMode::list, settings->allowedOrigins);
    if (!policy.empty()) std::printf("%s\n", policy.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ZovaPavonet: %s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace agent
