/*
 * Decides which modules are tried and in what order. A non-empty environment list is returned
 * untouched; otherwise the default names are followed by the files registered with p11-kit and
 * then OpenSC's module. The registered files come from reading the ".module" files folder by
 * folder into one map keyed by file name, then filtering and sorting that map. Since later folders
 * overwrite earlier entries, the folder order decides whose configuration counts.
 */
#include "pkcs11comp/token/module_search.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "pkcs11comp/token/module_list.h"
#include "platform/text.h"

namespace pkcs11comp::token {
namespace {

using Config = std::map<std::string, std::string>;

std::string nonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string trimmed(std::string_view text) { return std::string(platform::trim(text, " \t\r")); }

// "key: value" lines; "#" starts a comment line.
Config readConfig(const std::string& file) {
  // A file that cannot be opened yields an empty Config, the same as one without settings. Only
  // the first colon splits a line, so a value may contain colons, and a repeated key keeps its
  // last value.
  Config config;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    const std::string text = trimmed(line);
    const std::size_t colon = text.find(':');
    if (text.empty() || text.front() == '#' || colon == std::string::npos) continue;
    config[trimmed(std::string_view(text).substr(0, colon))] =
        trimmed(std::string_view(text).substr(colon + 1));
  }
  return config;
}

void readFolder(const std::string& folder, std::map<std::string, Config>& modules) {
  // With the error code, a folder that cannot be opened gives an empty iteration instead of an
  // exception, so a missing configuration folder is normal.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().extension() != ".module") continue;
    // The whole Config is replaced, not merged: a user's "x.module" without a "module" line
    // removes the system's module x from the result.
    modules[entry.path().stem().string()] = readConfig(entry.path().string());
  }
}

bool listed(const std::string& list, const std::string& program) {
  for (const std::string& name : splitModuleList(list)) {
    if (name == program) return true;
  }
  return false;
}

std::string userConfigFolder() {
  if (::getuid() == 0) return {};
  // A missing file or key reads as an empty string here, which leaves the user's folder enabled.
  if (readConfig(NUVAREL_P11_SYSTEM_CONFIG "/pkcs11.conf")["user-config"] == "none") return {};
  const std::string config = nonEmptyVariable("XDG_CONFIG_HOME");
  const std::string home = nonEmptyVariable("HOME");
  if (!config.empty()) return config + "/pkcs11/modules";
  return home.empty() ? std::string() : home + "/.config/pkcs11/modules";
}

}  // namespace

std::vector<std::string> registeredModules() {
  std::vector<std::string> folders{NUVAREL_P11_MODULE_CONFIGS,
                                   NUVAREL_P11_SYSTEM_CONFIG "/modules"};
  if (std::string user = userConfigFolder(); !user.empty()) folders.push_back(std::move(user));
  return registeredModulesIn(folders, program_invocation_short_name);
}

std::vector<std::string> registeredModulesIn(const std::vector<std::string>& folders,
                                             const std::string& program) {
  std::map<std::string, Config> modules;
  for (const std::string& folder : folders) readFolder(folder, modules);
  struct Entry {
    int priority;
    std::string name;
    std::string file;
  };
  std::vector<Entry> entries;
  for (auto& [name, config] : modules) {
    // operator[] adds missing keys as empty strings. The reference stays valid through the later
    // lookups because std::map does not move its elements on insertion.
    const std::string& file = config["module"];
    if (file.empty() || !config["remote"].empty()) continue;
    // count tells an absent "enable-in", which admits any program, from one that is present but
    // empty, which names none.
    if (config.count("enable-in") && !listed(config["enable-in"], program)) continue;
    if (config.count("disable-in") && listed(config["disable-in"], program)) continue;
    entries.push_back({std::atoi(config["priority"].c_str()), name,
                       file.front() == '/' ? file : std::string(kModuleFolder) + "/" + file});
  }
  // Names are unique map keys, so the order is fully determined: b with priority 10, then a and c
  // with 0. A missing or non-numeric priority counts as 0.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.priority != b.priority ? a.priority > b.priority : a.name < b.name;
  });
  std::vector<std::string> files;
  for (Entry& entry : entries) files.push_back(std::move(entry.file));
  return files;
}

ModuleList configuredModuleList() {
  for (const char* variable : {kModuleListVariable, kModuleSettingVariable}) {
    if (std::string named = nonEmptyVariable(variable); !named.empty()) {
      return {std::move(named), false};
    }
  }
  std::string text = kDefaultModuleList;
  std::set<std::string> seen;
  std::vector<std::string> found = registeredModules();
  found.emplace_back(kOpenScModule);
  for (const std::string& file : found) {
    // A comma cannot be told from the list's separator.
    if (file.find(',') != std::string::npos || !seen.insert(resolvedPath(file)).second) continue;
    text += "," + file;
  }
  return {std::move(text), true};
}

}  // namespace pkcs11comp::token
