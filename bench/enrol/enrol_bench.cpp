// A key and its PKCS#10 request as a page asks for them (CreatePKCS10 on ZovaCapiATL.dll)
// against what a user would type instead (openssl genpkey, then openssl req), driven by
// run.sh:
//   enrol_bench WORK_DIR COUNT_2048 COUNT_4096
// Needs NUVAREL_AGENT_DIR (the built agent directory) and a throw-away HOME. Key generation
// dominates both and its time varies from key to key, so for each key size the two sides take
// turns making one key each over COUNT rounds; prints the median time of one request both ways
// and their ratio. Every request the component made must pass `openssl req -verify` with the
// asked key size and subject.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/shell.h"
#include "bench/support/timings.h"
#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "platform/text.h"

namespace {

using CreateRequest = BSTR (*)(const char16_t*, std::int32_t, std::int32_t);
using ErrorCode = std::int32_t (*)();

// Fails unless `base64` is a request for a key of `bits` bits signed by that key.
void checkRequest(const std::string& work, const std::string& base64, int bits) {
  const std::string file = work + "/component.csr.b64";
  std::ofstream(file) << base64 << '\n';
  const std::string text = bench::outputOf("openssl base64 -d -A -in '" + file +
                                           "' | openssl req -inform DER -verify -noout -text "
                                           "2>&1");
  const auto has = [&](const std::string& part) { return text.find(part) != std::string::npos; };
  const bool subject = has("CN=Benchmark User") || has("CN = Benchmark User");
  if (!subject || !has("Public-Key: (" + std::to_string(bits) + " bit)") || !has("verify OK"))
    bench::fail("CreatePKCS10 made a request openssl does not take:\n" + text);
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("NUVAREL_AGENT_DIR");
  if (argc != 4 || !dir)
    bench::fail("usage: NUVAREL_AGENT_DIR=DIR enrol_bench WORK_DIR COUNT_2048 COUNT_4096");
  const std::string work = argv[1];
  auto library = platform::SharedLibrary::open(std::string(dir) + "/ZovaCapiATL.dll");
  if (!library) bench::fail(library.error());
  const auto create = library.function<CreateRequest>("CreatePKCS10");
  const auto errorCode = library.function<ErrorCode>("GetErrorCode");
  if (!create || !errorCode) bench::fail("ZovaCapiATL.dll lacks CreatePKCS10");

  std::printf("%-6s %6s %16s %16s %8s\n", "bits", "rounds", "openssl ms", "CreatePKCS10 ms",
              "ratio");
  const struct {
    int bits;
    int count;
  } sizes[] = {{2048, std::atoi(argv[2])}, {4096, std::atoi(argv[3])}};
  for (const auto& size : sizes) {
    if (size.count <= 0) continue;
    const std::string key = work + "/bench.key", csr = work + "/bench.csr";
    const std::string command =
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(size.bits) +
        " -out " + key + " 2>/dev/null && openssl req -new -key " + key +
        " -subj '/CN=Benchmark User' -sha256 -out " + csr;
    std::vector<platform::UniqueBstr> requests;  // checked once the timing is done
    const auto [component, openssl] = bench::mediansInTurn(
        size.count,
        [&] {
          platform::UniqueBstr request(create(u"Benchmark User", size.bits, 1));
          if (!request || SysStringLen(request.get()) == 0)
            bench::fail("CreatePKCS10 failed with " + std::to_string(errorCode()));
          requests.push_back(std::move(request));
        },
        [&] { bench::shell(command); });
    for (const auto& request : requests) {
      checkRequest(work, platform::toUtf8({request.get(), SysStringLen(request.get())}), size.bits);
    }
    std::printf("%-6d %6d %16.1f %16.1f %8.2f\n", size.bits, size.count, openssl, component,
                component / openssl);
  }
  return 0;
}
