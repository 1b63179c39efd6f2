#include "agent/trust/chromium_policy.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "agent/bridge/origin_policy.h"
#include "agent/trust/program_run.h"
#include "platform/file_contents.h"
#include "platform/text.h"

namespace agent {
namespace {

constexpr int kFirstLoopbackPolicyMajor = 146;

// The entries of `origins` a page can send as its Origin, "null" left out.
std::vector<std::string> grantableOrigins(const std::vector<std::string>& origins) {
  std::vector<std::string> grantable;
  for (const std::string& entry : origins) {
    const CheckedOrigin checked = checkOriginEntry(entry);
    if (checked.problem.empty() && checked.origin != "null") grantable.push_back(checked.origin);
  }
  return grantable;
}

}  // namespace

std::string_view localNetworkPolicyName(int chromiumMajor) {
  return chromiumMajor != 0 && chromiumMajor < kFirstLoopbackPolicyMajor
             ? "LocalNetworkAccessAllowedForUrls"
             : "LoopbackNetworkAllowedForUrls";
}

int installedChromiumMajor() {
  try {
    const ProgramOutcome version = runProgram({"chromium", "--version"});
    std::smatch match;
    if (version.status == 0 &&
        std::regex_search(version.output, match, std::regex(R"(Chromium (\d{1,4})\.)"))) {
      return std::stoi(match[1]);
    }
  } catch (const std::exception&) {
  }
  return 0;
}

std::string chromiumPolicyText(std::string_view policyName,
                               const std::vector<std::string>& origins) {
  std::string list;
  for (const std::string& origin : grantableOrigins(origins)) {
    list += (list.empty() ? "\n    " : ",\n    ") + platform::jsonQuoted(origin);
  }
  return "{\n  " + platform::jsonQuoted(policyName) + ": [" + list +
         (list.empty() ? "]" : "\n  ]") + "\n}\n";
}

std::string writeChromiumPolicy(const std::string& folder, std::string_view policyName,
                                const std::vector<std::string>& origins) {
  namespace fs = std::filesystem;
  const std::string path = folder + "/" + kChromiumPolicyFileName;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw std::runtime_error("cannot make " + folder + ": " + error.message());
  if (!platform::replaceFile(path, chromiumPolicyText(policyName, origins))) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
  fs::permissions(path,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  error);
  if (error) throw std::runtime_error("cannot make " + path + " readable: " + error.message());
  return path;
}

std::string removeChromiumPolicy(const std::string& folder) {
  const std::string path = folder + "/" + kChromiumPolicyFileName;
  std::error_code error;
  if (std::filesystem::remove(path, error)) return path;
  if (error) throw std::runtime_error("cannot remove " + path + ": " + error.message());
  return {};
}

std::string applyChromiumPolicy(bool trust, bool listPolicy,
                                const std::vector<std::string>& allowedOrigins,
                                const std::string& folder) {
  if (geteuid() != 0) {
    return trust ? "Chromium asks before each public site reaches the agent; run this as root "
                   "with originPolicy = list to grant it to allowedOrigins by policy"
                 : std::string();
  }
  if (!trust || !listPolicy || grantableOrigins(allowedOrigins).empty()) {
    const std::string removed = removeChromiumPolicy(folder);
    if (trust) {
      return std::string("Chromium's Local Network Access policy not written: ") +
             (listPolicy ? "allowedOrigins names no site" : "originPolicy is not list") +
             (removed.empty() ? "" : "; removed " + removed);
    }
    return removed.empty() ? std::string() : "Removed Chromium's policy " + removed;
  }
  const std::string_view name = localNetworkPolicyName(installedChromiumMajor());
  const std::string path = writeChromiumPolicy(folder, name, allowedOrigins);
  return "Wrote Chromium's policy " + std::string(name) + " for allowedOrigins to " + path +
         " (restart Chromium)";
}

}  // namespace agent
