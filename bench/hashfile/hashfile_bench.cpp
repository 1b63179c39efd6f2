// HashFile of both components against `openssl dgst` on the same file, driven by run.sh:
//   hashfile_bench FILE COUNT
// Needs NUVAREL_AGENT_DIR (the built agent directory). The certificate component's SHA-256 is
// compared with `openssl dgst -sha256`, the token component's SHA-1 with `openssl dgst -sha1`.
// After one warm-up round (the file in the page cache), COUNT rounds run each pair side by
// side, the two sides in turns (ours first in even rounds, openssl first in odd ones); the
// digests must agree. Prints each side's median time and speed and the ratio of our speed to
// openssl's with its target.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/shell.h"
#include "bench/support/timings.h"
#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "platform/text.h"

namespace {

using CapiHashFile = BSTR (*)(const char16_t*, std::int32_t);
using TokenHashFile = std::int32_t (*)(const char16_t*, std::int32_t);
using TextGetter = BSTR (*)();

// Upper-case hexadecimal digests.
struct Side {
  const char* name;
  std::function<std::string()> run;
  std::vector<double> seconds{};
  std::string digest{};
};

struct Pair {
  Side ours;
  Side openssl;
  double target;  // least ratio of our speed to openssl's
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string takeText(BSTR text) {
  const platform::UniqueBstr owner(text);
  return text ? platform::toUtf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

std::string opensslDigest(const std::string& algorithm, const std::string& file) {
  const std::string out = bench::outputOf("openssl dgst -" + algorithm + " -r '" + file + "'");
  return upper(out.substr(0, out.find(' ')));  // "hex *file"
}

// The token component answers with Base64.
std::string hexOfBase64(const std::string& base64) {
  std::vector<unsigned char> bytes(base64.size());
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                static_cast<int>(base64.size()));
  if (n < 0) return {};
  const std::size_t padding = std::count(base64.begin(), base64.end(), '=');
  std::string hex;
  char digits[3];
  for (std::size_t i = 0; i + padding < static_cast<std::size_t>(n); ++i) {
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    hex += digits;
  }
  return hex;
}

platform::SharedLibrary openComponent(const char* file) {
  auto library =
      platform::SharedLibrary::open(std::string(std::getenv("NUVAREL_AGENT_DIR")) + "/" + file);
  if (!library) {
    std::fprintf(stderr, "%s\n", library.error().c_str());
    std::exit(1);
  }
  return library;
}

void timeOnce(Side& side, bool keep) {
  const auto start = bench::Clock::now();
  side.digest = side.run();
  if (keep) side.seconds.push_back(bench::millisecondsSince(start) / 1000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !std::getenv("NUVAREL_AGENT_DIR")) {
    std::fprintf(stderr, "usage: NUVAREL_AGENT_DIR=... hashfile_bench FILE COUNT\n");
    return 2;
  }
  const std::string file = argv[1];
  const int count = std::max(1, std::atoi(argv[2]));
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) {
    std::fprintf(stderr, "no file %s\n", file.c_str());
    return 1;
  }
  const std::u16string wide = platform::toUtf16(file);
  auto capi = openComponent("ZovaCapiATL.dll");
  auto token = openComponent("ZovaPkcs11ATX.dll");
  const auto capiHashFile = capi.function<CapiHashFile>("HashFile");
  const auto tokenHashFile = token.function<TokenHashFile>("HashFile");
  const auto tokenHashed = token.function<TextGetter>("GetHashedData");
  if (!capiHashFile || !tokenHashFile || !tokenHashed) {
    std::fprintf(stderr, "a component lacks HashFile\n");
    return 1;
  }

  Pair pairs[] = {
      {{"HashFile SHA-256 (ZovaCapiATL)", [&] { return takeText(capiHashFile(wide.c_str(), 3)); }},
       {"openssl dgst -sha256", [&] { return opensslDigest("sha256", file); }},
       0.95},
      {{"HashFile SHA-1 (ZovaPkcs11ATX)",
        [&] {
          if (tokenHashFile(wide.c_str(), 0) != 0) return std::string();
          return hexOfBase64(takeText(tokenHashed()));
        }},
       {"openssl dgst -sha1", [&] { return opensslDigest("sha1", file); }},
       0.9},
  };
  for (int round = 0; round <= count; ++round) {
    for (auto& pair : pairs) {
      const bool oursFirst = round % 2 == 0;
      timeOnce(oursFirst ? pair.ours : pair.openssl, round > 0);
      timeOnce(oursFirst ? pair.openssl : pair.ours, round > 0);
      if (pair.ours.digest != pair.openssl.digest) {
        std::fprintf(stderr, "%s gave %s, %s %s\n", pair.ours.name, pair.ours.digest.c_str(),
                     pair.openssl.name, pair.openssl.digest.c_str());
        return 1;
      }
    }
  }

  const double mebibytes = static_cast<double>(info.st_size) / (1 << 20);
  std::printf("%.0f MiB, medians of %d rounds\n", mebibytes, count);
  bool met = true;
  for (const auto& pair : pairs) {
    const double reference = bench::median(pair.openssl.seconds),
                 ours = bench::median(pair.ours.seconds);
    std::printf("  %-32s %8.3f s  %8.0f MiB/s\n", pair.openssl.name, reference,
                mebibytes / reference);
    std::printf("  %-32s %8.3f s  %8.0f MiB/s\n", pair.ours.name, ours, mebibytes / ours);
    const double ratio = reference / ours;
    std::printf("  speed ratio ours / openssl: %.3f (target at least %.2f)\n", ratio, pair.target);
    met = met && ratio >= pair.target;
  }
  return met ? 0 : 3;
}
