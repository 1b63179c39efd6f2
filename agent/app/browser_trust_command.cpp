#include "agent/app/browser_trust_command.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>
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
namespace {

void tellError(const char* text) { std::fprintf(stderr, "ZovaPavonet: %s\n", text); }

// The certificate the browsers are told about: the file that holds it and its bytes.
struct AgentCertificate {
  std::string file;
  std::string der;
};

// The settings, after telling which files were left out; nullopt once told why they cannot
// be used.
std::optional<AgentSettings> loadCommandSettings(const CommandLine& line) {
  std::vector<std::string> refused;
  std::optional<AgentSettings> settings =
      loadSettings(line, platform::executableDirectory(), refused);
  for (const std::string& refusal : refused) {
    std::fprintf(stderr, "ZovaPavonet: settings file ignored: %s\n", refusal.c_str());
  }
  return settings;
}

// The agent's own certificate, moved or made as at the agent's start (and said so); nullopt
// once told that its folder cannot keep it. Throws std::runtime_error when a new pair cannot
// be made or written.
std::optional<AgentCertificate> ownCertificate() {
  OwnIdentity own = loadOwnIdentity();
  OPENSSL_cleanse(own.privateKeyDer.data(), own.privateKeyDer.size());
  if (own.change == OwnIdentity::Change::temporary) {
    std::fprintf(stderr, "ZovaPavonet: %s: the agent's certificate cannot be kept there\n",
                 own.reason.c_str());
    return std::nullopt;
  }
  if (own.change == OwnIdentity::Change::moved) {
    std::printf("Moved the agent's certificate to %s\n", own.certificateFile.c_str());
  } else if (own.change != OwnIdentity::Change::none) {
    // An agent that runs already serves the pair it read at its start.
    std::printf(
        "Made the agent's certificate %s (an agent that runs now serves it once "
        "restarted)\n",
        own.certificateFile.c_str());
  }
  return AgentCertificate{std::move(own.certificateFile), std::move(own.certificateDer)};
}

// The certificate file the settings name; nullopt once told that it cannot be read.
std::optional<AgentCertificate> namedCertificate(const std::string& file) {
  platform::OwnedFileText read = platform::readOwnedFile(file);
  if (!read.refusal.empty()) tellError(read.refusal.c_str());
  if (!read.text) {
    std::fprintf(stderr, "ZovaPavonet: cannot read the certificate %s\n", file.c_str());
    return std::nullopt;
  }
  return AgentCertificate{file, std::move(*read.text)};
}

// The agent's certificate as the settings choose it; nullopt once told why there is none.
std::optional<AgentCertificate> certificateToTrust(const AgentSettings& settings) {
  try {
    return usesOwnPair(settings) ? ownCertificate() : namedCertificate(settings.certificateFile);
  } catch (const std::exception& error) {
    tellError(error.what());
    return std::nullopt;
  }
}

// The certificate added to or every certificate of the agent removed from the NSS database;
// false once told why that failed.
bool changeNssTrust(bool trust, const AgentCertificate& certificate, const std::string& home) {
  try {
    if (trust) {
      const std::string database = trustInNssDatabase(certificate.file, certificate.der, home);
      std::printf("Trusted the agent's certificate in %s as \"%s\"\n", database.c_str(),
                  nssNickname(certificate.der).c_str());
    } else {
      const int removed = untrustInNssDatabase(home);
      std::printf("Removed %d certificate(s) of the agent (\"%s ...\") from %s/.pki/nssdb\n",
                  removed, kNssNickname, home.c_str());
    }
    return true;
  } catch (const std::exception& error) {
    tellError(error.what());
    return false;
  }
}

// Firefox's exceptions for `der` in every profile, noted in the trust record.
std::vector<OverrideChange> addFirefoxExceptions(const std::string& der, std::uint16_t basePort,
                                                 const std::string& home) {
  InstalledExceptions installed = installFirefoxExceptions(der, basePort, home);
  if (!installed.unrecorded.empty()) {
    std::fprintf(stderr, "ZovaPavonet: cannot note the certificate for --untrust-browsers: %s\n",
                 installed.unrecorded.c_str());
  }
  return std::move(installed.changes);
}

// The exceptions of every certificate the agent ever gave them for, and of `der`, taken out
// of every profile and out of the trust record.
std::vector<OverrideChange> removeFirefoxExceptions(const std::string& der,
                                                    const std::string& home) {
  std::string record;
  std::vector<std::string> fingerprints;
  try {
    record = trustRecordFile();
    fingerprints = recordedFingerprints(record);
  } catch (const std::exception& error) {
    record.clear();
    std::fprintf(stderr, "ZovaPavonet: the record of earlier certificates is not used: %s\n",
                 error.what());
  }
  fingerprints.push_back(certificateFingerprint(der));
  std::vector<OverrideChange> changes = removeFirefoxOverrides(fingerprints, home);
  try {
    if (!record.empty()) forgetFingerprints(record, fingerprints);
  } catch (const std::exception& error) {
    tellError(error.what());
  }
  return changes;
}

// Tells which profile files changed, or why none did (`profiles`: whether there is any).
void reportFirefoxChanges(bool trust, bool profiles, const std::vector<OverrideChange>& changes) {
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
}

// Chromium's policy for allowedOrigins written or removed where it applies; false once told
// why that failed.
bool changeChromiumPolicy(bool trust, const AgentSettings& settings) {
  try {
    const std::string policy = applyChromiumPolicy(
        trust, settings.originPolicy == OriginPolicyMode::list, settings.allowedOrigins);
    if (!policy.empty()) std::printf("%s\n", policy.c_str());
    return true;
  } catch (const std::exception& error) {
    tellError(error.what());
    return false;
  }
}

}  // namespace

int changeBrowserTrust(const CommandLine& line) {
  const std::optional<AgentSettings> settings = loadCommandSettings(line);
  if (!settings) return 1;
  const std::string home = homeFolder();
  if (home.empty()) {
    tellError("HOME is not set");
    return 1;
  }
  const std::optional<AgentCertificate> certificate = certificateToTrust(*settings);
  if (!certificate) return 1;
  const bool trust = line.trust == CommandLine::Trust::trust;
  if (!changeNssTrust(trust, *certificate, home)) return 1;
  const bool profiles = !firefoxProfiles(home).empty();
  const std::vector<OverrideChange> changes =
      trust ? addFirefoxExceptions(certificate->der, settings->basePort, home)
            : removeFirefoxExceptions(certificate->der, home);
  reportFirefoxChanges(trust, profiles, changes);
  return changeChromiumPolicy(trust, *settings) ? 0 : 1;
}

}  // namespace agent
