// Firefox's exception files in a temporary HOME, checked against openssl's own reading of the
// certificate.

#include "agent/trust/firefox_overrides.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace agent {
namespace {

namespace fs = std::filesystem;
using nuvarel::test_support::TempFolder;

constexpr std::uint16_t kPort = 44312;
constexpr char kHeader[] =
    "# PSM Certificate Override Settings file\r\n"
    "# This is a generated file!  Do not edit.\r\n";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}
std::string shell(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char block[4096];
    for (std::size_t n; (n = fread(block, 1, sizeof block, pipe)) > 0;) output.append(block, n);
    pclose(pipe);
  }
  return output;
}

// A fresh self-signed certificate from openssl, as DER bytes.
std::string makeCertificate(const TempFolder& folder, const std::string& name) {
  const std::string der = folder.file(name + ".der");
  shell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 -keyout " +
        folder.file(name + ".key") + " -outform DER -out " + der + " 2>/dev/null");
  return readFile(der);
}

std::string joined(const std::vector<OverrideLine>& lines, std::size_t from = 0,
                   std::size_t count = std::string::npos) {
  std::string text;
  for (std::size_t i = from; i < lines.size() && i - from < count; ++i) {
    text += lines[i].text + "\r\n";
  }
  return text;
}

class FirefoxOverrides : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("XDG_CONFIG_HOME");  // the XDG folder is then ~/.config of the test's HOME
    certificate = makeCertificate(folder, "first");
    ASSERT_FALSE(certificate.empty()) << "openssl made no certificate";
    lines = firefoxOverrideLines(certificate, kPort);
    ASSERT_EQ(lines.size(), 6u);
  }
  fs::path home() const { return fs::path(folder.path()) / "home"; }
  fs::path profile(const std::string& name) const { return home() / ".mozilla/firefox" / name; }
  // A profile folder as Firefox leaves one: prefs.js and, when given, an exception file.
  fs::path makeProfile(const std::string& name, const std::optional<std::string>& overrides) {
    writeFile(profile(name) / "prefs.js", "// prefs\n");
    if (overrides) writeFile(profile(name) / "cert_override.txt", *overrides);
    return profile(name) / "cert_override.txt";
  }

  TempFolder folder;
  std::string certificate;
  std::vector<OverrideLine> lines;
};

TEST_F(FirefoxOverrides, LinesAreFirefoxsFormatForEachHostAndPort) {
  const std::string der = folder.file("first.der");
  std::string fingerprint =
      shell("openssl x509 -inform DER -in " + der + " -noout -fingerprint -sha256");
  fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
  fingerprint.pop_back();
  std::string serial = shell("openssl x509 -inform DER -in " + der + " -noout -serial");
  serial = serial.substr(serial.find('=') + 1);
  serial.pop_back();
  // The key's serial is the DER content: a leading zero byte when the top bit is set.
  if (std::stoi(serial.substr(0, 1), nullptr, 16) >= 8) serial = "00" + serial;
  const std::string issuer = shell("openssl x509 -inform DER -in " + der +
                                   " -noout -issuer -nameopt RFC2253");  // CN=localhost

  const char* const hostPorts[] = {"localhost:44312", "localhost:44313", "localhost:44314",
                                   "127.0.0.1:44312", "127.0.0.1:44313", "127.0.0.1:44314"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string prefix =
        std::string(hostPorts[i]) + "\tOID.2.16.840.1.101.3.4.2.1\t" + fingerprint + "\tU\t";
    ASSERT_EQ(lines[i].text.substr(0, prefix.size()), prefix) << i;
    const std::string key = lines[i].text.substr(prefix.size());
    EXPECT_EQ(key, lines[0].text.substr(lines[0].text.rfind('\t') + 1));
    // 4 + 4 zero bytes, both lengths, the serial and the issuer name: read back with openssl.
    const std::string hex =
        shell("printf '%s' '" + key + "' | openssl base64 -d -A | xxd -p -u | tr -d '\\n'");
    const std::size_t serialBytes = serial.size() / 2;
    char lengths[17];
    std::snprintf(lengths, sizeof lengths, "%08zX", serialBytes);
    EXPECT_EQ(hex.substr(0, 16), "0000000000000000");
    EXPECT_EQ(hex.substr(16, 8), lengths);
    EXPECT_EQ(hex.substr(32, serial.size()), serial);
    EXPECT_NE(hex.find("6C6F63616C686F7374"), std::string::npos) << "issuer CN=localhost";
  }
  EXPECT_EQ(issuer, "issuer=CN=localhost\n");
  EXPECT_TRUE(firefoxOverrideLines("not a certificate", kPort).empty());
}

