// The administrator's Chromium policy for the agent's allowed sites: which policy a Chromium
// release knows, the file's text, and what --trust-browsers and --untrust-browsers do with it.

#include "agent/trust/chromium_policy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/file_contents.h"
#include "tests/support/temp_folder.h"

namespace agent {
namespace {

using nuvarel::test_support::TempFolder;

TEST(ChromiumPolicy, EachReleaseGetsThePolicyItKnows) {
  const struct {
    int major;
    std::string_view policy;
  } cases[] = {{0, "LoopbackNetworkAllowedForUrls"},
               {120, "LocalNetworkAccessAllowedForUrls"},
               {145, "LocalNetworkAccessAllowedForUrls"},
               {146, "LoopbackNetworkAllowedForUrls"},
               {156, "LoopbackNetworkAllowedForUrls"}};
  for (const auto& row : cases) {
    EXPECT_EQ(localNetworkPolicyName(row.major), row.policy) << "Chromium " << row.major;
  }
}

TEST(ChromiumPolicy, TheFileListsThePagesOriginsOnly) {
  EXPECT_EQ(chromiumPolicyText("LoopbackNetworkAllowedForUrls",
                               {"https://Bank.Example/", "null", "bank.example", "*",
                                "https://id.example:8443", "http://id.example:80"}),
            "{\n  \"LoopbackNetworkAllowedForUrls\": [\n    \"https://bank.example\",\n"
            "    \"https://id.example:8443\",\n    \"http://id.example\"\n  ]\n}\n");
  EXPECT_EQ(chromiumPolicyText("LoopbackNetworkAllowedForUrls", {"null"}),
            "{\n  \"LoopbackNetworkAllowedForUrls\": []\n}\n");
}

TEST(ChromiumPolicy, WrittenForEveryUserToReadAndRemovedAgain) {
  TempFolder temp;
  const std::string folder = temp.file("policies/managed");
  std::filesystem::create_directories(folder);
  platform::replaceFile(folder + "/other.json", "{}\n");
  const std::string path =
      writeChromiumPolicy(folder, "LoopbackNetworkAllowedForUrls", {"https://bank.example"});
  EXPECT_EQ(path, folder + "/nuvarel-local-network.json");
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
  writeChromiumPolicy(folder, "LoopbackNetworkAllowedForUrls", {"https://id.example"});
  EXPECT_EQ(platform::readWholeFile(path),
            chromiumPolicyText("LoopbackNetworkAllowedForUrls", {"https://id.example"}));
  EXPECT_EQ(removeChromiumPolicy(folder), path);
  EXPECT_EQ(removeChromiumPolicy(folder), "");
  EXPECT_TRUE(std::filesystem::exists(folder + "/other.json")) << "another policy was removed";
}

// What the options do: as root by originPolicy, otherwise nothing but a hint.
TEST(ChromiumPolicy, TheOptionsWriteItAsRootForTheListPolicyOnly) {
  TempFolder temp;
  const std::string folder = temp.file("managed");
  const std::string path = folder + "/" + kChromiumPolicyFileName;
  const std::vector<std::string> origins = {"https://bank.example", "null"};
  if (geteuid() != 0) {
    EXPECT_NE(applyChromiumPolicy(true, true, origins, folder).find("as root"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(applyChromiumPolicy(false, true, origins, folder), "");
    return;
  }
  EXPECT_NE(applyChromiumPolicy(true, true, origins, folder).find("Wrote"), std::string::npos);
  EXPECT_NE(platform::readWholeFile(path).value_or("").find("\"https://bank.example\""),
            std::string::npos);
  // A policy other than list grants nothing, and takes back what was granted before.
  const std::string unlisted = applyChromiumPolicy(true, false, origins, folder);
  EXPECT_NE(unlisted.find("originPolicy is not list; removed " + path), std::string::npos)
      << unlisted;
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NE(applyChromiumPolicy(true, true, {"null"}, folder).find("names no site"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path));
  applyChromiumPolicy(true, true, origins, folder);
  EXPECT_EQ(applyChromiumPolicy(false, true, origins, folder), "Removed Chromium's policy " + path);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(applyChromiumPolicy(false, true, origins, folder), "");
}

}  // namespace
}  // namespace agent
