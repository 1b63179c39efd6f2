#pragma once
// Test pages run in headless Chromium against a running agent; each page writes its calls'
// answers into <pre id="answers">, "name answer" a line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/command.h"

namespace nuvarel::test_support {

inline std::string percentEncode(const std::string& text) {
  std::ostringstream out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '/') {
      out << c;
    } else {
      out << '%' << "0123456789ABCDEF"[c >> 4] << "0123456789ABCDEF"[c & 15];
    }
  }
  return out.str();
}

// Loads `pageAndQuery` (a page's path in the source tree and its query) with the browser profile in
// `profile`, and returns the page's answers by their first word (repeated words are joined).
// Fails the test when the page did not get to write "done".
inline std::map<std::string, std::string> runPageInChromium(const std::string& pageAndQuery,
                                                            const std::filesystem::path& profile,
                                                            const std::string& flags = {}) {
  EXPECT_EQ(access("/usr/bin/chromium", X_OK), 0) << "chromium is missing (tools/setup.sh)";
  std::filesystem::create_directories(profile);
  const std::string page = "file://" + std::string(std::getenv("NUVAREL_SOURCE_DIR")) +
                           "/" + pageAndQuery;
  // The sandbox cannot run as root; the agent's certificate is self-signed.
  const std::string command =
      "HOME='" + profile.string() +
      "' timeout 120 /usr/bin/chromium --headless --disable-gpu"
      " --no-first-run --disable-background-networking --disable-component-update"
      " --disable-sync --disable-quic --user-data-dir='" +
      profile.string() + "'" + (geteuid() == 0 ? " --no-sandbox" : "") +
      " --ignore-certificate-errors --virtual-time-budget=30000 " + flags + " --dump-dom '" + page +
      "' 2>/dev/null";
  const std::string dom = run(command);
  const auto begin = dom.find("<pre id=\"answers\">");
  const auto end = dom.find("</pre>");
  std::map<std::string, std::string> answers;
  if (begin != std::string::npos && end != std::string::npos && end > begin) {
    std::istringstream lines(dom.substr(begin + 18, end - begin - 18));
    for (std::string line; std::getline(lines, line);) {
      const auto blank = line.find(' ');
      answers[line.substr(0, blank)] += blank == std::string::npos ? "" : line.substr(blank + 1);
    }
  }
  EXPECT_NE(dom.find("done"), std::string::npos) << dom;
  return answers;
}

// The content of a Base64 PKCS#7 SignedData as `openssl cms -verify` gives it, in Base64;
// `options` choose how the signer is checked (default: not at all). Fails the test when
// OpenSSL refuses the signature. `folder` takes the files of the check.
inline std::string contentVerifiedByOpenssl(const std::filesystem::path& folder,
                                            const std::string& base64,
                                            const std::string& options = "-noverify") {
  const auto in = folder / "signature.b64";
  { std::ofstream(in) << base64 << "\n"; }
  bool ok = false;
  const std::string der = (folder / "signature.der").string();
  const std::string content = (folder / "content.bin").string();
  // Steps joined by && so that a refusal of cms is the command's status.
  const std::string verified = run(
      "openssl base64 -d -A -in '" + in.string() + "' -out '" + der + "' && openssl cms -verify " +
          options + " -inform DER -binary -in '" + der + "' -out '" + content +
          "' 2>/dev/null && openssl base64 -A -in '" + content + "'",
      &ok);
  EXPECT_TRUE(ok) << "openssl cms -verify refused the signature";
  return verified;
}

}  // namespace nuvarel::test_support