// Each case prepares HOME, runs the installer once, and checks every file afterwards.
TEST_F(FirefoxOverrides, InstallerCases) {
  const std::string all = joined(lines);
  std::string oldLines;  // the old certificate's lines, for the case that makes them
  const std::string other = "example.org:443\tOID.2.16.840.1.101.3.4.2.1\tAA:BB\tU\tAAAA\r\n";
  // Firefox's rewritten form of our six lines: "host:port:" with no origin attributes and no
  // override kind or key field as written.
  std::string rewritten;
  for (const auto& line : lines) {
    const auto tab = line.text.find('\t');
    const auto kind = line.text.find("\tU\t");
    rewritten += line.text.substr(0, tab) + ":" + line.text.substr(tab, kind - tab) + "\t\n";
  }

  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"no Firefox: nothing is made", [] {},
       [&] { EXPECT_FALSE(fs::exists(home() / ".mozilla")); }},
      {"a profile without a file gets the header and every line",
       [&] { makeProfile("a.default", std::nullopt); },
       [&] {
         const auto file = profile("a.default") / "cert_override.txt";
         EXPECT_EQ(readFile(file), kHeader + all);
         EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                   fs::perms::owner_read | fs::perms::owner_write);
       }},
      {"a complete file is left untouched", [&] { makeProfile("a.default", other + all); },
       [&] { EXPECT_EQ(readFile(profile("a.default") / "cert_override.txt"), other + all); }},
      {"Firefox's rewritten lines count as present",
       [&] { makeProfile("a.default", "# header\n" + rewritten); },
       [&] {
         EXPECT_EQ(readFile(profile("a.default") / "cert_override.txt"), "# header\n" + rewritten);
       }},
      {"only the missing lines are appended, at the end",
       [&] { makeProfile("a.default", other + joined(lines, 0, 1) + other); },
       [&] {
         EXPECT_EQ(readFile(profile("a.default") / "cert_override.txt"),
                   other + joined(lines, 0, 1) + other + joined(lines, 1));
       }},
      {"a file without a final line break keeps its last entry whole",
       [&] { makeProfile("a.default", "example.org:443\tX"); },
       [&] {
         EXPECT_EQ(readFile(profile("a.default") / "cert_override.txt"),
                   "example.org:443\tX\r\n" + all);
       }},
      {"a new certificate adds its lines after the old ones",
       [&] {
         oldLines = joined(firefoxOverrideLines(makeCertificate(folder, "old"), kPort));
         makeProfile("a.default", kHeader + oldLines);
       },
       [&] {
         // The old certificate's serial is random, so its lines are compared, not counted.
         EXPECT_EQ(readFile(profile("a.default") / "cert_override.txt"), kHeader + oldLines + all);
       }},
      {"two profiles: each from its own content",
       [&] {
         makeProfile("a.default", other);
         makeProfile("b.work", std::nullopt);
       },
       [&] {
         EXPECT_EQ(readFile(profile("a.default") / "cert_override.txt"), other + all);
         EXPECT_EQ(readFile(profile("b.work") / "cert_override.txt"), kHeader + all);
       }},
      {"profiles.ini lists profiles, also outside the folder; other folders are not profiles",
       [&] {
         makeProfile(".dot-folder", std::nullopt);
         fs::create_directories(profile("listed"));
         fs::create_directories(home() / "elsewhere");
         fs::create_directories(profile("Crash Reports"));
         writeFile(home() / ".mozilla/firefox/profiles.ini",
                   "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=l\nIsRelative=1\n"
                   "Path=listed\n\n[Profile1]\nName=e\nIsRelative=0\nPath=" +
                       (home() / "elsewhere").string() + "\n");
       },
       [&] {
         EXPECT_EQ(readFile(profile("listed") / "cert_override.txt"), kHeader + all);
         EXPECT_EQ(readFile(home() / "elsewhere/cert_override.txt"), kHeader + all);
         EXPECT_FALSE(fs::exists(profile("Crash Reports") / "cert_override.txt"));
         EXPECT_FALSE(fs::exists(profile(".dot-folder") / "cert_override.txt"));
       }},
      {"a file others may write is left alone: rewritten, it would become the user's own",
       [&] {
         makeProfile("a.default", other);
         fs::permissions(profile("a.default") / "cert_override.txt", fs::perms(0666));
       },
       [&] { EXPECT_EQ(readFile(profile("a.default") / "cert_override.txt"), other); }},
      {"the snap package's and the XDG folder's profiles too",
       [&] {
         writeFile(home() / "snap/firefox/common/.mozilla/firefox/s.default/prefs.js", "");
         writeFile(home() / ".config/mozilla/firefox/x.default/prefs.js", "");
       },
       [&] {
         EXPECT_EQ(readFile(home() / "snap/firefox/common/.mozilla/firefox/s.default/"
                                     "cert_override.txt"),
                   kHeader + all);
         EXPECT_EQ(readFile(home() / ".config/mozilla/firefox/x.default/cert_override.txt"),
                   kHeader + all);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home());
    fs::create_directories(home());
    c.prepare();
    std::vector<ino_t> before;
    for (const auto& p : firefoxProfiles(home().string())) {
      struct stat s {};
      before.push_back(::stat((p + "/cert_override.txt").c_str(), &s) == 0 ? s.st_ino : 0);
    }
    installFirefoxOverrides(certificate, kPort, home().string());
    c.check();
    // A second start finds everything in place and writes nothing.
    EXPECT_TRUE(installFirefoxOverrides(certificate, kPort, home().string()).empty());
  }
}

