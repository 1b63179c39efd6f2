#pragma once
// Firefox's certificate exceptions for the agent's own certificate: per profile, the file
// "cert_override.txt" gets one line per host and port the agent may serve on, so that pages
// in Firefox reach the agent without a certificate warning.
//
// A line: "localhost:<port>" TAB "OID.2.16.840.1.101.3.4.2.1" TAB the certificate's SHA-256
// as upper-case hex pairs joined by ":" TAB "U" TAB the Base64 certificate key (4 + 4 zero
// bytes, the serial's and the issuer's lengths as 32-bit big-endian numbers, the serial's DER
// content bytes, the issuer's DER), every line ended by CR LF.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace agent {

// The hosts pages use for the agent, and how many ports from the base port it may take.
inline constexpr std::string_view kOverrideHosts[] = {"localhost", "127.0.0.1"};
inline constexpr int kOverridePorts = 3;

struct OverrideLine {
  std::string host;
  std::uint16_t port;
  std::string text;  // without its line break
};

// The lines for `certificateDer` on every host and port, localhost first, in port order.
// Empty when the bytes are not a DER certificate.
std::vector<OverrideLine> firefoxOverrideLines(std::string_view certificateDer,
                                               std::uint16_t basePort);

// The file text with every missing line appended; nullopt when none is missing. A line also
// counts as present in the form Firefox rewrites it to ("host:port:" with empty origin
// attributes, the same algorithm and fingerprint). No file (nullopt): a new file's text, the
// header and all lines.
std::optional<std::string> withOverrideLines(std::optional<std::string_view> fileText,
                                             const std::vector<OverrideLine>& lines);
// The file text without any line (either form) for the agent's hosts, on any port, whose
// fingerprint is one of `fingerprints`; nullopt when there is none.
std::optional<std::string> withoutOverrideLines(std::string_view fileText,
                                                const std::vector<std::string>& fingerprints);

// The SHA-256 of `certificateDer` as the lines give it: upper-case hex pairs joined by ":".
std::string certificateFingerprint(std::string_view certificateDer);

// The folders Firefox keeps its profiles in under `home`, whether they exist or not.
std::vector<std::string> firefoxProfileRoots(const std::string& home);

// The Firefox profile folders under `home`: in ~/.mozilla/firefox, in
// $XDG_CONFIG_HOME/mozilla/firefox (default ~/.config/...) and in the snap package's
// ~/snap/firefox/common/.mozilla/firefox, every folder that profiles.ini lists (relative or
// absolute) and every sub-folder holding prefs.js. Each once, in a stable order.
std::vector<std::string> firefoxProfiles(const std::string& home);

struct OverrideChange {
  std::string file;
  bool created = false;  // a new file, otherwise lines appended (or removed)
};

// Makes sure every profile under `home` has the lines, touching files only where one is
// missing; unreadable or unwritable profiles, and files another account could have written
// (platform/owned_file.h), are skipped. What was written.
std::vector<OverrideChange> installFirefoxOverrides(std::string_view certificateDer,
                                                    std::uint16_t basePort,
                                                    const std::string& home);
// Takes the lines of the certificates with `fingerprints` out of every profile under `home`,
// whatever port they name. What was rewritten.
std::vector<OverrideChange> removeFirefoxOverrides(const std::vector<std::string>& fingerprints,
                                                   const std::string& home);

}  // namespace agent
