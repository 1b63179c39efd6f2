// A key and its PKCS#10 request as a page asks for them (CreatePKCS10 on ZovaCapiATL.dll)
// against what a user would type instead (openssl genpkey, then openssl req), driven by
// run.sh:
//   enrol_bench WORK_DIR COUNT_2048 COUNT_4096
// Needs NUVAREL_AGENT_DIR (the built agent directory) and a throw-away HOME. Prints the mean
// time of one request both ways for each key size and their ratio. Key generation dominates
// both and its time varies from key to key, so each side makes COUNT keys.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/bstr.h"
#include "platform/shared_library.h"

namespace {

using Clock = std::chrono::steady_clock;
using CreateRequest = BSTR (*)(const char16_t*, std::int32_t, std::int32_t);
using ErrorCode = std::int32_t (*)();

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "enrol_bench: %s\n", what.c_str());
  std::exit(1);
}

double componentMean(CreateRequest create, ErrorCode errorCode, int bits, int count) {
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const platform::UniqueBstr request(create(u"Benchmark User", bits, 1));
    if (!request || SysStringLen(request.get()) == 0)
      fail("CreatePKCS10 failed with " + std::to_string(errorCode()));
  }
  return millisecondsSince(start) / count;
}

double opensslMean(const std::string& work, int bits, int count) {
  const std::string key = work + "/bench.key", csr = work + "/bench.csr";
  const std::string command = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" +
                              std::to_string(bits) + " -out " + key +
                              " 2>/dev/null && openssl req -new -key " + key +
                              " -subj '/CN=Benchmark User' -sha256 -out " + csr;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (std::system(command.c_str()) != 0) fail("openssl failed: " + command);
  }
  return millisecondsSince(start) / count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) fail("usage: enrol_bench WORK_DIR COUNT_2048 COUNT_4096");
  const char* dir = std::getenv("NUVAREL_AGENT_DIR");
  auto library = platform::SharedLibrary::open(std::string(dir ? dir : ".") + "/ZovaCapiATL.dll");
  if (!library) fail(library.error());
  const auto create = library.function<CreateRequest>("CreatePKCS10");
  const auto errorCode = library.function<ErrorCode>("GetErrorCode");
  if (!create || !errorCode) fail("ZovaCapiATL.dll lacks CreatePKCS10");

  std::printf("%-6s %6s %16s %16s %8s\n", "bits", "count", "CreatePKCS10 ms", "openssl ms",
              "ratio");
  const struct {
    int bits;
    int count;
  } sizes[] = {{2048, std::atoi(argv[2])}, {4096, std::atoi(argv[3])}};
  for (const auto& size : sizes) {
    if (size.count <= 0) continue;
    const double component = componentMean(create, errorCode, size.bits, size.count);
    const double openssl = opensslMean(argv[1], size.bits, size.count);
    std::printf("%-6d %6d %16.1f %16.1f %8.2f\n", size.bits, size.count, component, openssl,
                component / openssl);
  }
  return 0;
}
