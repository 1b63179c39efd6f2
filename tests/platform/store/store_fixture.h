#pragma once
// Points HOME and XDG_DATA_HOME at a fresh temporary folder for each test, so the stores
// never touch the real user's files.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace store_test {

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/nuvarel-store-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    std::filesystem::create_directories(root_ + "/data/nuvarel");
    std::filesystem::permissions(root_ + "/data/nuvarel", std::filesystem::perms::owner_all);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  const std::string& root() const { return root_; }
  std::string dataDir() const { return root_ + "/data/nuvarel"; }

 private:
  std::string root_;
};

}  // namespace store_test
