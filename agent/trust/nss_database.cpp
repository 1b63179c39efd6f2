#include "agent/trust/nss_database.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "agent/trust/firefox_overrides.h"
#include "agent/trust/program_run.h"

namespace agent {
namespace {

// Runs certutil with `arguments`.
ProgramOutcome certutil(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"certutil"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  try {
    return runProgram(command);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("certutil cannot be run (Debian's libnss3-tools provides it)");
  }
}

std::string databaseFolder(const std::string& home) { return home + "/.pki/nssdb"; }

std::string_view withoutTrailingBlanks(std::string_view text) {
  return text.substr(0, text.find_last_not_of(" \t\n\v\f\r") + 1);  // npos + 1 is 0
}

// Deletes every certificate `database` holds under `nickname` (one name may hold several: an
// older one and the current one). How many went.
int deleteNickname(const std::string& database, const std::string& nickname) {
  // Each -D run is counted as one certificate; the first failure, normally because the name is no
  // longer found, ends the loop. The cap of 100 bounds it should certutil keep reporting success.
  int deleted = 0;
  while (deleted < 100 && certutil({"-D", "-d", database, "-n", nickname}).status == 0) ++deleted;
  return deleted;
}

}  // namespace

std::string nssNickname(std::string_view certificateDer) {
  // Eleven characters are four hex pairs and three colons; without the colons, "1A:2B:3C:4D" ends
  // the nickname as "1A2B3C4D".
  std::string prefix = certificateFingerprint(certificateDer).substr(0, 11);  // "1A:2B:3C:4D"
  std::erase(prefix, ':');  // NSS reads "token:name" in a nickname
  return std::string(kNssNickname) + " " + prefix;
}

std::vector<std::string> agentNicknamesIn(std::string_view listing) {
  std::vector<std::string> nicknames;
  const std::string_view ours = kNssNickname;
  while (!listing.empty()) {
    const auto end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    // "<nickname, padded>  <trust flags>": the flags are the last word.
    line = withoutTrailingBlanks(line);
    // Nicknames contain blanks themselves, so the split is at the last one: a line ending in
    // "1A2B3C4D   P,," loses "P,,", then the padding.
    const auto lastBlank = line.find_last_of(" \t");
    if (lastBlank == std::string_view::npos) continue;
    const std::string_view nickname = withoutTrailingBlanks(line.substr(0, lastBlank));
    // The blank after the shared name is required, so a longer word that merely begins with it is
    // not taken for the agent's. The bare name matches as well.
    const bool agents =
        nickname == ours || (nickname.starts_with(ours) && nickname.size() > ours.size() &&
                             nickname[ours.size()] == ' ');
    // A repeated nickname is kept once, since deleteNickname() already removes all its
    // certificates.
    if (agents && std::find(nicknames.begin(), nicknames.end(), nickname) == nicknames.end()) {
      nicknames.emplace_back(nickname);
    }
  }
  return nicknames;
}

std::string trustInNssDatabase(const std::string& certificateFile, std::string_view certificateDer,
                               const std::string& home) {
  const std::string folder = databaseFolder(home);
  const std::string database = "sql:" + folder;
  std::error_code error;
  if (!std::filesystem::exists(folder + "/cert9.db", error)) {
    std::filesystem::create_directories(folder, error);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    const ProgramOutcome made = certutil({"-N", "-d", database, "--empty-password"});
    if (made.status != 0) throw std::runtime_error("certutil -N: " + made.output);
  }
  const std::string nickname = nssNickname(certificateDer);
  deleteNickname(database, nickname);  // the name is this certificate's alone afterwards
  const ProgramOutcome added =
      certutil({"-A", "-d", database, "-n", nickname, "-t", "P,,", "-i", certificateFile});
  if (added.status != 0) throw std::runtime_error("certutil -A: " + added.output);
  return folder;
}

int untrustInNssDatabase(const std::string& home) {
  const std::string folder = databaseFolder(home);
  std::error_code error;
  if (!std::filesystem::exists(folder + "/cert9.db", error)) return 0;
  const std::string database = "sql:" + folder;
  const ProgramOutcome listed = certutil({"-L", "-d", database});
  if (listed.status != 0) throw std::runtime_error("certutil -L: " + listed.output);
  int removed = 0;
  for (const std::string& nickname : agentNicknamesIn(listed.output)) {
    removed += deleteNickname(database, nickname);
  }
  return removed;
}

}  // namespace agent
