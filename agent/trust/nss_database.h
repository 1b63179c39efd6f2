#pragma once
// The user's NSS certificate database (~/.pki/nssdb), which Chromium and other NSS programs
// read: the agent's certificate as a trusted TLS peer, added and removed with certutil
// (libnss3-tools). Only on the user's explicit request, never at start.

#include <string>

namespace agent {

inline constexpr char kNssNickname[] = "Nuvarel local agent";

// Adds `certificateFile` (DER) under kNssNickname with trust "P,,", replacing what that
// name held; creates the database (without a password) when there is none. Returns the
// database folder. Throws std::runtime_error with certutil's message.
std::string trustInNssDatabase(const std::string& certificateFile, const std::string& home);

// Removes every certificate under kNssNickname. Returns how many were removed. Throws
// std::runtime_error when certutil cannot be run.
int untrustInNssDatabase(const std::string& home);

}  // namespace agent
