/*
 * Runs the shell commands of the enrolment tests and gives them their view of the registry, their
 * request files and their certificates. Files are named by a stem in the fixture's private home,
 * so the path from requestFile() goes straight into issue(), which finds the issuer's .pem and
 * .key by the stem.
 */
#include "enrolment_fixture.h"

#include <cstdio>
#include <filesystem>

namespace capicomp::test {

CommandOutput capture(const std::string& command) {
  CommandOutput out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, n);
  const int status = ::pclose(pipe);
  // A status of -1 stands for a command ended by a signal as well as for a pipe that did not open.
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::vector<std::string> EnrolmentTest::recordNames(const char* path) {
  auto registry = platform::openCurrentUserRegistry();
  return registry->keyExists(path) ? registry->subkeys(path) : std::vector<std::string>{};
}

// A missing value fails the test but lets it run on with an empty RegistryValue.
platform::RegistryValue EnrolmentTest::recordValue(const std::string& container, const char* value,
                                                   const char* path) {
  auto registry = platform::openCurrentUserRegistry();
  const auto read = registry->readValue(std::string(path) + "\\" + container, value);
  EXPECT_TRUE(read) << value;
  return read.value_or(platform::RegistryValue{});
}

std::string EnrolmentTest::requestFile(const std::string& name, const std::string& base64) {
  std::string pem = "-----BEGIN CERTIFICATE REQUEST-----\n";
  // PEM lines hold 64 characters: 130 give lines of 64, 64 and 2.
  for (std::size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
  pem += "-----END CERTIFICATE REQUEST-----\n";
  const std::string path = home_.file(name + ".csr");
  writeText(path, pem);
  return path;
}

std::vector<std::uint8_t> EnrolmentTest::issue(const std::string& name, const std::string& csrPath,
                                               const std::string& issuer) {
  const std::string stem = home_.file(name), signer = home_.file(issuer);
  writeText(stem + ".cnf",
            "[ext]\nkeyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment\n");
  // The serial depends on the name alone; its decimal digits are read as hexadecimal, so 4711
  // becomes 0x4711.
  run("openssl x509 -req -in " + csrPath + " -CA " + signer + ".pem -CAkey " + signer +
      ".key -set_serial 0x" + std::to_string(std::hash<std::string>{}(name) % 100000) +
      " -days 30 -sha256 -extfile " + stem + ".cnf -extensions ext -out " + stem + ".pem");
  run("openssl x509 -in " + stem + ".pem -outform DER -out " + stem + ".der");
  return readBytes(stem + ".der");
}

void EnrolmentTest::breakRegistry() {
  std::filesystem::create_directories(home_.file("data/nuvarel"));
  std::filesystem::permissions(home_.file("data"), std::filesystem::perms::owner_all);
  std::filesystem::permissions(home_.file("data/nuvarel"), std::filesystem::perms::owner_all);
  // The file has to go first, because a folder cannot be created over it.
  std::filesystem::remove(home_.file("data/nuvarel/registry.db"));
  std::filesystem::create_directories(home_.file("data/nuvarel/registry.db"));
}

}  // namespace capicomp::test
