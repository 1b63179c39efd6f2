// HashFile (SHA-256) of the certificate component against `openssl dgst -sha256`, the fastest
// tool a user has, and sha256sum, on the same file, driven by run.sh:
//   hashfile_bench FILE COUNT
// Needs NUVAREL_AGENT_DIR (the built agent directory). Runs the three in turns, COUNT rounds
// after one warm-up round (the file in the page cache), checks that the digests agree, and
// prints each one's best time and speed with the component's speed relative to openssl's.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "platform/text.h"

namespace {

using Clock = std::chrono::steady_clock;
using HashFileCall = BSTR (*)(const char16_t*, std::int32_t);

struct Runner {
  const char* name;
  std::function<std::string()> run;  // the upper-case hexadecimal digest
};

struct Result {
  double best = std::numeric_limits<double>::max();
  std::string digest;
};

std::string commandDigest(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  if (!pipe || ::pclose(pipe) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  // "SHA2-256(file)= hex" or "hex  file"
  const std::size_t equals = out.rfind("= ");
  std::string hex =
      equals == std::string::npos ? out.substr(0, out.find(' ')) : out.substr(equals + 2, 64);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex.substr(0, 64);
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
  auto library = platform::SharedLibrary::open(std::string(std::getenv("NUVAREL_AGENT_DIR")) +
                                               "/ZovaCapiATL.dll");
  if (!library) {
    std::fprintf(stderr, "%s\n", library.error().c_str());
    return 1;
  }
  const auto hashFile = library.function<HashFileCall>("HashFile");
  const std::u16string wide = platform::toUtf16(file);
  Runner runners[] = {
      {"HashFile (ZovaCapiATL)",
       [&] {
         const platform::UniqueBstr digest(hashFile(wide.c_str(), 3));
         return digest ? platform::toUtf8(
                             std::u16string_view(digest.get(), SysStringLen(digest.get())))
                       : std::string();
       }},
      {"openssl dgst -sha256",
       [&] { return commandDigest("openssl dgst -sha256 '" + file + "'"); }},
      {"sha256sum", [&] { return commandDigest("sha256sum '" + file + "'"); }},
  };
  Result results[std::size(runners)];
  for (int round = 0; round <= count; ++round) {
    for (std::size_t i = 0; i < std::size(runners); ++i) {
      const auto start = Clock::now();
      results[i].digest = runners[i].run();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (round > 0) results[i].best = std::min(results[i].best, seconds);
    }
  }
  const double mebibytes = static_cast<double>(info.st_size) / (1 << 20);
  for (std::size_t i = 0; i < std::size(runners); ++i) {
    if (results[i].digest != results[1].digest) {
      std::fprintf(stderr, "%s gave %s, openssl %s\n", runners[i].name, results[i].digest.c_str(),
                   results[1].digest.c_str());
      return 1;
    }
    std::printf("%-24s %8.3f s  %8.0f MiB/s\n", runners[i].name, results[i].best,
                mebibytes / results[i].best);
  }
  std::printf("HashFile speed / openssl dgst speed: %.3f (target at least 0.95)\n",
              results[1].best / results[0].best);
  std::printf("HashFile speed / sha256sum speed:    %.3f\n", results[2].best / results[0].best);
  return 0;
}
