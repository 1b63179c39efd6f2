// HashFile SHA-256 of a large file against `openssl dgst -sha256`, and SymEncrypt of 4 MiB
// with three-key Triple DES against `openssl enc -des-ede3-cbc`, driven by run.sh (the hash
// first, so that its memory is measured before anything else grows the peak):
//   crypt_bench FILE ROUNDS
// Needs NUVAREL_AGENT_DIR (the built agent directory). Prints each side's rate, their ratio
// (the component's rate over the tool's) and how much the peak memory grew while hashing. Each
// figure is the median of ROUNDS rounds in which the two sides take turns, so that a machine
// whose speed drifts (a shared one) slows both alike; every answer of the component must be
// the tool's.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "bench/support/shell.h"
#include "bench/support/timings.h"
#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "platform/text.h"

namespace {

using Cipher = BSTR (*)(const char16_t*, const char16_t*, std::int32_t, std::int32_t);
using HashFile = BSTR (*)(const char16_t*, std::int32_t);
constexpr std::size_t kPlainBytes = 4 << 20;
constexpr const char* kKey = "0123456789ABCDEFFEDCBA98765432100011223344556677";

long peakKilobytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string takeText(BSTR text) {
  const platform::UniqueBstr owner(text);
  return text ? platform::toUtf8({text, SysStringLen(text)}) : std::string();
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string contentsOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `milliseconds` holds the medians of the component and of the tool.
void report(const char* what, double bytes, std::pair<double, double> milliseconds,
            const char* name) {
  const double mib = bytes / (1 << 20);
  const auto [component, tool] = milliseconds;
  std::printf("%-34s %-12s %8.1f MiB/s  component %8.1f MiB/s  ratio %.2f\n", what, name,
              mib * 1000 / tool, mib * 1000 / component, tool / component);
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("NUVAREL_AGENT_DIR");
  if (argc != 3 || !dir) {
    std::fprintf(stderr, "usage: NUVAREL_AGENT_DIR=DIR crypt_bench FILE ROUNDS\n");
    return 2;
  }
  const std::string file = argv[1];
  const int rounds = std::max(1, std::atoi(argv[2]));
  auto library = platform::SharedLibrary::open(std::string(dir) + "/ZovaCapiATL.dll");
  if (!library) bench::fail(library.error());
  const auto symEncrypt = library.function<Cipher>("SymEncrypt");
  const auto hashFile = library.function<HashFile>("HashFile");

  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) bench::fail("no file " + file);
  const std::u16string path = platform::toUtf16(file);
  const std::string expectedDigest =
      lower(bench::outputOf("openssl dgst -sha256 -r '" + file + "'").substr(0, 64));
  const long peakBefore = peakKilobytes();
  long grown = -1;
  const auto hashTimes = bench::mediansInTurn(
      rounds,
      [&] {
        const std::string digest = lower(takeText(hashFile(path.c_str(), 3)));
        if (grown < 0) grown = peakKilobytes() - peakBefore;
        if (digest != expectedDigest) bench::fail("HashFile gave '" + digest + "'");
      },
      [&] { bench::shell("openssl dgst -sha256 '" + file + "' > /dev/null"); });
  report(("HashFile SHA-256, " + std::to_string(info.st_size >> 20) + " MiB").c_str(),
         static_cast<double>(info.st_size), hashTimes, "openssl dgst");
  std::printf("peak memory grew by %ld KiB while hashing\n", grown);

  // The same 4 MiB both ways: narrow text (0x800) for the component, the file for openssl;
  // both write Base64 on one line, which must be the same.
  const std::string plain(kPlainBytes, 'a');
  const std::string plainFile = file + ".plain", cipherFile = file + ".enc";
  std::ofstream(plainFile, std::ios::binary) << plain;
  const std::string encrypt = "openssl enc -des-ede3-cbc -a -A -nosalt -K " + std::string(kKey) +
                              " -iv 0000000000000000 -in '" + plainFile + "' -out '" + cipherFile +
                              "'";
  bench::shell(encrypt);
  std::string expectedCipher = contentsOf(cipherFile);
  expectedCipher.erase(expectedCipher.find_last_not_of("\r\n") + 1);
  const std::u16string text = platform::toUtf16(plain);
  const std::u16string key = platform::toUtf16(kKey);
  const auto cipherTimes = bench::mediansInTurn(
      rounds,
      [&] {
        const std::string cipher = takeText(symEncrypt(text.c_str(), key.c_str(), 0, 0x800));
        if (cipher != expectedCipher) bench::fail("SymEncrypt's ciphertext is not openssl's");
      },
      [&] { bench::shell(encrypt); });
  report("SymEncrypt 3DES, 4 MiB", kPlainBytes, cipherTimes, "openssl enc");
  std::remove(plainFile.c_str());
  std::remove(cipherFile.c_str());
  return 0;
}
