#pragma once
// Crashes of module hosts per module file, and the pause they earn: a module whose host
// crashed three times within five minutes is not tried for five minutes from the last crash.
// Safe from any thread.

#include <optional>
#include <string>

namespace pkcs11comp::token {

// A host of the module at `path` crashed (a signal or a failing exit, not a time-out).
void recordCrash(const std::string& path);

// Why the module at `path` is not tried now; nullopt when it may be. The first answer of each
// pause is also a diagnose() line.
std::optional<std::string> moduleQuarantine(const std::string& path);

}  // namespace pkcs11comp::token
