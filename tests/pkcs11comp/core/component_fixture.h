#pragma once
// What the token component's suites share: a fresh component state per test, private
// folders, a SoftHSM2 token provisioned once per process, and
// component directories that hold the modules a test wants under the names it wants.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "pkcs11comp/state/component_state.h"
#include "pkcs11comp/token/host_availability.h"
#include "pkcs11comp/token/module_context.h"
#include "pkcs11comp/token/token_error.h"
#include "pkcs11comp/token/token_layer.h"
#include "tests/support/command.h"
#include "tests/support/soft_token.h"

namespace pkcs11comp::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "nuvarel-token-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  fs::path path_;
};

// Runs a shell command; its standard output, or a test failure.
inline std::string run(const std::string& command) {
  bool ok = false;
  const std::string output = nuvarel::test_support::run(command, &ok);
  EXPECT_TRUE(ok) << command << "\n" << output;
  return output;
}

using nuvarel::test_support::SoftToken;

// The provisioned token of the process, made on first use.
inline const SoftToken& provisionedToken() {
  static const SoftToken token;
  return token;
}

// A fresh component, as if the library had just been loaded, using `directory` as its
// component directory.
inline void resetComponent(const std::string& directory) {
  token::moduleContext().reset();
  token::clearError();
  componentState() = ComponentState{};
  componentState().componentDirectory = directory + "/";
  // The component's own two names only, not what this machine registers with p11-kit.
  setenv(token::kModuleListVariable, token::kDefaultModuleList, 1);
  unsetenv(token::kModuleSettingVariable);
}

// Links `modules` (name in the component directory -> target file) into `dir`.
inline void linkModules(const TempDir& dir, const std::map<std::string, std::string>& modules) {
  for (const auto& [name, target] : modules) fs::create_symlink(target, dir.path() / name);
}

inline constexpr const char* kSoftHsmModule = SoftToken::kModule;

// Keeps the suites away from the real home folder. With NUVAREL_TEST_MODULE_HOST set, the
// suite's modules run in that module host instead of this process.
class PrivateHome : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* host = std::getenv("NUVAREL_TEST_MODULE_HOST")) {
      token::setModuleHostProgram(host);
    }
    home_ = std::make_unique<TempDir>();
    setenv("HOME", home_->str().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_->path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_->path() / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home_->str().c_str(), 1);
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<TempDir> home_;
};

}  // namespace pkcs11comp::testing
