// HashFile SHA-256 of a large file against `openssl dgst -sha256`, and SymEncrypt of 4 MiB
// with three-key Triple DES against `openssl enc -des-ede3-cbc`, driven by run.sh (the hash
// first, so that its memory is measured before anything else grows the peak):
//   crypt_bench FILE
// Needs NUVAREL_AGENT_DIR (the built agent directory). Prints each side's rate, their ratio
// (the component's rate over the tool's) and how much the peak memory grew while hashing. Each
// figure is the median of rounds in which the two sides take turns, so that a machine whose
// speed drifts (a shared one) slows both alike.
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "bench/support/timings.h"
#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "platform/text.h"

namespace {

using Cipher = BSTR (*)(const char16_t*, const char16_t*, std::int32_t, std::int32_t);
using HashFile = BSTR (*)(const char16_t*, std::int32_t);
constexpr std::size_t kPlainBytes = 4 << 20;
constexpr int kRounds = 5;
constexpr const char* kKey = "0123456789ABCDEFFEDCBA98765432100011223344556677";

// Median seconds of each side, the two taking turns.
std::pair<double, double> mediansInTurn(const std::function<void()>& first,
                                        const std::function<void()>& second) {
  const auto [a, b] = bench::mediansInTurn(kRounds, first, second);
  return {a / 1000, b / 1000};
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

long peakKilobytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void report(const char* what, double bytes, double component, double tool, const char* name) {
  const double mib = bytes / (1 << 20);
  std::printf("%-34s component %8.1f MiB/s  %-16s %8.1f MiB/s  ratio %.2f\n", what, mib / component,
              name, mib / tool, tool / component);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: crypt_bench FILE\n");
    return 2;
  }
  const std::string file = argv[1];
  const char* dir = std::getenv("NUVAREL_AGENT_DIR");
  auto library = platform::SharedLibrary::open(std::string(dir ? dir : ".") + "/ZovaCapiATL.dll");
  if (!library) {
    std::fprintf(stderr, "%s\n", library.error().c_str());
    return 1;
  }
  const auto symEncrypt = library.function<Cipher>("SymEncrypt");
  const auto hashFile = library.function<HashFile>("HashFile");

  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return 1;
  const std::u16string path = platform::toUtf16(file);
  const long peakBefore = peakKilobytes();
  std::string digest;
  long grown = -1;
  const auto [hashed, digested] = mediansInTurn(
      [&] {
        const platform::UniqueBstr out(hashFile(path.c_str(), 3));
        digest = platform::toUtf8({out.get(), SysStringLen(out.get())});
        if (grown < 0) grown = peakKilobytes() - peakBefore;
      },
      [&] { shell("openssl dgst -sha256 " + file + " > /dev/null"); });
  if (digest.size() != 64) {
    std::fprintf(stderr, "HashFile failed\n");
    return 1;
  }
  report(("HashFile SHA-256, " + std::to_string(info.st_size >> 20) + " MiB").c_str(),
         static_cast<double>(info.st_size), hashed, digested, "openssl dgst");
  std::printf("peak memory grew by %ld KiB while hashing\n", grown);

  // The same 4 MiB both ways: narrow text (0x800) for the component, the file for openssl;
  // both write Base64 on one line.
  const std::string plain(kPlainBytes, 'a');
  const std::string plainFile = file + ".plain";
  std::ofstream(plainFile, std::ios::binary) << plain;
  const std::u16string text = platform::toUtf16(plain);
  const std::u16string key = platform::toUtf16(kKey);
  std::size_t encryptedLength = 0;
  const auto [component, tool] = mediansInTurn(
      [&] {
        const platform::UniqueBstr out(symEncrypt(text.c_str(), key.c_str(), 0, 0x800));
        encryptedLength = SysStringLen(out.get());
      },
      [&] {
        shell("openssl enc -des-ede3-cbc -a -A -nosalt -K " + std::string(kKey) +
              " -iv 0000000000000000 -in " + plainFile + " -out " + plainFile + ".enc");
      });
  if (encryptedLength == 0) {
    std::fprintf(stderr, "SymEncrypt failed\n");
    return 1;
  }
  report("SymEncrypt 3DES, 4 MiB", kPlainBytes, component, tool, "openssl enc");
  std::remove(plainFile.c_str());
  std::remove((plainFile + ".enc").c_str());

  return 0;
}
