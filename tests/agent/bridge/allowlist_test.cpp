// The allow-list writer, checked against digests made by the openssl command, and the
// allow-list the build writes for its own libraries.

#include <cstdio>
#include <cstdlib>

#include "bridge_test_support.h"

namespace agent::bridge_test {
namespace {

// Runs the allow-list writer as a separate program and rebuilds the expected list with openssl, so
// the two digests are computed independently. The second test loads the list in the built agent
// directory through ComponentCatalog. Both find the libraries through builtLibrary, which needs
// NUVAREL_AGENT_DIR set. This helper returns a command's standard output, or an empty string when
// the pipe cannot be opened.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

std::string upper(std::string text) {
  // toupper is undefined for negative values, hence the cast through unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(AllowList, WriterLinesMatchTheOpensslDigestOfPrefixAndFile) {
  TempDirectory dir;
  // 64 hex digits "c" spell the same 32 bytes of 0xCC that the prefix file holds raw for openssl.
  const std::string prefixHex(64, 'c');
  const fs::path prefixFile = dir.path() / "prefix", output = dir.path() / "Pavonet.ini";
  writeFile(prefixFile, std::string(32, '\xCC'));
  const fs::path card = builtLibrary(kCard), component = builtLibrary(kComponent);

  ASSERT_EQ(
      std::system((std::string(NUVAREL_ALLOWLIST_WRITER) + " --prefix " + prefixHex + " --output " +
                   output.string() + " " + card.string() + " " + component.string())
                      .c_str()),
      0);
  std::string expected;
  // The libraries come in the order of the command line, as the comparison covers the whole file.
  for (const fs::path& library : {card, component}) {
    const std::string dgst =
        run("cat " + prefixFile.string() + " " + library.string() + " | openssl dgst -sha256 -r");
    // With -r the digest comes first, as 64 hex digits for SHA-256. A failed command gives less,
    // and the test stops here before substr.
    ASSERT_GE(dgst.size(), 64u);
    expected += library.filename().string() + "=" + upper(dgst.substr(0, 64)) + "." +
                std::to_string(fs::file_size(library)) + "\r\n";
  }
  EXPECT_EQ(readFile(output), expected);

  // Both failing runs, one with a two-digit prefix and one with a missing library, name the
  // existing list as output, so the last comparison shows whether they touched it.
  EXPECT_NE(std::system((std::string(NUVAREL_ALLOWLIST_WRITER) + " --prefix 12 --output " +
                         output.string() + " " + card.string() + " 2>/dev/null")
                            .c_str()),
            0);
  EXPECT_NE(std::system((std::string(NUVAREL_ALLOWLIST_WRITER) + " --output " + output.string() +
                         " " + (dir.path() / "missing.dll").string() + " 2>/dev/null")
                            .c_str()),
            0);
  EXPECT_EQ(readFile(output), expected) << "a failed run leaves the old file";
}

TEST(AllowList, TheBuiltAgentDirectoryValidatesUnderTheDefaultPrefix) {
  ComponentCatalog catalog;
  ASSERT_TRUE(catalog.loadCatalog(builtLibrary("Pavonet.ini").string()));
  EXPECT_TRUE(catalog.validateCatalog());
  for (const char* library : {kComponent, kCard, kAtm, kDecorated}) {
    // Index 0 is a valid entry, so only a negative result counts as not found.
    EXPECT_GE(catalog.findCatalogEntry(library), 0) << library;
  }
}

}  // namespace
}  // namespace agent::bridge_test
