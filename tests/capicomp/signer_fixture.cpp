/*
 * Supplies the certificates, keys and signer settings that the tests start from.
 * sharedCertificates generates a small set of authorities and end certificates once, and the other
 * helpers read from its directory. installInPersonalStore imports a key into a new container and
 * adds the matching certificate with a link to it; chooseStoreSigner then points a component at
 * the entry returned.
 */
#include "signer_fixture.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "capicomp/state/container_name.h"
#include "capicomp/state/hex.h"
#include "platform/ossl.h"
#include "platform/store/key_container.h"

namespace capicomp::test {
namespace {

// Counts within one process only; the process id next to it in the home's name keeps parallel test
// processes apart.
int nextHome() {
  static int homes = 0;
  return ++homes;
}

}  // namespace

const TempDir& sharedCertificates() {
  // Built once and not deleted, so the references handed out stay valid until the process ends.
  static TempDir* dir = [] {
    auto* made = new TempDir;
    // Issuers are made before the certificates they sign: the root first, for alice and bob, and
    // other-ca before stray.
    makeCert(*made, kRootCa);
    makeCert(*made, {.name = "other-ca",
                     .subject = "/C=DE/O=Org/CN=Other CA",
                     .keyUsage = "keyCertSign,cRLSign",
                     .ca = true});
    makeCert(*made, {.name = "alice", .subject = "/C=DE/O=Org/CN=Alice", .issuer = "ca"});
    makeCert(*made, {.name = "bob",
                     .subject = "/C=DE/O=Org/CN=Bob",
                     .keyUsage = "keyEncipherment",
                     .serial = "0x0B0B",
                     .issuer = "ca"});
    makeCert(*made, {.name = "stray",
                     .subject = "/C=DE/O=Org/CN=Stray",
                     .serial = "0x0C0C",
                     .issuer = "other-ca"});
    // Extracts the bare public keys, since openssl dgst -verify takes a key and not a certificate.
    for (const char* name : {"ca", "alice", "bob", "stray"}) {
      const std::string stem = made->file(name);
      run("openssl x509 -in " + stem + ".pem -pubkey -noout -out " + stem + ".pub");
    }
    return made;
  }();
  return *dir;
}

std::string sharedPfx(const std::string& name, const std::string& password) {
  const TempDir& files = sharedCertificates();
  // The password is part of the file name, so each pair has its own file, such as
  // alice-pw1234.pfx, and a later call finds it and skips the export. Both values enter the shell
  // command unquoted and must be plain words.
  const std::string path = files.file(name + "-" + password + ".pfx");
  run("test -f " + path + " || openssl pkcs12 -export -inkey " + files.file(name + ".key") +
      " -in " + files.file(name + ".pem") + " -certfile " + files.file("ca.pem") + " -name " +
      name + " -passout pass:" + password + " -out " + path);
  return path;
}

// privateHome_ is built from dir_, so dir_ has to be declared first in the class.
UserHome::UserHome()
    : privateHome_(dir_, "sign-" + std::to_string(::getpid()) + "-" + std::to_string(nextHome())) {}

platform::StoredCertificate installInPersonalStore(const std::string& name,
                                                   const StoreKeyOptions& options) {
  const TempDir& files = sharedCertificates();
  FILE* keyFile = std::fopen(files.file(name + ".key").c_str(), "r");
  EXPECT_NE(keyFile, nullptr);
  const ossl::Ptr<EVP_PKEY> key(PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr));
  std::fclose(keyFile);
  // A new name for each call, so installing the same certificate twice gives two separate
  // containers.
  const std::string container = makeContainerName();
  platform::createKeyContainer(options.providerName, options.providerType, container)
      ->importPrivateKey(options.keySpec, *key, options.keyFlags);
  auto personal = platform::openSystemStore("MY");
  // The container name, provider and key specification must repeat the values used for the import
  // above, because this record is how the key is found from the certificate.
  return personal->add({readBytes(files.file(name + ".der")),
                        platform::KeyProviderInfo{container, options.providerName,
                                                  options.providerType, 0, options.keySpec},
                        name},
                       platform::AddDisposition::Always);
}

// Adds the certificate without key information, which is enough for an issuer looked up while
// building a chain.
void addToStore(const std::string& store, const std::string& name) {
  platform::openSystemStore(store)->add(
      {readBytes(sharedCertificates().file(name + ".der")), std::nullopt, std::nullopt},
      platform::AddDisposition::Always);
}

// The hash and the bytes come from the same entry and so agree; tests of failures change one of
// them afterwards.
void chooseStoreSigner(Component& component, const platform::StoredCertificate& entry) {
  component.signerMedia = 1;
  component.signerCertHash = thumbprintText(entry.certificate.der);
  component.signerCertBytes.assign(entry.certificate.der);
}

std::string thumbprintText(const std::vector<std::uint8_t>& der) {
  return hexEncode(platform::thumbprintOf(der));
}

}  // namespace capicomp::test
