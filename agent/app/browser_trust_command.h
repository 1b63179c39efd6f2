#pragma once
// --trust-browsers and --untrust-browsers: the agent's certificate given to (or taken from)
// the NSS database in ~/.pki/nssdb, Firefox's exceptions in every profile, and, as root with
// originPolicy = list, Chromium's policy for allowedOrigins. The program ends after it.

#include "agent/app/command_line.h"

namespace agent {

// Does what `line.trust` asks and tells standard output what it did, standard error what
// went wrong. Returns the exit status: 1 when the settings, the certificate, the NSS database
// or the Chromium policy could not be used (what came before stays done).
int changeBrowserTrust(const CommandLine& line);

}  // namespace agent
