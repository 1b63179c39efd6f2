#include "agent/trust/firefox_overrides.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/file_contents.h"
#include "platform/ossl.h"
#include "platform/owned_file.h"

namespace agent {
namespace {

namespace fs = std::filesystem;

constexpr char kFileName[] = "cert_override.txt";
constexpr char kHeader[] =
    "# PSM Certificate Override Settings file\r\n"
    "# This is a generated file!  Do not edit.\r\n";
constexpr char kSha256Oid[] = "OID.2.16.840.1.101.3.4.2.1";

// Where Firefox keeps its profiles: the classic folder, the XDG configuration folder that
// newer releases use for new users, and the snap package's folder.
std::vector<fs::path> profileRoots(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const fs::path configHome =
      config && *config == '/' ? fs::path(config) : fs::path(home) / ".config";
  return {fs::path(home) / ".mozilla/firefox", configHome / "mozilla/firefox",
          fs::path(home) / "snap/firefox/common/.mozilla/firefox"};
}

}  // namespace

std::string certificateFingerprint(std::string_view der) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const unsigned char byte : digest) {
    if (!text.empty()) text.push_back(':');
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

namespace {

void appendBigEndian32(std::string& out, std::size_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// The content bytes of a DER element (after its tag and length).
std::string_view derContent(std::string_view der) {
  if (der.size() < 2) return {};
  std::size_t header = 2;
  const auto first = static_cast<unsigned char>(der[1]);
  if (first & 0x80) header += first & 0x7F;
  return header <= der.size() ? der.substr(header) : std::string_view();
}

template <typename T, typename Encode>
std::string derOf(const T* object, Encode encode) {
  unsigned char* bytes = nullptr;
  const int length = encode(object, &bytes);
  if (length <= 0) return {};
  const ossl::Memory<> owned(bytes);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

// Base64 of the serial and issuer as Firefox keys a certificate; empty when `der` is not one.
std::string certificateKeyOf(std::string_view der) {
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  const ossl::Ptr<X509> certificate(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
  if (!certificate) return {};
  const std::string serialDer =
      derOf(X509_get0_serialNumber(certificate.get()),
            [](const ASN1_INTEGER* a, unsigned char** out) { return i2d_ASN1_INTEGER(a, out); });
  const std::string issuer =
      derOf(X509_get_issuer_name(certificate.get()),
            [](const X509_NAME* a, unsigned char** out) { return i2d_X509_NAME(a, out); });
  const std::string_view serial = derContent(serialDer);
  if (serial.empty() || issuer.empty()) return {};
  std::string key(8, '\0');
  appendBigEndian32(key, serial.size());
  appendBigEndian32(key, issuer.size());
  key.append(serial).append(issuer);
  std::string base64(4 * ((key.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                     reinterpret_cast<const unsigned char*>(key.data()),
                                     static_cast<int>(key.size()));
  base64.resize(static_cast<std::size_t>(length));
  return base64;
}

// The tab-separated fields of `line`.
std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Whether `fileLine` is `line` in Firefox's rewritten form: "host:port:" (no origin
// attributes), the same algorithm and fingerprint.
bool isRewrittenForm(std::string_view fileLine, const OverrideLine& line) {
  const std::vector<std::string_view> ours = fieldsOf(line.text);
  const std::vector<std::string_view> theirs = fieldsOf(fileLine);
  return theirs.size() >= 3 && theirs[0] == std::string(ours[0]) + ":" && theirs[1] == ours[1] &&
         theirs[2] == ours[2];
}

// Whether `fileLine` (either form) is for one of the agent's hosts, on any port, with one of
// `fingerprints`.
bool isOurs(std::string_view fileLine, const std::vector<std::string>& fingerprints) {
  const std::vector<std::string_view> fields = fieldsOf(fileLine);
  if (fields.size() < 3) return false;
  const std::string_view hostPort = fields[0];
  const bool ourHost = std::any_of(
      std::begin(kOverrideHosts), std::end(kOverrideHosts),
      [&](std::string_view host) { return hostPort.starts_with(std::string(host) + ":"); });
  return ourHost &&
         std::find(fingerprints.begin(), fingerprints.end(), fields[2]) != fingerprints.end();
}

// Every profile's file changed by `change` (nullopt: leave it); `create` says whether a
// profile without a file gets one.
template <typename Change>
std::vector<OverrideChange> updateProfiles(const std::string& home, bool create, Change change) {
  std::vector<OverrideChange> changes;
  for (const std::string& profile : firefoxProfiles(home)) {
    const fs::path file = fs::path(profile) / kFileName;
    std::error_code error;
    const bool exists = fs::exists(fs::symlink_status(file, error));
    if (!exists && !create) continue;
    // A file another account could have written is left alone: rewritten, its lines would
    // become the user's own.
    const std::optional<std::string> text =
        exists ? platform::readOwnedFile(file.string()).text : std::nullopt;
    if (exists && !text) continue;
    const std::optional<std::string> updated = change(text);
    if (updated && platform::replaceFile(file.string(), *updated))
      changes.push_back({file.string(), !exists});
  }
  return changes;
}

// The folders profiles.ini under `root` lists.
std::vector<fs::path> listedProfiles(const fs::path& root) {
  std::vector<fs::path> listed;
  const std::optional<std::string> ini = platform::readWholeFile((root / "profiles.ini").string());
  if (!ini) return listed;
  std::optional<std::string> path;
  bool relative = true;
  const auto flush = [&] {
    if (path && !path->empty()) listed.push_back(relative ? root / *path : fs::path(*path));
    path.reset();
    relative = true;
  };
  for (const std::string_view line : linesOf(*ini)) {
    if (line.starts_with("[")) {
      flush();
    } else if (line.starts_with("Path=")) {
      path = std::string(line.substr(5));
    } else if (line.starts_with("IsRelative=")) {
      relative = line.substr(11) != "0";
    }
  }
  flush();
  return listed;
}

}  // namespace

std::vector<OverrideLine> firefoxOverrideLines(std::string_view certificateDer,
                                               std::uint16_t basePort) {
  const std::string key = certificateKeyOf(certificateDer);
  if (key.empty()) return {};
  const std::string fingerprint = certificateFingerprint(certificateDer);
  std::vector<OverrideLine> lines;
  for (const std::string_view host : kOverrideHosts) {
    for (int offset = 0; offset < kOverridePorts; ++offset) {
      const auto port = static_cast<std::uint16_t>(basePort + offset);
      const std::string hostPort = std::string(host) + ":" + std::to_string(port);
      lines.push_back({std::string(host), port,
                       hostPort + "\t" + kSha256Oid + "\t" + fingerprint + "\tU\t" + key});
    }
  }
  return lines;
}

std::optional<std::string> withOverrideLines(std::optional<std::string_view> existing,
                                             const std::vector<OverrideLine>& lines) {
  const std::string_view fileText = existing.value_or(std::string_view());
  std::string text = existing ? std::string(fileText) : std::string(kHeader);
  const std::vector<std::string_view> present = linesOf(fileText);
  bool changed = !existing;
  for (const OverrideLine& line : lines) {
    const bool found = fileText.find(line.text) != std::string_view::npos ||
                       std::any_of(present.begin(), present.end(), [&](std::string_view existing) {
                         return isRewrittenForm(existing, line);
                       });
    if (found) continue;
    // The file's last entry stays whole when it has no line break of its own.
    if (!text.empty() && text.back() != '\n') text += "\r\n";
    text.append(line.text).append("\r\n");
    changed = true;
  }
  if (!changed) return std::nullopt;
  return text;
}

std::optional<std::string> withoutOverrideLines(std::string_view fileText,
                                                const std::vector<std::string>& fingerprints) {
  std::string text;
  bool changed = false;
  while (!fileText.empty()) {
    const auto end = fileText.find('\n');
    const std::string_view withBreak =
        end == std::string_view::npos ? fileText : fileText.substr(0, end + 1);
    std::string_view line = withBreak;
    while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
    fileText.remove_prefix(withBreak.size());
    if (isOurs(line, fingerprints)) {
      changed = true;
      continue;
    }
    text.append(withBreak);
  }
  if (!changed) return std::nullopt;
  return text;
}

std::vector<std::string> firefoxProfiles(const std::string& home) {
  std::vector<std::string> profiles;
  std::set<std::string> seen;
  const auto add = [&](const fs::path& folder) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(folder, error);
    // A folder whose name begins with "." is never a profile (Firefox keeps its own
    // bookkeeping in such folders).
    if (error || canonical.filename().string().starts_with('.') ||
        !fs::is_directory(canonical, error)) {
      return;
    }
    if (seen.insert(canonical.string()).second) profiles.push_back(canonical.string());
  };
  for (const fs::path& folder : profileRoots(home)) {
    std::error_code error;
    if (!fs::is_directory(folder, error)) continue;
    for (const fs::path& listed : listedProfiles(folder)) add(listed);
    std::vector<fs::path> withPrefs;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (entry.is_directory(error) && fs::exists(entry.path() / "prefs.js", error)) {
        withPrefs.push_back(entry.path());
      }
    }
    std::sort(withPrefs.begin(), withPrefs.end());
    for (const fs::path& profile : withPrefs) add(profile);
  }
  return profiles;
}

std::vector<OverrideChange> installFirefoxOverrides(std::string_view certificateDer,
                                                    std::uint16_t basePort,
                                                    const std::string& home) {
  const std::vector<OverrideLine> lines = firefoxOverrideLines(certificateDer, basePort);
  if (lines.empty()) return {};
  return updateProfiles(home, true, [&](const std::optional<std::string>& text) {
    return text ? withOverrideLines(std::string_view(*text), lines)
                : withOverrideLines(std::nullopt, lines);
  });
}

std::vector<OverrideChange> removeFirefoxOverrides(const std::vector<std::string>& fingerprints,
                                                   const std::string& home) {
  if (fingerprints.empty()) return {};
  return updateProfiles(home, false, [&](const std::optional<std::string>& text) {
    return withoutOverrideLines(text.value_or(std::string()), fingerprints);
  });
}

std::vector<std::string> firefoxProfileRoots(const std::string& home) {
  std::vector<std::string> roots;
  for (const fs::path& root : profileRoots(home)) roots.push_back(root.string());
  return roots;
}

}  // namespace agent
