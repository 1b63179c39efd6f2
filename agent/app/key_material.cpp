/*
 * Picks one of two sources for the TLS certificate and key, and logs the outcome. When the
 * settings name files of the user's own, both are read from disk; otherwise the identity module
 * supplies a pair along with a note of how it came about, which decides what is logged and whether
 * old browser exceptions are removed. Failures end up as empty byte strings rather than
 * exceptions, so the caller has to cope with empty material.
 */
#include "agent/app/key_material.h"

#include <exception>
#include <string_view>

#include "agent/app/browser_exceptions.h"
#include "agent/identity/agent_identity.h"
#include "platform/owned_file.h"

namespace agent {
namespace {

// The bytes of a certificate or key file; empty (after a log line) when it cannot be read.
std::string readKeyMaterial(AgentLog& log, const char* setting, const std::string& path) {
  platform::OwnedFileText read = platform::readOwnedFile(path);
  if (!read.text) {
    // A refusal text already explains itself, while a missing file has none to show, so its path
    // is logged instead.
    log.logErrorText(std::string("Cannot read ") + setting, read.missing ? path : read.refusal);
    return {};
  }
  return std::move(*read.text);
}

// Logs where the agent's own pair came from; a new one also needs the NSS browsers' trust
// again, which the agent never gives by itself, so the user is told (standard error too).
void reportOwnPair(AgentLog& log, const OwnIdentity& own) {
  using Change = OwnIdentity::Change;
  // Each case returns by itself; a new Change value needs its own case here or it goes unreported.
  switch (own.change) {
    case Change::none:
      log.logInfo("Agent certificate", std::string_view(own.certificateFile));
      return;
    case Change::moved:
      log.logInfo("Agent certificate moved from " + own.movedFrom,
                  std::string_view(own.certificateFile));
      return;
    case Change::made:
      log.logInfo("New agent certificate", std::string_view(own.certificateFile));
      log.logNotice(
          "Chromium and other browsers that read ~/.pki/nssdb trust the new certificate once "
          "the agent ran with --trust-browsers (Firefox gets its exceptions now)");
      return;
    case Change::remade:
      log.logErrorText("Agent certificate made anew, the former one was unusable", own.reason);
      log.logInfo("New agent certificate", std::string_view(own.certificateFile));
      log.logNotice(
          "The agent's certificate is new: Chromium and other browsers that read ~/.pki/nssdb "
          "need the agent's --trust-browsers again (Firefox gets its exceptions now)");
      // Among these cases this one alone has a former certificate that was replaced, so it alone
      // has exceptions to take out.
      removeReplacedCertificate(log, own.replacedCertificateDer);
      return;
    case Change::temporary:
      log.logErrorText(
          "The agent's state folder is not used; its certificate, made anew, lasts until the "
          "agent ends and no browser is told to trust it",
          own.reason);
      return;
  }
}

}  // namespace

bool usesOwnPair(const AgentSettings& settings) {
  const std::string former = formerIdentityFolder() + "/";
  // An empty certificateFile decides it, whatever privateKeyFile says. Otherwise both paths must
  // equal the former pair exactly; if just one differs, the files count as the user's choice and
  // are read as named.
  return settings.certificateFile.empty() ||
         (settings.certificateFile == former + kOwnCertificateName &&
          settings.privateKeyFile == former + kOwnPrivateKeyName);
}

KeyMaterial loadKeyMaterial(AgentLog& log, const AgentSettings& settings) {
  KeyMaterial material;
  if (!usesOwnPair(settings)) {
    material.certificateDer = readKeyMaterial(log, "certificateFile", settings.certificateFile);
    // Read even when the certificate failed, so one start logs the problems of both files.
    material.privateKeyDer = readKeyMaterial(log, "privateKeyFile", settings.privateKeyFile);
    return material;
  }
  try {
    OwnIdentity own = loadOwnIdentity();
    // Reported before the private key is moved out, while `own` is still whole.
    reportOwnPair(log, own);
    material.certificateDer = own.certificateDer;
    // Moved rather than copied, so that no second copy of the key stays behind in `own`.
    material.privateKeyDer = std::move(own.privateKeyDer);
    material.temporary = own.change == OwnIdentity::Change::temporary;
  } catch (const std::exception& error) {
    // If loadOwnIdentity throws, nothing has been assigned yet and both fields are returned empty.
    log.logErrorText("Cannot make the agent's own certificate", error.what());
  }
  return material;
}

}  // namespace agent
