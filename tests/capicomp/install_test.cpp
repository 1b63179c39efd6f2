/*
 * Drives AcceptPKCS7 with certificates that the openssl tool issues in a private home, then reads
 * the outcome from the ROOT, CA and MY stores, the key containers and the key records. A test
 * usually lets the component generate a key with its record, has the intermediate certify the
 * request, and hands the certificate back alone or in a bundle. The record has to exist before
 * that call, because the certificate finds its private key through it. Questions about new roots
 * go to a scripted interface, so the answer is queued before the call that asks.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

#include "capicomp/install/accept_pkcs7.h"
#include "capicomp/install/authority_install.h"
#include "capicomp/keys/enrolment.h"
#include "capicomp/keys/key_record.h"
#include "capicomp/keys/provider_choice.h"
#include "capicomp/pfxops/pfx_import.h"
#include "capicomp/state/base64.h"
#include "capicomp/state/last_error.h"
#include "enrolment_fixture.h"
#include "platform/store/certificate_store.h"
#include "platform/store/key_blob.h"
#include "platform/store/key_container.h"
#include "platform/store/key_provider.h"
#include "platform/store/registry.h"
#include "platform/store/sqlite.h"
#include "platform/store/status.h"
#include "platform/ui/current_user_interface.h"
#include "platform/ui/scripted_user_interface.h"

namespace capicomp {
namespace {

using test::capture;
using test::CertSpec;
using test::makeCert;
using test::readBytes;
using test::run;
using test::writeText;

// Opens the store again on each call, so a test sees the contents as they stand after the
// operation and not a list taken earlier.
std::vector<platform::StoredCertificate> storeContents(const char* name) {
  return platform::openSystemStore(name)->certificates();
}

// The certificates of the listed PEM files as a PKCS#7 bundle in PEM form.
std::string bundleOf(const test::TempDir& dir, const std::vector<std::string>& names) {
  // The certificates enter the bundle in the order of `names`, and tests rely on that order, since
  // the last end entity decides the result. A PEM file named here may itself hold many
  // certificates.
  std::string command = "openssl crl2pkcs7 -nocrl";
  for (const auto& name : names) command += " -certfile " + dir.file(name + ".pem");
  // capture joins standard error to the output, so on failure the text is openssl's own message,
  // which is what the check prints.
  const auto out = capture(command);
  EXPECT_EQ(out.status, 0) << out.text;
  return out.text;
}

// Expects text with bare line feeds: "a\nb" becomes "a\r\nb", while a text that already has "\r\n"
// would end up with two carriage returns before each line feed.
std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The Base64 body of a PEM text on one line.
std::string bareBody(const std::string& pem) {
  std::string body;
  // Both marker lines must be present. The body starts after the first line feed, which skips the
  // BEGIN line, and stops where the END marker starts; without that marker `end` would be npos and
  // the loop would have no valid bound.
  std::size_t start = pem.find('\n') + 1;
  const std::size_t end = pem.find("-----END");
  for (std::size_t i = start; i < end; ++i) {
    if (pem[i] != '\n' && pem[i] != '\r') body += pem[i];
  }
  return body;
}

std::string base64Of(const std::vector<std::uint8_t>& der) { return base64Encode(der).value(); }

// A two-level authority, root and intermediate, with a component of the primary build, whose key
// records lie under the path that recordNames reads by default. The home folder belongs to the
// base class and so exists before the members here and outlives them.
class InstallTest : public test::EnrolmentTest {
 protected:
  void SetUp() override {
    EnrolmentTest::SetUp();
    makeCert(home_, {.name = "root",
                     .subject = "/O=Test PKI/CN=Test Root",
                     .keyUsage = "keyCertSign,cRLSign",
                     .ca = true});
    // Made after the root, whose certificate and key sign it. The helpers below issue end-entity
    // certificates from it by the name "inter".
    makeCert(home_, {.name = "inter",
                     .subject = "/O=Test PKI/CN=Test Issuing CA",
                     .keyUsage = "keyCertSign,cRLSign",
                     .serial = "0x0B01",
                     .issuer = "root",
                     .ca = true});
  }

  // A request of the component for `commonName`, issued by the intermediate as `name`.
  std::vector<std::uint8_t> enrol(const std::string& name, const std::u16string& commonName) {
    // Besides the request, the call leaves a key container and a key record behind, and these are
    // what the later installation looks for. The final 1 asks for an exportable key, which the
    // test that builds a PFX file from it depends on.
    const std::string csr = CreatePKCS10(component_, commonName, 1024, 1);
    EXPECT_EQ(component_.errorCode, 0);
    return issue(name, requestFile(name, csr), "inter");
  }

  // A key of another maker's provider as another program would have made it, with its key
  // record, and its certificate issued by the intermediate.
  struct KeyMadeElsewhere {
    std::vector<std::uint8_t> certificate;
    // Kept open for the tests, which look into it for a certificate stored beside the key. A test
    // that deletes the container drops this handle first.
    std::unique_ptr<platform::KeyContainer> container;
  };
  // Builds by hand what CreatePKCS10 would otherwise leave: key, container and record. The
  // component cannot make them itself, because with this provider a request ends in 1501. The key
  // comes from openssl, so the same key can be both certified and imported into the container.
  KeyMadeElsewhere keyMadeElsewhere() {
    run("openssl genrsa -out " + home_.file("token.key") + " 2048");
    run("openssl req -new -key " + home_.file("token.key") + " -subj /CN=Token\\ User -out " +
        home_.file("token.csr"));
    KeyMadeElsewhere made{issue("token", home_.file("token.csr"), "inter"), nullptr};
    const auto pem = readBytes(home_.file("token.key"));
    // The memory BIO reads `pem` in place and copies nothing, so the vector has to outlive it;
    // declaring it first ensures that.
    ossl::Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    ossl::Ptr<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    EXPECT_TRUE(key);
    const char* provider = platform::kSoftwareTokenProviderName;
    made.container = platform::createKeyContainer(provider, 1, "TOKEN-KEY");
    // The key spec here, the one in the record and the one of the exported public key have to
    // agree. A record that names another key spec than the container holds makes the installation
    // fail with 5206.
    made.container->importPrivateKey(platform::AT_SIGNATURE, *key, 0);
    writeKeyRecord(*platform::openCurrentUserRegistry(), "Software\\MERO\\QrbVurmoATL", "TOKEN-KEY",
                   {provider, 1, platform::AT_SIGNATURE,
                    made.container->exportPublicKeyBlob(platform::AT_SIGNATURE), keyRecordTime(),
                    "Token User"});
    return made;
  }

  // Every new root is asked for; each test answers the prompts it expects.
  platform::ui::ScriptedUserInterface ui_;
  // Declared after ui_, to which it is bound: members are built in this order and destroyed in
  // reverse, so the override is gone before the interface it refers to.
  platform::ui::UserInterfaceOverride override_{ui_};
  Component component_{kPrimaryBuild};
};

TEST_F(InstallTest, BundleInstallsRootIntermediateAndTheUsersCertificateInEveryForm) {
  const auto user = enrol("user", u"Dana Example");
  const std::string pem = bundleOf(home_, {"root", "inter", "user"});
  ASSERT_NE(pem.find("-----BEGIN PKCS7-----"), std::string::npos);
  // One Yes is enough for the four forms. The first call adds the root, and the later ones find it
  // already trusted and do not ask. The store counts after the loop also show that installing the
  // same bundle four times makes no duplicates.
  ui_.answerMessage(platform::ui::MessageAnswer::yes);
  for (const std::string& form :
       {pem, crlf(pem), bareBody(pem),
        "-----BEGIN PKCS #7-----\r\n" + bareBody(pem) + "\r\n-----END PKCS #7-----\r\n"}) {
    EXPECT_EQ(AcceptPKCS7(component_, form), 0) << form.substr(0, 40);
    EXPECT_EQ(component_.errorCode, 0);
  }
  const auto roots = storeContents("ROOT"), authorities = storeContents("CA");
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].certificate.der, readBytes(home_.file("root.der")));
  ASSERT_EQ(authorities.size(), 1u);
  EXPECT_EQ(authorities[0].certificate.der, readBytes(home_.file("inter.der")));

  const auto personal = storeContents("MY");
  ASSERT_EQ(personal.size(), 1u);
  const auto& installed = personal[0].certificate;
  EXPECT_EQ(installed.der, user);
  EXPECT_EQ(installed.friendlyName, "Dana Example");
  ASSERT_TRUE(installed.keyProviderInfo);
  const auto records = recordNames();
  ASSERT_EQ(records.size(), 1u);
  // The record's name doubles as the container's name, so the store entry leads to the generated
  // key by the very string under which its record is kept.
  EXPECT_EQ(*installed.keyProviderInfo,
            (platform::KeyProviderInfo{records[0], kAesProviderName, 24, 0, 1}));

  // The installed certificate signs with the generated key.
  const auto key = platform::acquireCertificatePrivateKey(installed);
  // 32 bytes is the length of a SHA-256 digest. The value itself is arbitrary, because signDigest
  // and `openssl pkeyutl` both take a finished digest and hash nothing.
  const std::vector<std::uint8_t> digest(32, 0x5A);
  const auto signature =
      key.container->signDigest(key.keySpec, platform::HashAlgorithm::Sha256, digest);
  writeText(home_.file("digest.bin"), std::string(digest.begin(), digest.end()));
  writeText(home_.file("sig.bin"), std::string(signature.begin(), signature.end()));
  run("openssl x509 -in " + home_.file("user.pem") + " -pubkey -noout -out " +
      home_.file("user.pub"));
  // The public key comes out of the issued certificate, so a good signature proves that the
  // container's key and the certificate belong together.
  EXPECT_EQ(capture("openssl pkeyutl -verify -pubin -inkey " + home_.file("user.pub") +
                    " -pkeyopt digest:sha256 -in " + home_.file("digest.bin") + " -sigfile " +
                    home_.file("sig.bin"))
                .status,
            0);
}

TEST_F(InstallTest, SingleCertificateAndTheLastOfTwoEndEntities) {
  const auto user = enrol("user", u"Erin");
  makeCert(
      home_,
      {.name = "stranger", .subject = "/CN=Made Elsewhere", .serial = "0x0C01", .issuer = "inter"});
  // Neither the intermediate nor the root is in a store yet: a user certificate installs without
  // its chain.
  EXPECT_EQ(AcceptPKCS7(component_, base64Of(user)), 0);
  ASSERT_EQ(storeContents("MY").size(), 1u);
  EXPECT_TRUE(storeContents("ROOT").empty());

  // The last end entity of the bundle counts. With "stranger" last no key record matches and the
  // result is 5010; in the next bundle "user" is the last one, because the root after it is an
  // authority. No answer is queued for the root here, which does not change either result.
  EXPECT_EQ(AcceptPKCS7(component_, bundleOf(home_, {"root", "user", "stranger"})), 5010);
  EXPECT_EQ(AcceptPKCS7(component_, bundleOf(home_, {"stranger", "user", "root"})), 0);
  EXPECT_EQ(storeContents("MY").size(), 1u);
}

TEST_F(InstallTest, KeyMadeElsewhereInstallsNothingPersonal) {
  // Leaves a key record that belongs to another key, so the 5010 below comes from comparing
  // records and not from having none.
  enrol("user", u"Frank");
  makeCert(
      home_,
      {.name = "stranger", .subject = "/CN=Made Elsewhere", .serial = "0x0C01", .issuer = "inter"});
  ui_.answerMessage(platform::ui::MessageAnswer::yes);
  EXPECT_EQ(AcceptPKCS7(component_, bundleOf(home_, {"root", "inter", "stranger"})), 5010);
  EXPECT_TRUE(storeContents("MY").empty());
  // Authorities installed before the failure stay.
  EXPECT_EQ(storeContents("ROOT").size(), 1u);
  EXPECT_EQ(storeContents("CA").size(), 1u);
}

TEST_F(InstallTest, PairCertificatesCarryTheirKeySpec) {
  ASSERT_EQ(CreatePKCS10Pair(component_, u"Gina", 1024, 1), 0);
  const auto sign = issue("sign", requestFile("sign", GetCsrForSign(component_)), "inter");
  const auto encrypt =
      issue("encrypt", requestFile("encrypt", GetCsrForEncrypt(component_)), "inter");
  EXPECT_EQ(AcceptPKCS7(component_, base64Of(sign)), 0);
  // The root's question gets no answer in this call, and still the result is 0: a refused root
  // does not stop the user's certificate.
  EXPECT_EQ(AcceptPKCS7(component_, bundleOf(home_, {"root", "inter", "encrypt"})), 0);
  const auto personal = storeContents("MY");
  ASSERT_EQ(personal.size(), 2u);
  EXPECT_EQ(personal[0].certificate.keyProviderInfo->keySpec, 2u);
  EXPECT_EQ(personal[1].certificate.keyProviderInfo->keySpec, 1u);
  EXPECT_NE(personal[0].certificate.keyProviderInfo->container,
            personal[1].certificate.keyProviderInfo->container);
}

// The issued certificate and a PFX file of it with the same key take turns in "MY": each
// replacement deletes the imported container the entry named before, while the generated
// key stays with its record, which can bind the certificate again.
TEST_F(InstallTest, ReplacingAnImportedCertificateKeepsOneContainer) {
  const auto user = enrol("user", u"Ines");
  const auto records = recordNames();
  ASSERT_EQ(records.size(), 1u);
  const std::string generated = records[0];
  {
    // The block ends before openssl reads user.key, because freeing the BIO is what flushes and
    // closes the file. With no cipher given the key is written unencrypted, so the pkcs12 command
    // needs no password for it.
    const auto key = platform::openKeyContainer(kAesProviderName, platform::PROV_RSA_AES, generated)
                         ->exportPrivateKey(platform::AT_KEYEXCHANGE);
    const ossl::Ptr<BIO> out(BIO_new_file(home_.file("user.key").c_str(), "w"));
    ASSERT_TRUE(out && PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                                nullptr) == 1);
  }
  ASSERT_TRUE(run("openssl pkcs12 -export -inkey " + home_.file("user.key") + " -in " +
                  home_.file("user.pem") + " -passout pass:pw1234 -out " + home_.file("user.pfx")));
  // Returns the container that the single entry in "MY" names, after opening its private key. An
  // entry still naming a deleted container would therefore fail here and not only in the
  // comparison of names.
  const auto installedContainer = [] {
    const auto personal = storeContents("MY");
    EXPECT_EQ(personal.size(), 1u);
    EXPECT_NO_THROW(platform::acquireCertificatePrivateKey(personal.at(0).certificate));
    return personal.at(0).certificate.keyProviderInfo->container;
  };

  // The import gives the key a container of its own, although the same key already lies in the
  // generated one, and it adds no key record.
  ASSERT_EQ(ImportPfxToIE(component_, home_.path(), "user.pfx", "pw1234", 0, 0), 0);
  const std::string imported = installedContainer();
  EXPECT_EQ(platform::keyContainerNames(), (std::vector<std::string>{generated, imported}));

  // Goes through the key record, so the entry moves back to the generated container and the
  // imported one, which nothing names any more, is deleted.
  ASSERT_EQ(AcceptPKCS7(component_, base64Of(user)), 0);
  EXPECT_EQ(installedContainer(), generated);
  EXPECT_EQ(platform::keyContainerNames(), std::vector<std::string>{generated});
  EXPECT_EQ(recordNames(), std::vector<std::string>{generated});

  ASSERT_EQ(ImportPfxToIE(component_, home_.path(), "user.pfx", "pw1234", 0, 0), 0);
  const std::string again = installedContainer();
  EXPECT_EQ(platform::keyContainerNames(), (std::vector<std::string>{generated, again}));
  EXPECT_EQ(recordNames(), std::vector<std::string>{generated});

  ASSERT_EQ(AcceptPKCS7(component_, base64Of(user)), 0) << "the record binds it again";
  EXPECT_EQ(installedContainer(), generated);
  EXPECT_EQ(platform::keyContainerNames(), std::vector<std::string>{generated});
}

TEST_F(InstallTest, OtherMakersProviderKeepsTheCertificateInTheContainer) {
  auto [der, container] = keyMadeElsewhere();
  const char* provider = platform::kSoftwareTokenProviderName;
  auto registry = platform::openCurrentUserRegistry();

  EXPECT_EQ(AcceptPKCS7(component_, base64Of(der)), 0);
  EXPECT_EQ(container->certificate(platform::AT_SIGNATURE), der);
  const auto personal = storeContents("MY");
  ASSERT_EQ(personal.size(), 1u);
  EXPECT_EQ(personal[0].certificate.keyProviderInfo->providerName, provider);

  // A record whose container lost its key, and one whose container is gone.
  writeKeyRecord(
      *registry, "Software\\MERO\\QrbVurmoATL", "TOKEN-KEY",
      {provider, 1, platform::AT_KEYEXCHANGE,
       container->exportPublicKeyBlob(platform::AT_SIGNATURE), keyRecordTime(), "Token User"});
  // The record now names the key exchange key, while the container holds only a signature key. Its
  // public key is unchanged, so the certificate still matches the record and the failure comes at
  // the key itself: 5206 and not 5010.
  EXPECT_EQ(AcceptPKCS7(component_, base64Of(der)), 5206);
  // The record stays when the container goes, so the certificate still matches and it is opening
  // the container that fails.
  container.reset();
  platform::deleteKeyContainer(provider, 1, "TOKEN-KEY");
  EXPECT_EQ(AcceptPKCS7(component_, base64Of(der)), 5203);
  EXPECT_EQ(component_.capiErrorCode, platform::NTE_BAD_KEYSET);
}

TEST_F(InstallTest, BadInputGivesItsCode) {
  enrol("user", u"Hank");
  run("openssl ecparam -name prime256v1 -genkey -noout -out " + home_.file("ec.key"));
  run("openssl req -new -x509 -key " + home_.file("ec.key") + " -subj /CN=EC -days 2 -out " +
      home_.file("ec.pem"));
  run("openssl x509 -in " + home_.file("ec.pem") + " -outform DER -out " + home_.file("ec.der"));
  const std::string data = home_.file("data.txt");
  writeText(data, "hello");
  run("openssl cms -data_create -in " + data + " -outform DER -out " + home_.file("data.p7"));
  // Whatever the variable's name suggests, the bundle is well formed: it holds two authorities and
  // no end entity.
  const std::string truncatedBundle = bundleOf(home_, {"root", "inter"});

  // The codes follow the stage that is reached: 5005 for no input, 5008 when the markers or the
  // Base64 cannot be read, 5040 when the decoded bytes give no usable certificate, and 5060 when
  // authorities were handled but no user certificate was there. The 300 bytes of 0x41 are valid
  // Base64 once encoded, so that row gets past decoding.
  const struct {
    const char* what;
    std::string input;
    std::int32_t result;
  } cases[] = {
      {"empty", "", 5005},
      {"not Base64", "this is not base64!", 5008},
      {"garbage between markers", "-----BEGIN PKCS7-----\n@@@ ### ***\n-----END PKCS7-----\n",
       5008},
      {"no closing marker", "-----BEGIN PKCS7-----\nMIIB\n", 5008},
      {"not DER", base64Of(std::vector<std::uint8_t>(300, 0x41)), 5040},
      {"PKCS#7 data message", base64Of(readBytes(home_.file("data.p7"))), 5040},
      {"authorities only", truncatedBundle, 5060},
      {"key that is not RSA", base64Of(readBytes(home_.file("ec.der"))), 5040},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AcceptPKCS7(component_, c.input), c.result) << c.what;
    EXPECT_EQ(component_.errorCode, c.result) << c.what;
  }
  EXPECT_TRUE(storeContents("MY").empty());
}

TEST_F(InstallTest, ThousandCertificatesInOneBundle) {
  makeCert(
      home_,
      {.name = "stranger", .subject = "/CN=Made Elsewhere", .serial = "0x0C01", .issuer = "inter"});
  // Writes a thousand copies into one PEM file and names it so that bundleOf, which appends
  // ".pem", finds it. A single -certfile then brings them all, which keeps the command line short.
  const auto copies = [&](const std::string& name) {
    const auto one = readBytes(home_.file(name + ".pem"));
    std::string all;
    for (int i = 0; i < 1000; ++i) all.append(one.begin(), one.end());
    writeText(home_.file(name + "-1000.pem"), all);
    return bundleOf(home_, {name + "-1000"});
  };
  // No request was ever made here, so there are no key records at all: still 5010.
  EXPECT_EQ(AcceptPKCS7(component_, copies("stranger")), 5010);
  EXPECT_TRUE(storeContents("MY").empty());
  // A single Yes for a thousand copies: after the first one is stored, the others count as already
  // trusted.
  ui_.answerMessage(platform::ui::MessageAnswer::yes);
  EXPECT_EQ(AcceptPKCS7(component_, copies("root")), 5060);
  EXPECT_EQ(storeContents("ROOT").size(), 1u);
  EXPECT_EQ(ui_.shown().size(), 1u) << "one question for the thousand copies";
}

// A root becomes trusted only with the user's Yes (headless: never), a root already trusted is
// renewed without a question, and one call adds at most a few new roots, however many the
// bundle brings and the user accepts.
TEST_F(InstallTest, NewRootsNeedTheUsersYesAndAreBoundedPerCall) {
  const auto yes = platform::ui::MessageAnswer::yes;
  ui_.answerMessage(platform::ui::MessageAnswer::no);
  EXPECT_EQ(AcceptPKCS7(component_, bundleOf(home_, {"root", "inter"})), 5060);
  EXPECT_TRUE(storeContents("ROOT").empty());
  EXPECT_EQ(storeContents("CA").size(), 1u) << "an intermediate is no root";
  ASSERT_EQ(ui_.messageTexts().size(), 1u);
  EXPECT_NE(ui_.messageTexts()[0].find("Test Root"), std::string::npos);
  EXPECT_NE(ui_.messageTexts()[0].find(CertInfo(readBytes(home_.file("root.der"))).thumbprint()),
            std::string::npos);
  EXPECT_EQ(AcceptPKCS7(component_, bundleOf(home_, {"root"})), 5060);  // nothing answers
  EXPECT_TRUE(storeContents("ROOT").empty());

  ui_.answerMessage(yes);
  EXPECT_EQ(AcceptPKCS7(component_, bundleOf(home_, {"root"})), 5060);
  EXPECT_EQ(storeContents("ROOT").size(), 1u);
  // Taken as a baseline, so the checks below count only new questions, whatever was shown before.
  const std::size_t asked = ui_.shown().size();
  EXPECT_EQ(AcceptPKCS7(component_, bundleOf(home_, {"root"})), 5060);
  EXPECT_EQ(ui_.shown().size(), asked) << "a trusted root is not asked for again";

  // README: at most four new roots a call.
  constexpr int kNewRootsACall = 4;
  std::vector<std::string> roots;
  // Makes six roots and queues six answers, so it is the limit that stops the call and not a lack
  // of answers. Four are added to the one already there, which makes five in the store and four
  // more questions.
  for (int i = 0; i < kNewRootsACall + 2; ++i) {
    roots.push_back("root" + std::to_string(i));
    makeCert(home_, {.name = roots.back(),
                     .subject = "/CN=Root " + std::to_string(i),
                     .keyUsage = "keyCertSign",
                     .ca = true});
    ui_.answerMessage(yes);
  }
  EXPECT_EQ(AcceptPKCS7(component_, bundleOf(home_, roots)), 5060);
  EXPECT_EQ(storeContents("ROOT").size(), 1u + kNewRootsACall);
  EXPECT_EQ(ui_.shown().size(), asked + kNewRootsACall);
}

// Another writer holds the key store's write lock past its wait: the certificate fails at the
// step that stores it, beside the key or in the personal store, and nothing is installed. The
// key record stays, so the same certificate installs once the store is free.
TEST_F(InstallTest, AKeyStoreThatStaysLockedInstallsNothingAndKeepsTheKeyRecord) {
  const auto own = enrol("user", u"Jill");
  // Both keys are made before the lock is taken, since making them writes to the key store as
  // well.
  const auto elsewhere = keyMadeElsewhere();
  const struct {
    const char* what;
    const std::vector<std::uint8_t>& certificate;
    std::int32_t result;
    const char* text;
  } cases[] = {
      {"the component's own key", own, 5206, "Access denied \"Personal Certificates\"(5206)"},
      {"a key kept by another maker's provider", elsewhere.certificate, 5211,
       "CSP access denied(5211)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto records = recordNames();
    const std::size_t installed = storeContents("MY").size();
    {
      // A second connection to the same database. BEGIN IMMEDIATE takes the write lock at once and
      // not at the first write, and it is never committed: closing the connection at the end of
      // the block rolls it back and frees the store.
      platform::sqlite::Database otherWriter(home_.file("data/nuvarel/certstore.db"));
      otherWriter.exec("BEGIN IMMEDIATE");
      EXPECT_EQ(AcceptPKCS7(component_, base64Of(c.certificate)), c.result);
      EXPECT_EQ(component_.capiErrorCode, platform::ERROR_BUSY);
      EXPECT_EQ(errorMessage(component_), c.text);
    }
    EXPECT_EQ(storeContents("MY").size(), installed);
    // Holds in both rounds only because the token's certificate is the last row; its successful
    // installation below puts the certificate into this container.
    EXPECT_FALSE(elsewhere.container->certificate(platform::AT_SIGNATURE));
    EXPECT_EQ(recordNames(), records);
    EXPECT_EQ(AcceptPKCS7(component_, base64Of(c.certificate)), 0);
    EXPECT_EQ(storeContents("MY").size(), installed + 1);
  }
}

TEST_F(InstallTest, UnwritableRegistry) {
  // The request comes before the registry is broken, since a request needs the registry for its
  // key record.
  const auto user = enrol("user", u"Ivy");
  breakRegistry();
  EXPECT_EQ(AcceptPKCS7(component_, base64Of(user)), 5906);
  EXPECT_TRUE(storeContents("MY").empty());
}

}  // namespace
}  // namespace capicomp
