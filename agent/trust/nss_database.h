#pragma once
// The user's NSS certificate database (~/.pki/nssdb), which Chromium and other NSS programs
// read: the agent's certificate as a trusted TLS peer, added and removed with certutil
// (libnss3-tools). Only on the user's explicit request, never at start.

#include <string>
#include <string_view>
#include <vector>

namespace agent {

// Every nickname the agent gives begins with this; the oldest releases used it alone.
inline constexpr char kNssNickname[] = "Nuvarel local agent";

// The nickname of one certificate: kNssNickname and the first four bytes of its SHA-256 in
// hex ("Nuvarel local agent 1A2B3C4D"), so that two agents of one user (a build and the
// installed one) each keep their own entry instead of replacing each other's.
std::string nssNickname(std::string_view certificateDer);

// Adds `certificateFile` (DER, the bytes `certificateDer`) under its nickname with trust
// "P,,", replacing what that name held; creates the database (without a password) when there
// is none. Returns the database folder. Throws std::runtime_error with certutil's message.
std::string trustInNssDatabase(const std::string& certificateFile, std::string_view certificateDer,
                               const std::string& home);

// Removes every certificate under any nickname the agent gives. Returns how many were
// removed. Throws std::runtime_error when certutil cannot be run.
int untrustInNssDatabase(const std::string& home);

// The agent's nicknames in certutil's listing (certutil -L): each once, in listing order.
std::vector<std::string> agentNicknamesIn(std::string_view listing);

}  // namespace agent