// Removal takes out the lines of every certificate named, on whatever port, in both forms;
// lines of other certificates and other hosts stay.
TEST_F(FirefoxOverrides, RemovalTakesOutEveryLineOfTheNamedCertificates) {
  std::string rewritten = lines[1].text.substr(0, lines[1].text.find('\t')) + ":" +
                          lines[1].text.substr(lines[1].text.find('\t'));
  const std::string other = "example.org:443\tOID.2.16.840.1.101.3.4.2.1\tAA:BB\tU\tAAAA\r\n";
  const std::string fingerprint = certificateFingerprint(certificate);
  const std::string sameCertificateElsewhere =
      "example.org:443\tOID.2.16.840.1.101.3.4.2.1\t" + fingerprint + "\tU\tAAAA\r\n";
  const std::string earlier = makeCertificate(folder, "earlier");
  const std::string kept = makeCertificate(folder, "kept");
  const fs::path file = makeProfile(
      "a.default", kHeader + joined(lines, 0, 1) + other + rewritten + "\n" + joined(lines, 2) +
                       joined(firefoxOverrideLines(certificate, 50000)) +
                       joined(firefoxOverrideLines(earlier, 44312)) + sameCertificateElsewhere +
                       joined(firefoxOverrideLines(kept, 44312)));
  makeProfile("b.none", std::nullopt);
  const auto removed =
      removeFirefoxOverrides({fingerprint, certificateFingerprint(earlier)}, home().string());
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(readFile(file),
            kHeader + other + sameCertificateElsewhere + joined(firefoxOverrideLines(kept, 44312)));
  EXPECT_FALSE(fs::exists(profile("b.none") / "cert_override.txt"));
  EXPECT_TRUE(removeFirefoxOverrides({fingerprint}, home().string()).empty());
}

}  // namespace
}  // namespace agent
