/*
 * Gives the component's tests their surroundings: private environment variables, shell commands,
 * small file helpers and openssl certificates. PrivateHome saves each variable before changing it
 * and puts the values back when it is destroyed. makeCert builds on the other helpers, writing its
 * configuration files, running openssl step by step and reading back the DER.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace capicomp::test {

namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// variable() gives an empty string for an unset variable, so an empty saved value is restored by
// unsetting.
void restore(const char* name, const std::string& value) {
  if (value.empty()) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value.c_str(), 1);
  }
}

}  // namespace

PrivateHome::PrivateHome(const TempDir& home) {
  set("HOME", home.path());
  set("XDG_DATA_HOME", home.file("data"));
}

// The delegated constructor runs first, so HOME and the data directory are saved and set before
// these two.
PrivateHome::PrivateHome(const TempDir& home, const std::string& sharedSettingsTag)
    : PrivateHome(home) {
  set("XDG_RUNTIME_DIR", home.path());
  set("NUVAREL_SHM_NAMESPACE", sharedSettingsTag);
}

// Only the pointer to the name is kept, so it must outlive the object; the callers pass string
// literals.
void PrivateHome::set(const char* name, const std::string& value) {
  saved_.emplace_back(name, variable(name));
  ::setenv(name, value.c_str(), 1);
}

PrivateHome::~PrivateHome() {
  // Going backwards means that a name set twice would end with its oldest value.
  for (auto at = saved_.rbegin(); at != saved_.rend(); ++at) restore(at->first, at->second);
}

bool run(const std::string& command) {
  // The redirection binds to the last command of a list or pipeline, so compound commands need
  // their own sh -c.
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  EXPECT_EQ(status, 0) << command;
  return status == 0;
}

std::string outputOf(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  // pclose waits for the command and returns its status, so it has to follow the reading.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so a command run next sees the whole
  // text.
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::uint8_t> makeCert(const TempDir& dir, const CertSpec& spec) {
  const std::string stem = dir.file(spec.name);
  std::string ext = "[ext]\nsubjectKeyIdentifier=hash\n";
  if (!spec.keyUsage.empty()) ext += "keyUsage=critical," + spec.keyUsage + "\n";
  if (spec.ca) ext += "basicConstraints=critical,CA:TRUE\n";
  writeText(stem + ".cnf", ext);
  run("openssl genrsa -out " + stem + ".key 2048");
  run("openssl req -new -utf8 -key " + stem + ".key -subj '" + spec.subject + "' -out " + stem +
      ".csr");
  // An issuer must already have been made in the same folder, because its .key and .pem files are
  // read below.
  const std::string signer = spec.issuer.empty() ? stem : dir.file(spec.issuer);
  // `openssl ca` is the tool that takes explicit start and end dates.
  writeText(stem + ".db", "");
  // Drops the "0x" prefix: "0x0A1B" is written as 0A1B.
  writeText(stem + ".serial", spec.serial.substr(2) + "\n");
  // The policy section is empty, which would drop the subject's fields; the preserve settings keep
  // them as requested.
  writeText(stem + ".ca.cnf", "[ca]\ndefault_ca=d\n[d]\ndatabase=" + stem + ".db\nserial=" + stem +
                                  ".serial\nnew_certs_dir=" + dir.path() +
                                  "\ndefault_md=sha256\npolicy=p\nunique_subject=no\n"
                                  "preserve=yes\n[p]\n");
  const std::string selfSign = spec.issuer.empty() ? " -selfsign" : " -cert " + signer + ".pem";
  run("openssl ca -batch -notext -preserveDN -config " + stem + ".ca.cnf -extfile " + stem +
      ".cnf -extensions ext -in " + stem + ".csr -keyfile " + signer + ".key" + selfSign +
      " -startdate " + spec.notBefore + " -enddate " + spec.notAfter + " -out " + stem + ".pem");
  run("openssl x509 -in " + stem + ".pem -outform DER -out " + stem + ".der");
  return readBytes(stem + ".der");
}

}  // namespace capicomp::test
