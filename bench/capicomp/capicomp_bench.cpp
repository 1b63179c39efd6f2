// The certificate component against the openssl tool on the same bytes and key, driven by
// run.sh:
//   capicomp_bench WORK COUNT
// WORK holds signer.pfx (password "bench-pass"), signer.key, signer.pem and text.txt (1 MiB of
// ASCII). Needs NUVAREL_AGENT_DIR (the built agent directory) and a throw-away HOME. Prints
// the median time of each operation both ways, the sides taking turns, and the ratio of the
// marginal costs: openssl's figure less the start-up of an openssl process that does nothing
// (`openssl version`, run the same way), since the component is called inside a running one.
// Every signature the component made must pass `openssl cms -verify` against signer.pem's
// authority (ca.pem) with the text as its content.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/shell.h"
#include "bench/support/timings.h"
#include "platform/bstr.h"
#include "platform/shared_library.h"
#include "platform/text.h"

namespace {

using PfxCall = std::int32_t (*)(const char16_t*, const char16_t*, const char16_t*, std::int32_t,
                                 std::int32_t);
using SelectCall = std::int32_t (*)(const char16_t*, std::int32_t, std::int32_t);
using SignCall = BSTR (*)(const char16_t*, std::int32_t);
using CodeCall = std::int32_t (*)();

// Median milliseconds of each side over `count` rounds in which they take turns, after one
// warm-up of each (files in the cache, the library's first use).
std::pair<double, double> mediansInTurn(int count, const std::function<void()>& ours,
                                        const std::function<void()>& tool) {
  ours();
  tool();
  return bench::mediansInTurn(count, ours, tool);
}

using bench::shell;

// Fails unless the Base64 `signature` holds the text of `work`/text.txt signed by its signer.
void checkSignature(const std::string& work, const std::string& signature) {
  std::ofstream(work + "/component.p7b64") << signature << '\n';
  shell("openssl base64 -d -A -in " + work + "/component.p7b64 | openssl cms -verify -inform DER " +
        "-binary -CAfile " + work + "/ca.pem -out " + work +
        "/verified.txt 2>/dev/null && cmp -s " + work + "/verified.txt " + work + "/text.txt");
}

void report(const char* what, std::pair<double, double> times, double startUp) {
  const auto [ours, openssl] = times;
  std::printf("%-40s openssl %8.2f ms (%8.2f ms past start-up)  component %8.2f ms  ratio %.2f\n",
              what, openssl, openssl - startUp, ours, ours / (openssl - startUp));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !std::getenv("NUVAREL_AGENT_DIR")) {
    std::fprintf(stderr, "usage: NUVAREL_AGENT_DIR=... capicomp_bench WORK COUNT\n");
    return 2;
  }
  const std::string work = argv[1];
  const int count = std::atoi(argv[2]);
  auto library = platform::SharedLibrary::open(std::string(std::getenv("NUVAREL_AGENT_DIR")) +
                                               "/ZovaCapiATL.dll");
  if (!library) {
    std::fprintf(stderr, "%s\n", library.error().c_str());
    return 1;
  }
  const auto errorCode = library.function<CodeCall>("GetErrorCode");
  const auto check = [&](std::int32_t code, const char* what) {
    if (code != 0) {
      std::fprintf(stderr, "%s failed: %d\n", what, code);
      std::exit(1);
    }
  };

  const std::u16string dir = platform::toUtf16(work);
  const auto import = library.function<PfxCall>("ImportPfxToIE");
  const auto [nothing, startUp] = mediansInTurn(
      count, [] {}, [] { shell("openssl version > /dev/null"); });
  const auto importTimes = mediansInTurn(
      count,
      [&] { check(import(dir.c_str(), u"signer.pfx", u"bench-pass", 0, 0), "ImportPfxToIE"); },
      [&] {
        shell("openssl pkcs12 -in " + work + "/signer.pfx -passin pass:bench-pass -nodes -out " +
              work + "/pkcs12.out");
      });

  check(library.function<SelectCall>("SelectSigner")(u"", 0x102, 0), "SelectSigner");
  std::ifstream in(work + "/text.txt", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::u16string wide = platform::toUtf16(text);
  const auto sign = library.function<SignCall>("SignPkcs7");
  std::vector<platform::UniqueBstr> signatures;  // checked once the timing is done
  // 0x800: the text's narrow bytes, the very bytes openssl signs.
  const auto signTimes = mediansInTurn(
      count,
      [&] {
        signatures.emplace_back(sign(wide.c_str(), 0x800));
        check(errorCode(), "SignPkcs7");
      },
      [&] {
        shell("openssl cms -sign -binary -nodetach -md sha1 -outform DER -in " + work +
              "/text.txt -signer " + work + "/signer.pem -inkey " + work + "/signer.key -out " +
              work + "/cms.out");
      });

  for (const auto& signature : signatures) {
    checkSignature(work, signature
                             ? platform::toUtf8({signature.get(), SysStringLen(signature.get())})
                             : std::string());
  }

  std::printf("openssl start-up (openssl version): %.2f ms\n", startUp);
  report("ImportPfxToIE (2048-bit PFX)", importTimes, startUp);
  report("SignPkcs7 (1 MiB, personal-store key)", signTimes, startUp);
  return 0;
}
