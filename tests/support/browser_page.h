#pragma once
// Test pages run in headless Chromium (or, served over HTTP, in Firefox ESR) against a running
// agent; each page writes its calls' answers into <pre id="answers">, "name answer" a line.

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

// Lines "word rest" by their first word (repeated words are joined).
inline std::map<std::string, std::string> linesByFirstWord(const std::string& text) {
  std::map<std::string, std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto blank = line.find(' ');
    lines[line.substr(0, blank)] += blank == std::string::npos ? "" : line.substr(blank + 1);
  }
  return lines;
}

// A fresh Firefox profile in `profile`, quiet and off the network. Made in the agent's home
// before the agent starts (~/.mozilla/firefox/NAME), it gets the agent's certificate
// exceptions from the agent's start-up, as a user's profile does.
inline void makeFirefoxProfile(const std::filesystem::path& profile) {
  std::filesystem::create_directories(profile);
  std::ofstream(profile / "prefs.js") << "";
  std::ofstream(profile / "user.js")
      << "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
         "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
         "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
         "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
         "user_pref(\"app.update.disabledForTesting\", true);\n"
         "user_pref(\"browser.safebrowsing.malware.enabled\", false);\n"
         "user_pref(\"browser.safebrowsing.phishing.enabled\", false);\n"
         "user_pref(\"network.captive-portal-service.enabled\", false);\n"
         "user_pref(\"network.connectivity-service.enabled\", false);\n"
         "user_pref(\"extensions.update.enabled\", false);\n";
}

// Serves the source tree over HTTP (tests/web/page_server.py), loads `pageAndQuery` there in
// `browser` ("chromium" or "firefox") with the profile in `profile`, and returns what the page
// POSTed to /report (and /note) by the lines' first words.
inline std::map<std::string, std::string> runServedPage(const std::string& pageAndQuery,
                                                        const std::string& browser,
                                                        const std::filesystem::path& profile) {
  std::filesystem::create_directories(profile);
  const std::string source = std::getenv("NUVAREL_SOURCE_DIR");
  bool ok = false;
  const std::string output =
      run("python3 '" + source + "/tests/web/page_server.py' run '" + source + "' '" +
              pageAndQuery + "' " + browser + " '" + profile.string() + "' 90 2>&1",
          &ok);
  EXPECT_TRUE(ok) << output;
  return linesByFirstWord(output);
}

// Loads `pageAndQuery` (a page's path in the source tree and its query) with the browser profile in
// `profile`, and returns the page's answers by their first word (repeated words are joined).
// Fails the test when the page did not get to write "done".
inline std::map<std::string, std::string> runPageInChromium(const std::string& pageAndQuery,
                                                            const std::filesystem::path& profile,
                                                            const std::string& flags = {}) {
  EXPECT_EQ(access("/usr/bin/chromium", X_OK), 0) << "chromium is missing (tools/setup.sh)";
  std::filesystem::create_directories(profile);
  const std::string page =
      "file://" + std::string(std::getenv("NUVAREL_SOURCE_DIR")) + "/" + pageAndQuery;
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
    answers = linesByFirstWord(dom.substr(begin + 18, end - begin - 18));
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
  const std::string verified =
      run("openssl base64 -d -A -in '" + in.string() + "' -out '" + der +
              "' && openssl cms -verify " + options + " -inform DER -binary -in '" + der +
              "' -out '" + content + "' 2>/dev/null && openssl base64 -A -in '" + content + "'",
          &ok);
  EXPECT_TRUE(ok) << "openssl cms -verify refused the signature";
  return verified;
}

}  // namespace nuvarel::test_support
