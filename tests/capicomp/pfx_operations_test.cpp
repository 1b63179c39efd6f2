// PFX import, query, export and password change over a private user's stores, with openssl
// as the independent reader of every file written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/dialogs/protected_key_dialog.h"
#include "capicomp/keys/key_record.h"
#include "capicomp/pfx/pkcs12_writer.h"
#include "capicomp/pfxops/default_file_name.h"
#include "capicomp/pfxops/password_range.h"
#include "capicomp/pfxops/pfx_export.h"
#include "capicomp/pfxops/pfx_import.h"
#include "capicomp/pfxops/pfx_password_change.h"
#include "capicomp/sign/sign_pkcs1.h"
#include "capicomp/sign/signing_content.h"
#include "capicomp/state/base64.h"
#include "capicomp/state/last_error.h"
#include "platform/paths.h"
#include "platform/store/key_container.h"
#include "platform/store/registry.h"
#include "platform/store/sqlite.h"
#include "platform/store/status.h"
#include "platform/ui/current_user_interface.h"
#include "platform/ui/scripted_user_interface.h"
#include "signer_fixture.h"
#include "tests/support/hostile_files.h"

namespace capicomp {
namespace {

namespace ui = platform::ui;
using Bytes = std::vector<std::uint8_t>;

// Gives each test a fresh user home, a scripted user interface and a component of the primary
// build. A test queues an answer for each dialog it expects, in order; a call that wants a dialog
// when no answer is left fails with 5002, so an unexpected dialog shows up as a wrong code.
// Members are destroyed in reverse order: the component goes first, then the override before the
// interface it points to, and the home last.
class PfxOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared certificates are requested before the test's own work starts; later calls use the
    // same set.
    test::sharedCertificates();
    component_ = std::make_unique<Component>(kPrimaryBuild);
  }

  static std::string cert(const std::string& name) { return test::sharedCertificates().file(name); }
  std::string file(const std::string& name) const { return home_.dir().file(name); }
  // A copy of a shared PFX file in the user's folder.
  std::string copyPfx(const std::string& name, const std::string& password) const {
    const std::string target = file(name + ".pfx");
    // Overwriting is needed because a test may copy the same file again in a loop. Working on a
    // copy also keeps the shared file intact when a test rewrites it.
    std::filesystem::copy_file(test::sharedPfx(name, password), target,
                               std::filesystem::copy_options::overwrite_existing);
    return target;
  }
  // openssl's reading of a PFX file: true when the password opens it; `certificates` and
  // `keys` count what it holds.
  bool opensslReads(const std::string& path, const std::string& password, int* certificates,
                    int* keys) const {
    const std::string out = file("pkcs12.txt");
    // -nodes leaves the key unencrypted in the dump, so it appears under the plain "BEGIN PRIVATE
    // KEY" marker that is counted below.
    if (!test::run("openssl pkcs12 -info -in " + path + " -passin pass:" + password +
                   " -nodes -out " + out)) {
      // On failure the caller's counters keep their earlier values, so the returned result has to
      // be checked too.
      return false;
    }
    const auto text = test::readBytes(out);
    const std::string dump(text.begin(), text.end());
    const auto count = [&](const std::string& marker) {
      int n = 0;
      // The search resumes one character after the last hit, which ends the loop once find()
      // reports npos.
      for (auto at = dump.find(marker); at != std::string::npos; at = dump.find(marker, at + 1)) {
        ++n;
      }
      return n;
    };
    // Either pointer may be null when the caller does not care about that count.
    if (certificates) *certificates = count("BEGIN CERTIFICATE");
    if (keys) *keys = count("BEGIN PRIVATE KEY");
    return true;
  }
  // True for any non-zero exit of openssl, a missing file included. The tests therefore first show
  // with opensslReads that the same file opens with the right password.
  static bool opensslRefuses(const std::string& path, const std::string& password) {
    return std::system(("openssl pkcs12 -in " + path + " -passin pass:" + password +
                        " -nodes -out /dev/null >/dev/null 2>&1")
                           .c_str()) != 0;
  }

  // Whether the certificate of this "MY" entry signs through the component, as openssl checks
  // against `publicKeyFile`.
  bool signsWith(const platform::StoredCertificate& entry, const std::string& publicKeyFile) {
    // A component of its own does the signing, so the signer settings and error code of component_
    // stay as the test left them.
    Component signer(kPrimaryBuild);
    test::chooseStoreSigner(signer, entry);
    const std::u16string text = u"signed after the import";
    const auto signature = base64Decode(SignPkcs1(signer, text, 0x100));
    if (signer.errorCode != 0 || !signature) return false;
    // The bytes to verify are rebuilt from the same text and the same flag that were signed; a
    // different flag here could give other content and a failing check.
    const Bytes content = signingContent(text, 0x100);
    test::writeText(file("content.bin"), std::string(content.begin(), content.end()));
    test::writeText(file("signature.bin"), std::string(signature->begin(), signature->end()));
    return test::run("openssl dgst -sha1 -verify " + publicKeyFile + " -signature " +
                     file("signature.bin") + " " + file("content.bin"));
  }

  test::UserHome home_;
  ui::ScriptedUserInterface ui_;
  ui::UserInterfaceOverride override_{ui_};
  std::unique_ptr<Component> component_;
};

TEST_F(PfxOperationsTest, PasswordRangeAndDefaultFileName) {
  const struct {
    std::int32_t min, max, storedMin, storedMax;
  } ranges[] = {{10, 6, 6, 10}, {0, 0, 0, 16}, {-4, 8, 0, 8}, {4, 12, 4, 12}};
  for (const auto& r : ranges) {
    component_->capiErrorCode = 7;
    // Limits in the wrong order are swapped (10, 6 becomes 6, 10), a negative minimum becomes 0,
    // and 0, 0 stands for the full range of 0 to 16.
    EXPECT_EQ(PresetPasswdLengthRange(*component_, r.min, r.max), 0);
    EXPECT_EQ(component_->capiErrorCode, 0u);
    EXPECT_EQ(component_->passwdMinLength, r.storedMin) << r.min << "," << r.max;
    EXPECT_EQ(component_->passwdMaxLength, r.storedMax) << r.min << "," << r.max;
  }
  const struct {
    const char *prefix, *name;
  } names[] = {{"Backup.PFX", "Backup.PFX"},
               {"Backup", "Backup.pfx"},
               {"", "Alice.pfx"},
               {"my.pfx.old", "my.pfx.old"},
               {"../../.profile.pfx", ".._.._.profile.pfx"}};
  for (const auto& n : names) {
    // The extension is recognised in any case and anywhere in the name: "Backup.PFX" and
    // "my.pfx.old" stay as they are, while "Backup" gains ".pfx". Slashes turn into underscores,
    // so a name cannot lead out of the chosen folder.
    EXPECT_EQ(SetDefaultPfxFileName(*component_, n.prefix), 0);
    EXPECT_EQ(exportFileName(*component_, "Alice"), n.name) << n.prefix;
  }
  // With no preset the certificate's common name is used, and it goes through the same replacement
  // of slashes, since it comes from the certificate and may hold anything.
  SetDefaultPfxFileName(*component_, "");
  EXPECT_EQ(exportFileName(*component_, "../Alice"), ".._Alice.pfx");
}

// A component left at its shipped range (nothing preset) hands 0 to 16 to its dialogs.
TEST_F(PfxOperationsTest, ShippedPasswordRangeReachesTheDialogs) {
  EXPECT_FALSE(component_->passwdRangeSet);
  ui_.answerForm([](ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().id, dialogs::kChangePasswordDialog);
    EXPECT_EQ(person.form().control(dialogs::kControl306).caption,
              "Please enter PFX password( 1～16 chars)");
    for (const int id : {dialogs::kControl303, dialogs::kControl304, dialogs::kControl305}) {
      EXPECT_EQ(person.form().control(id).maxLength, 16u) << id;
      // Typing 17 characters is accepted but cut to the field's limit, so 16 remain.
      EXPECT_TRUE(person.type(id, std::string(17, 'p')));
      EXPECT_EQ(person.text(id).size(), 16u) << id;
    }
    EXPECT_TRUE(person.enabled(dialogs::kOk));
    // The stored minimum is 0, yet a new password may not be empty: clearing the field turns the
    // OK button off. The dialog for opening a file, checked further down, does accept the empty
    // password.
    person.type(dialogs::kControl304, "");
    EXPECT_FALSE(person.enabled(dialogs::kOk)) << "at least one character";
  });
  // The answer inspects the form and returns without pressing a button, which ends the dialog like
  // a cancel.
  EXPECT_EQ(ChangePfxPasswd(*component_, "", "", "", "", 0), 5070);
  ui_.answerForm([](ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().id, dialogs::kPfxFileDialog);
    EXPECT_TRUE(person.enabled(dialogs::kOk)) << "the empty password is in range";
    EXPECT_EQ(person.form().control(dialogs::kControl303).maxLength, 16u);
  });
  EXPECT_EQ(QueryPfxInfo(*component_, "", "", "", 0, 0), 5070);
}

TEST_F(PfxOperationsTest, ImportAddsCertificatesWithKeysToThePersonalStore) {
  const std::string pfx = copyPfx("alice", "pw1234");
  // A signer chosen before the import must not survive it; kNoSigner is expected below.
  component_->signerMedia = 1;
  // The fifth argument is 0, which leaves the imported key non-exportable; the second import in
  // this test passes 1 and gets an exportable key. The key usage 0x80 is one that Alice's
  // certificate meets.
  ASSERT_EQ(ImportPfxToIE(*component_, home_.dir().path(), "alice.pfx", "pw1234", 0, 0x80), 0);
  EXPECT_EQ(GetImportedPfxFilePath(*component_), home_.dir().path());
  EXPECT_EQ(GetImportedPfxFileName(*component_), "alice.pfx");
  EXPECT_EQ(component_->signerCertBytes.size(), test::readBytes(cert("alice.der")).size());
  EXPECT_EQ(component_->signerMedia, kNoSigner);

  // Only Alice has a key: the authority's certificate stays out of the personal store.
  const auto personal = platform::openSystemStore("MY")->certificates();
  ASSERT_EQ(personal.size(), 1u);
  EXPECT_EQ(personal[0].certificate.der, test::readBytes(cert("alice.der")));
  // Goes from the store entry to its key through the provider info, so this also shows that the
  // import linked the two.
  const auto key = platform::acquireCertificatePrivateKey(personal[0].certificate);
  EXPECT_FALSE(key.container->keyInfo(key.keySpec)->flags & platform::CRYPT_EXPORTABLE);
  // A single container shows that no temporary one is left beside the key's own.
  EXPECT_EQ(platform::keyContainerNames().size(), 1u);

  // Again, exportable: the entry is replaced rather than added twice.
  ASSERT_EQ(ImportPfxToIE(*component_, home_.dir().path(), "alice.pfx", "pw1234", 1, 0), 0);
  const auto again = platform::openSystemStore("MY")->certificates();
  ASSERT_EQ(again.size(), 1u);
  const auto exportable = platform::acquireCertificatePrivateKey(again[0].certificate);
  EXPECT_TRUE(exportable.container->keyInfo(exportable.keySpec)->flags &
              platform::CRYPT_EXPORTABLE);
}

TEST_F(PfxOperationsTest, ImportAndQueryRefuseWithTheRightCode) {
  copyPfx("alice", "pw1234");
  test::run("openssl pkcs12 -export -nokeys -in " + cert("ca.pem") + " -passout pass:pw1234 -out " +
            file("nokey.pfx"));
  // A well-formed file with no certificate in it: it opens with its password, and the search then
  // finds nothing, which gives 5010 instead of a parsing error.
  test::writeText(file("empty.pfx"), [] {
    const auto bytes = writePkcs12({}, "pw1234", {});
    return std::string(bytes.begin(), bytes.end());
  }());
  test::writeText(file("text.pfx"), "not a PFX file");
  // Alice alone: a certificate without a key after hers would turn her 5017 into 5204.
  test::run("openssl pkcs12 -export -inkey " + cert("alice.key") + " -in " + cert("alice.pem") +
            " -passout pass:pw1234 -out " + file("alone.pfx"));
  struct Case {
    const char* name;
    const char* password;
    std::int32_t keyUsage;
    std::int32_t code;
  };
  // The codes follow how far each file gets: not there (5902), not a PFX (5207), wrong password
  // (5208), nothing inside (5010), a certificate without a key (5204), and a key whose certificate
  // lacks the requested usage (5017).
  const Case cases[] = {
      {"missing.pfx", "pw1234", 0, 5902},  {"alice.pfx", "wrong", 0, 5208},
      {"text.pfx", "pw1234", 0, 5207},     {"nokey.pfx", "pw1234", 0, 5204},
      {"alone.pfx", "pw1234", 0x20, 5017}, {"empty.pfx", "pw1234", 0, 5010},
  };
  for (const auto& c : cases) {
    // Import and query share the opening and the search, so each case must give the same code for
    // both.
    EXPECT_EQ(ImportPfxToIE(*component_, home_.dir().path(), c.name, c.password, 0, c.keyUsage),
              c.code)
        << c.name << " " << c.keyUsage;
    EXPECT_EQ(GetImportedPfxFileName(*component_), "");
    EXPECT_EQ(QueryPfxInfo(*component_, home_.dir().path(), c.name, c.password, 0, c.keyUsage),
              c.code)
        << c.name << " " << c.keyUsage;
    // Opening a PFX brings its keys into containers for a while. A refusal has to remove them
    // again, or each failed call would leave a private key behind.
    EXPECT_TRUE(platform::keyContainerNames().empty()) << c.name;
    EXPECT_TRUE(platform::openSystemStore("MY")->certificates().empty()) << c.name;
  }
}

// A FIFO, device or socket named as the PFX file is refused before it can block or stream
// without end; the /proc file reads as what it is, no PFX file.
TEST_F(PfxOperationsTest, FilesThatAreNoRegularFilesAreAnsweredAtOnce) {
  const nuvarel::test_support::HostileFiles hostile(home_.dir().path());
  for (const auto& [name, path] : hostile.withProcFile()) {
    const std::filesystem::path named(path);
    const std::string folder = named.parent_path().string();
    const std::string fileName = named.filename().string();
    const std::int32_t expected = name == "/proc file" ? 5207 : 5401;
    // Opening a FIFO without a writer blocks, so a regression would hang the test run; the
    // watchdog, alive for one round of the loop, bounds the wait.
    const nuvarel::test_support::Watchdog watchdog("the PFX operations on the " + name);
    EXPECT_EQ(ImportPfxToIE(*component_, folder, fileName, "pw", 0, 0), expected) << name;
    EXPECT_EQ(QueryPfxInfo(*component_, folder, fileName, "pw", 0, 0), expected) << name;
    EXPECT_EQ(ChangePfxPasswd(*component_, folder, fileName, "pw", "new", 0), expected) << name;
  }
}

// Two processes importing at once: this one holds the personal store open, as an import does
// from start to end, and opens and closes other connections beside it, as its key checks do;
// the other imports and ends meanwhile. It must not take itself for the store's last user and
// remove the store's log under this one, whose next import then found no private key (5204).
TEST_F(PfxOperationsTest, ImportBesideAnotherProcessGetsNoSpuriousCode) {
  copyPfx("alice", "pw1234");
  const auto personal = platform::openSystemStore("MY");
  // Reading through the handle makes this process a real user of the store before the other one
  // starts; merely holding an unused handle might not open anything yet.
  personal->certificates();
  platform::keyContainerNames();
  // The test program starts itself again as the second process, with a filter that selects the one
  // importing test. The folder travels in an environment variable, which is also what keeps that
  // test from being skipped.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ASSERT_TRUE(test::run("NUVAREL_IMPORT_FOLDER='" + home_.dir().path() + "' '" + self +
                        "' --gtest_filter=PfxImportingProcess.ImportsTheGivenFile"));
  // The handle opened before the other process ran has to see the entry that process added.
  EXPECT_EQ(personal->certificates().size(), 1u);
  // Replaces the entry from the other process; the count below stays at 1.
  EXPECT_EQ(ImportPfxToIE(*component_, home_.dir().path(), "alice.pfx", "pw1234", 0, 0), 0);
  EXPECT_EQ(QueryPfxInfo(*component_, home_.dir().path(), "alice.pfx", "pw1234", 0, 0), 0);
  EXPECT_EQ(personal->certificates().size(), 1u);
}

// Another writer holds the store's write lock past its wait: the file's key cannot be kept,
// so nothing of the file stays (no container, no certificate), and the same import works once
// the store is free. The authority's certificate, without a key, after Alice's leaves the
// store's failure as the answer.
TEST_F(PfxOperationsTest, ImportIntoAStoreThatStaysLockedKeepsNothing) {
  ASSERT_TRUE(test::run("openssl pkcs12 -export -inkey " + cert("alice.key") + " -in " +
                        cert("alice.pem") + " -passout pass:pw1234 -out " + file("alone.pfx")));
  copyPfx("alice", "pw1234");
  const auto personal = platform::openSystemStore("MY");
  for (const char* name : {"alone.pfx", "alice.pfx"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(personal->certificates().empty());  // the store and its tables exist
    {
      platform::sqlite::Database otherWriter(platform::userDataDirectory() + "/certstore.db");
      otherWriter.exec("BEGIN IMMEDIATE");
      EXPECT_EQ(ImportPfxToIE(*component_, home_.dir().path(), name, "pw1234", 0, 0), 5010);
      EXPECT_EQ(component_->capiErrorCode, platform::ERROR_BUSY);
      EXPECT_EQ(errorMessage(*component_),
                "Certificate (or file) error and could not find the specified credentials(5010)");
      EXPECT_EQ(GetImportedPfxFileName(*component_), "");
    }
    EXPECT_TRUE(personal->certificates().empty());
    EXPECT_TRUE(platform::keyContainerNames().empty());
    EXPECT_EQ(ImportPfxToIE(*component_, home_.dir().path(), name, "pw1234", 0, 0), 0);
    EXPECT_EQ(personal->certificates().size(), 1u);
    EXPECT_EQ(platform::keyContainerNames().size(), 1u);
    const auto imported = personal->certificates().at(0);
    const auto& key = *imported.certificate.keyProviderInfo;
    platform::deleteKeyContainer(key.providerName, key.providerType, key.container);
    personal->remove(imported.id);
  }
}

// The other process of the imports beside another process; skipped unless it is that one.
TEST(PfxImportingProcess, ImportsTheGivenFile) {
  const char* folder = std::getenv("NUVAREL_IMPORT_FOLDER");
  // In an ordinary run the variable is unset and there is nothing to import.
  if (!folder) GTEST_SKIP() << "the other process of the tests that import beside another";
  Component component(kPrimaryBuild);
  EXPECT_EQ(ImportPfxToIE(component, folder, "alice.pfx", "pw1234", 0, 0), 0);
}

// Each import of the same file brings a fresh container for the key and replaces the
// certificate's entry; the container the entry named before goes, whichever process imports.
TEST_F(PfxOperationsTest, ImportingAgainLeavesOneContainerForTheKey) {
  copyPfx("alice", "pw1234");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Containers named by the entry after the earlier rounds; a name that comes back would mean that
  // a container was reused.
  std::vector<std::string> earlier;
  for (const char* importer : {"this process", "another process", "this process"}) {
    if (std::string(importer) == "this process") {
      ASSERT_EQ(ImportPfxToIE(*component_, home_.dir().path(), "alice.pfx", "pw1234", 0, 0), 0);
    } else {
      ASSERT_TRUE(test::run("NUVAREL_IMPORT_FOLDER='" + home_.dir().path() + "' '" + self +
                            "' --gtest_filter=PfxImportingProcess.ImportsTheGivenFile"));
    }
    const auto personal = platform::openSystemStore("MY")->certificates();
    ASSERT_EQ(personal.size(), 1u) << importer;
    const auto& info = personal[0].certificate.keyProviderInfo;
    ASSERT_TRUE(info) << importer;
    // Comparing the whole list, not just looking for the name, shows that the container of the
    // previous round was deleted.
    EXPECT_EQ(platform::keyContainerNames(), std::vector<std::string>{info->container})
        << importer << " after " << earlier.size() << " imports";
    EXPECT_EQ(std::ranges::count(earlier, info->container), 0) << "a fresh container each time";
    earlier.push_back(info->container);
    // The new container must hold the right key and not merely exist: a signature made with it is
    // checked against Alice's public key.
    EXPECT_TRUE(signsWith(personal[0], cert("alice.pub"))) << importer;
  }
}

// Two certificates for one key name the same container: replacing the one keeps the
// container for the other; replacing the other too deletes it.
TEST_F(PfxOperationsTest, AContainerAnotherCertificateNamesStays) {
  const std::string again = file("again");
  // A self-signed certificate for Alice's key with another subject: different DER, so a separate
  // store entry, but the same private key.
  ASSERT_TRUE(test::run("openssl req -new -x509 -days 30 -subj /CN=Alice-again -key " +
                        cert("alice.key") + " -out " + again + ".pem -outform PEM"));
  ASSERT_TRUE(test::run("openssl x509 -in " + again + ".pem -outform DER -out " + again + ".der"));
  ASSERT_TRUE(test::run("openssl pkcs12 -export -inkey " + cert("alice.key") + " -in " + again +
                        ".pem -passout pass:pw1234 -out " + again + ".pfx"));
  copyPfx("alice", "pw1234");

  const auto alice = test::installInPersonalStore("alice");
  // A copy of the provider info, since the entry it comes from is about to be replaced. Both
  // entries name this container once the next line has run.
  const auto shared = *alice.certificate.keyProviderInfo;
  platform::openSystemStore("MY")->add({test::readBytes(again + ".der"), shared, std::nullopt},
                                       platform::AddDisposition::Always);
  const auto entryOf = [](const std::string& der) {
    // Dereferences the search result directly, so it may be used only for a certificate that is
    // known to be in the store.
    return *platform::openSystemStore("MY")->findByDer(test::readBytes(der));
  };
  const auto sharedCount = [&] {
    // 1 while the container shared by both certificates exists, 0 once it has been deleted.
    return std::ranges::count(platform::keyContainerNames(), shared.container);
  };

  ASSERT_EQ(ImportPfxToIE(*component_, home_.dir().path(), "alice.pfx", "pw1234", 0, 0), 0);
  // Importing Alice's file moves only her entry to a new container; the other entry must keep its
  // provider info unchanged.
  EXPECT_EQ(entryOf(again + ".der").certificate.keyProviderInfo, shared);
  EXPECT_EQ(sharedCount(), 1);
  // The shared container, still needed by the second certificate, and the fresh one that Alice's
  // entry now names.
  EXPECT_EQ(platform::keyContainerNames().size(), 2u);
  EXPECT_TRUE(signsWith(entryOf(again + ".der"), cert("alice.pub")));

  ASSERT_EQ(ImportPfxToIE(*component_, home_.dir().path(), "again.pfx", "pw1234", 0, 0), 0);
  // The last entry that named the shared container has been replaced, so it goes, and the two
  // fresh containers remain.
  EXPECT_EQ(sharedCount(), 0);
  EXPECT_EQ(platform::keyContainerNames().size(), 2u);
  for (const std::string& der : {cert("alice.der"), again + ".der"}) {
    const auto entry = entryOf(der);
    EXPECT_NE(entry.certificate.keyProviderInfo->container, shared.container) << der;
    // Each certificate can still sign, which would fail had the cleanup taken a container that was
    // in use.
    EXPECT_TRUE(signsWith(entry, cert("alice.pub"))) << der;
  }
}

// A container a key record names (a request a page may still accept) stays when an import
// replaces the entry that named it, whichever build wrote the record.
TEST_F(PfxOperationsTest, AContainerAKeyRecordNamesStays) {
  // Both paths are tried while the importing component stays on the primary build, so the import
  // has to look for records beyond its own build's path.
  for (const char* path : {kPrimaryBuild.keyInfoRegistryPath, kSecondBuild.keyInfoRegistryPath}) {
    SCOPED_TRACE(path);
    // Empties the store of the previous round's entry, so that each round starts with only the
    // certificate it installs itself.
    for (const auto& e : platform::openSystemStore("MY")->certificates()) {
      platform::openSystemStore("MY")->remove(e.id);
    }
    copyPfx("alice", "pw1234");
    const auto recorded = *test::installInPersonalStore("alice").certificate.keyProviderInfo;
    const auto registry = platform::openCurrentUserRegistry();
    // The record names the container that the installed entry uses. From here on two things refer
    // to it, and the import below removes only one of them.
    writeKeyRecord(*registry, path, recorded.container, {.providerName = recorded.providerName});

    ASSERT_EQ(ImportPfxToIE(*component_, home_.dir().path(), "alice.pfx", "pw1234", 0, 0), 0);
    EXPECT_EQ(std::ranges::count(platform::keyContainerNames(), recorded.container), 1);
    // The record itself must survive as well; keeping the container without it would leave the key
    // with nothing that names it.
    EXPECT_TRUE(registry->keyExists(std::string(path) + "\\" + recorded.container));
    // Removed so that the next round rests on a record under its own path alone.
    deleteKeyRecord(*registry, path, recorded.container);
  }
}

// Every file under the user's data folder (XDG_DATA_HOME), as paths below it.
std::vector<std::string> dataFiles(const std::string& dataHome) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(dataHome)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dataHome)) {
    if (!entry.is_directory()) {
      files.push_back(std::filesystem::relative(entry.path(), dataHome).string());
    }
  }
  return files;
}

TEST_F(PfxOperationsTest, QueryLoadsTheCertificateWithoutKeepingAnything) {
  copyPfx("alice", "pw1234");
  ASSERT_EQ(QueryPfxInfo(*component_, home_.dir().path(), "alice.pfx", "pw1234", 0, 0), 0);
  // Reading the file on a profile that has no stores yet makes none.
  EXPECT_EQ(dataFiles(file("data")), std::vector<std::string>{});
  EXPECT_EQ(
      Bytes(component_->signerCertBytes.bytes().begin(), component_->signerCertBytes.bytes().end()),
      test::readBytes(cert("alice.der")));
  EXPECT_EQ(component_->signerCertFilePath, home_.dir().path());
  EXPECT_EQ(component_->signerCertFileName, "alice.pfx");
  EXPECT_EQ(component_->signerMedia, kNoSigner);
  EXPECT_TRUE(component_->signerCertHash.empty());
  EXPECT_TRUE(platform::keyContainerNames().empty());
  EXPECT_TRUE(platform::openSystemStore("MY")->certificates().empty());
}

TEST_F(PfxOperationsTest, MissingImportValuesAreAskedFor) {
  // A file written without a password opens with the empty password the dialog confirms.
  test::run("openssl pkcs12 -export -inkey " + cert("alice.key") + " -in " + cert("alice.pem") +
            " -passout pass: -out " + file("open.pfx"));
  ui_.answerForm([&](ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().id, dialogs::kPfxFileDialog);
    EXPECT_EQ(person.text(dialogs::kControl302), file("open.pfx"));
    EXPECT_TRUE(person.press(dialogs::kOk));
  });
  EXPECT_EQ(ImportPfxToIE(*component_, home_.dir().path(), "open.pfx", "", 0, 0), 0);
  EXPECT_EQ(GetImportedPfxFileName(*component_), "open.pfx");

  ui_.answerForm([](ui::ScriptedForm& person) { person.press(dialogs::kCancel); });
  EXPECT_EQ(QueryPfxInfo(*component_, "", "", "", 0, 0), 5070);
  // No answer left: the dialog cannot be shown. A folder or file name left empty, also a whole
  // path given as the folder, is then the caller's missing parameter; a missing password only
  // the dialog could have asked for.
  EXPECT_EQ(ImportPfxToIE(*component_, "", "", "", 0, 0), 5005);
  EXPECT_EQ(QueryPfxInfo(*component_, file("open.pfx"), "", "", 0, 0), 5005);
  EXPECT_EQ(QueryPfxInfo(*component_, home_.dir().path(), "open.pfx", "", 0, 0), 5002);
}

// The protection of every file written, as openssl reads it: the export and the password
// change both write 3DES-shrouded keys and certificates and a SHA-1 MAC, 2048 iterations.
TEST_F(PfxOperationsTest, WrittenFilesCarryTheChosenProtection) {
  const auto expectProtection = [](const std::string& path, const std::string& password) {
    // openssl writes its -info lines to the error stream, so that is redirected into the captured
    // output.
    const std::string info = test::outputOf("openssl pkcs12 -info -noout -in " + path +
                                            " -passin pass:" + password + " 2>&1");
    const char* const lines[] = {
        "MAC: sha1, Iteration 2048\n",
        "PKCS7 Encrypted data: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048\n",
        "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048\n",
    };
    // Each line is searched for separately, as openssl prints the MAC, the certificates and the
    // key in the order of the file.
    for (const char* line : lines) EXPECT_NE(info.find(line), std::string::npos) << info;
  };
  test::installInPersonalStore("alice");
  ASSERT_EQ(ExportPfxFromIE(*component_, "", home_.dir().path(), "secret", 0, 0), 0);
  const std::string name = GetExportedPfxFileName(*component_);
  expectProtection(file(name), "secret");
  // Changes the password of the very file that was just exported, so both writers are held to the
  // same protection.
  ASSERT_EQ(ChangePfxPasswd(*component_, home_.dir().path(), name, "secret", "changed", 0), 0);
  expectProtection(file(name), "changed");
}

// Each build asks in its own language, its message boxes included.
TEST_F(PfxOperationsTest, EachBuildAsksInItsLanguage) {
  const struct {
    const BuildProfile* build;
    const char* title;
    const char* message;
  } builds[] = {
      {&kPrimaryBuild, "Certificate file information", "PFX file (/nowhere/a.pfx) : not exist"},
      {&kSecondBuild, "憑證檔案資訊", "PFX 檔案（/nowhere/a.pfx）不存在"}};
  for (const auto& b : builds) {
    ui::ScriptedUserInterface ui;
    // Takes over from the fixture's interface for one round of the loop, so each build has its own
    // list of shown messages.
    ui::UserInterfaceOverride use(ui);
    ui.answerForm([&](ui::ScriptedForm& person) {
      EXPECT_EQ(person.form().title, b.title);
      // OK is refused because the file is missing: a message appears and the form stays open, so
      // the person still has to cancel, which yields the 5070 below.
      EXPECT_FALSE(person.press(dialogs::kOk));
      person.press(dialogs::kCancel);
    });
    Component component(*b.build);
    EXPECT_EQ(QueryPfxInfo(component, "/nowhere", "a.pfx", "", 0, 0), 5070);
    // The whole list is compared, so a second message or one in the other language would fail.
    EXPECT_EQ(ui.messageTexts(), std::vector<std::string>{b.message});
  }
}

TEST_F(PfxOperationsTest, ExportWritesAFileOpensslReads) {
  test::installInPersonalStore("alice");
  const std::string target = file("backup");  // made by the export
  // An extension that is already there keeps its case, a missing one is added in lower case, and
  // without a preset the certificate's common name gives the file name.
  for (const char* prefix : {"Backup.PFX", "Backup", ""}) {
    SetDefaultPfxFileName(*component_, prefix);
    ASSERT_EQ(ExportPfxFromIE(*component_, "", target, "secret", 0, 0), 0) << prefix;
    const std::string name = GetExportedPfxFileName(*component_);
    EXPECT_EQ(name, *prefix == 0                      ? "Alice.pfx"
                    : std::string(prefix) == "Backup" ? "Backup.pfx"
                                                      : "Backup.PFX");
    EXPECT_EQ(GetExportedPfxFilePath(*component_), target);
    int certificates = 0, keys = 0;
    EXPECT_TRUE(opensslReads(target + "/" + name, "secret", &certificates, &keys)) << name;
    // Without the chain flag the file holds the end certificate and its key, and no issuer.
    EXPECT_EQ(certificates, 1);
    EXPECT_EQ(keys, 1);
    EXPECT_TRUE(opensslRefuses(target + "/" + name, "other"));
  }
  // What was written imports again, also for a user who never had the key.
  const test::UserHome other;
  // Made after the switch to another user's home, so neither the store nor the containers of the
  // first user can help the import.
  Component fresh(kPrimaryBuild);
  EXPECT_EQ(ImportPfxToIE(fresh, target, "Alice.pfx", "secret", 0, 0), 0);
}

TEST_F(PfxOperationsTest, AUserProtectedKeyIsExportedOnlyOnceTheUserConfirms) {
  // Exportable and protected at once: the flags allow the key to leave, but each use of it in an
  // export first asks the user.
  test::installInPersonalStore(
      "alice", {.keyFlags = platform::CRYPT_EXPORTABLE | platform::CRYPT_USER_PROTECTED});
  platform::ui::ScriptedUserInterface ui;
  const platform::ui::UserInterfaceOverride scripted(ui);
  const std::string target = file("backup");
  ui.answerForm([](platform::ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().id, dialogs::kProtectedKeyDialog);
    EXPECT_EQ(person.form().control(dialogs::kProtectedKeyQuestion).caption,
              "A page asks to export the protected private key of this certificate.");
    person.press(dialogs::kOk);
  });
  ASSERT_EQ(ExportPfxFromIE(*component_, "", target, "secret", 0, 0), 0);
  EXPECT_TRUE(opensslReads(target + "/Alice.pfx", "secret", nullptr, nullptr));
  // The successful export left this file; without removing it the last check could not tell
  // whether a refused export had written one.
  std::filesystem::remove(target + "/Alice.pfx");
  ui.answerForm([](platform::ui::ScriptedForm& person) { person.press(dialogs::kCancel); });
  EXPECT_EQ(ExportPfxFromIE(*component_, "", target, "secret", 0, 0), 5070);
  // No answer is queued any more. A dialog that cannot be shown counts as a refusal, with its own
  // code, and never as consent.
  EXPECT_EQ(ExportPfxFromIE(*component_, "", target, "secret", 0, 0), 5002);
  EXPECT_FALSE(std::filesystem::exists(target + "/Alice.pfx")) << "nothing written unconfirmed";
}

TEST_F(PfxOperationsTest, ExportChainOnlyWhenItIsTrusted) {
  test::installInPersonalStore("alice");
  int certificates = 0;
  // No trusted root: the end certificate alone, and no error.
  ASSERT_EQ(ExportPfxFromIE(*component_, "S_CN=Alice", home_.dir().path(), "secret", 0x208, 0), 0);
  EXPECT_TRUE(opensslReads(file("Alice.pfx"), "secret", &certificates, nullptr));
  EXPECT_EQ(certificates, 1);

  // The same export with the issuer now trusted: the file is written over and holds Alice's
  // certificate and the authority's.
  test::addToStore("ROOT", "ca");
  ASSERT_EQ(ExportPfxFromIE(*component_, "S_CN=Alice", home_.dir().path(), "secret", 0x208, 0), 0);
  EXPECT_TRUE(opensslReads(file("Alice.pfx"), "secret", &certificates, nullptr));
  EXPECT_EQ(certificates, 2);
}

TEST_F(PfxOperationsTest, ExportThenDeleteKeepsTheKey) {
  const auto alice = test::installInPersonalStore("alice");
  // 0x1000 removes the certificate from the store once it has been exported.
  ASSERT_EQ(ExportPfxFromIE(*component_, "", home_.dir().path(), "secret", 0x1000, 0), 0);
  EXPECT_TRUE(platform::openSystemStore("MY")->certificates().empty());
  // The entry saved before the export still leads to its key, so only the certificate was deleted
  // and not the container.
  EXPECT_NO_THROW(platform::acquireCertificatePrivateKey(alice.certificate));
}

TEST_F(PfxOperationsTest, ExportRefusesWithTheRightCode) {
  test::installInPersonalStore("alice");
  // Flags of 0 make Bob's key usable but not exportable, while Alice's default flags allow the
  // export.
  test::installInPersonalStore("bob", {.keyFlags = 0});
  test::writeText(file("plain-file"), "x");
  struct Case {
    const char* what;
    std::string filter;
    std::string directory;
    std::int32_t keyUsage;
    std::int32_t code;
  };
  // Each row fails for one reason only. The last two fail at the folder: a plain file cannot serve
  // as one, and only the last level of a missing path is created, so "a/b" without "a" is refused.
  const Case cases[] = {
      {"key not exportable", "S_CN=Bob", file("out"), 0, 5205},
      {"no match", "S_CN=Nobody", file("out"), 0, 5010},
      {"key usage", "S_CN=Alice", file("out"), 0x10, 5017},
      {"directory is a file", "S_CN=Alice", file("plain-file"), 0, 1001},
      {"two levels missing", "S_CN=Alice", file("a/b"), 0, 1001},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExportPfxFromIE(*component_, c.filter, c.directory, "secret", 0x8, c.keyUsage),
              c.code)
        << c.what;
    // A refused export leaves no file name behind for the page to read.
    EXPECT_EQ(GetExportedPfxFileName(*component_), "") << c.what;
  }
  // The first three rows name this folder and fail over the certificate or its key, so it must not
  // have been created before those checks.
  EXPECT_FALSE(std::filesystem::exists(file("out")));
  EXPECT_EQ(platform::openSystemStore("MY")->certificates().size(), 2u);
}

// The steps after the file is made: its write, and with flag 0x1000 the removal from "MY".
// A failed write leaves the store as it was; a failed removal leaves the written file, and the
// certificate in the store.
TEST_F(PfxOperationsTest, ExportWhoseLaterStepFailsSaysWhichAndWhatStays) {
  test::installInPersonalStore("alice");
  const struct {
    const char* what;
    std::int32_t flags;
    bool fileInTheWay;  // a folder where the file is to be written
    bool storeLocked;   // another writer holds the store's write lock past its wait
    std::int32_t result;
    std::uint32_t capi;
    const char* text;
    bool written;
  } cases[] = {
      {"file cannot be written", 0x8, true, false, 5402, 0, "Unable to write PFX file(5402)",
       false},
      {"certificate cannot be removed", 0x1008, false, true, 5206, platform::ERROR_BUSY,
       "Access denied \"Personal Certificates\"(5206)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = file(std::string("out-") + (c.fileInTheWay ? "a" : "b"));
    std::filesystem::create_directories(target);
    if (c.fileInTheWay) std::filesystem::create_directories(target + "/Alice.pfx/kept");
    std::optional<platform::sqlite::Database> otherWriter;
    if (c.storeLocked) {
      otherWriter.emplace(platform::userDataDirectory() + "/certstore.db");
      otherWriter->exec("BEGIN IMMEDIATE");
    }
    EXPECT_EQ(ExportPfxFromIE(*component_, "S_CN=Alice", target, "secret", c.flags, 0), c.result);
    EXPECT_EQ(component_->capiErrorCode, c.capi);
    EXPECT_EQ(errorMessage(*component_), c.text);
    otherWriter.reset();
    EXPECT_EQ(GetExportedPfxFileName(*component_), c.written ? "Alice.pfx" : "");
    if (c.written) {
      EXPECT_TRUE(opensslReads(target + "/Alice.pfx", "secret", nullptr, nullptr));
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(target + "/Alice.pfx/kept"));
    }
    EXPECT_EQ(platform::openSystemStore("MY")->certificates().size(), 1u);
  }
}

TEST_F(PfxOperationsTest, ExportAsksWhichCertificateAndWhere) {
  test::installInPersonalStore("alice");
  test::installInPersonalStore("bob");
  // Answers are used in the order they are queued: first the choice among two certificates, then
  // the dialog for the target and password.
  ui_.answerForm([](ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().id, dialogs::kSelectCertificateDialog);
    // The list starts at 0, so this picks Bob, who was installed second.
    person.select(dialogs::kControl301, 1);
    EXPECT_TRUE(person.press(dialogs::kOk));
  });
  ui_.answerForm([&](ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().id, dialogs::kPfxExportDialog);
    // The proposed path joins the folder from the call with the name of the certificate just
    // chosen, so it can only be known after the first dialog.
    EXPECT_EQ(person.text(dialogs::kControl302), file("Bob.pfx"));
    // The empty password in the call is what brings this dialog up; the new password is typed
    // twice.
    person.type(dialogs::kControl303, "typed-secret");
    person.type(dialogs::kControl304, "typed-secret");
    EXPECT_TRUE(person.press(dialogs::kOk));
  });
  ASSERT_EQ(ExportPfxFromIE(*component_, "", home_.dir().path(), "", 0, 0), 0);
  EXPECT_EQ(GetExportedPfxFileName(*component_), "Bob.pfx");
  EXPECT_TRUE(opensslReads(file("Bob.pfx"), "typed-secret", nullptr, nullptr));

  // With a password given, the selection dialog is the only one left, and cancelling it ends the
  // export.
  ui_.answerForm([](ui::ScriptedForm& person) { person.press(dialogs::kCancel); });
  EXPECT_EQ(ExportPfxFromIE(*component_, "", home_.dir().path(), "secret", 0, 0), 5070);
}

TEST_F(PfxOperationsTest, PasswordChangeReencodesTheFile) {
  const std::string pfx = copyPfx("alice", "old-pw");
  ASSERT_EQ(ChangePfxPasswd(*component_, home_.dir().path(), "alice.pfx", "old-pw", "new-pw", 0),
            0);
  int certificates = 0, keys = 0;
  EXPECT_TRUE(opensslReads(pfx, "new-pw", &certificates, &keys));
  // The authority's certificate, which the shared file carries beside Alice's, has to survive the
  // rewrite along with the key.
  EXPECT_EQ(certificates, 2);
  EXPECT_EQ(keys, 1);
  EXPECT_TRUE(opensslRefuses(pfx, "old-pw"));
  // The file's keys pass through containers during the change; none may stay, and the personal
  // store is not touched.
  EXPECT_TRUE(platform::keyContainerNames().empty());
  EXPECT_TRUE(platform::openSystemStore("MY")->certificates().empty());

  // A wrong old password changes nothing and leaves nothing behind.
  const Bytes before = test::readBytes(pfx);
  // "old-pw" stopped working with the change above, so it now serves as the wrong password.
  EXPECT_EQ(ChangePfxPasswd(*component_, home_.dir().path(), "alice.pfx", "old-pw", "x", 0), 5208);
  // Byte for byte the same: a rewrite, even with equal content, would draw new salts and so
  // differ.
  EXPECT_EQ(test::readBytes(pfx), before);
  EXPECT_TRUE(platform::keyContainerNames().empty());
  EXPECT_EQ(ChangePfxPasswd(*component_, home_.dir().path(), "gone.pfx", "a", "b", 0), 5902);
}

TEST_F(PfxOperationsTest, PasswordChangeAsksAndChecksTheConfirmation) {
  copyPfx("alice", "old-pw");
  ui_.answerForm([](ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().id, dialogs::kChangePasswordDialog);
    person.type(dialogs::kControl304, "new-pw");
    // Differs from the new password in its last letter. The dialog itself accepts this, and the
    // call reports the mismatch afterwards with 5209.
    person.type(dialogs::kControl305, "new-px");
    EXPECT_TRUE(person.press(dialogs::kOk));
  });
  EXPECT_EQ(ChangePfxPasswd(*component_, home_.dir().path(), "alice.pfx", "old-pw", "", 0), 5209);
  // The mismatch is found before anything is written, so the old password still opens the file.
  EXPECT_TRUE(opensslReads(file("alice.pfx"), "old-pw", nullptr, nullptr));
}

TEST_F(PfxOperationsTest, UnwritableFileKeepsItsContentAndGivesTheBuildsCode) {
  // A name so long that no file can be made beside it: the rewrite fails, as on a full disk.
  const std::string name = std::string(250, 'p') + ".pfx";
  std::filesystem::copy_file(test::sharedPfx("alice", "old-pw"), file(name));
  const Bytes before = test::readBytes(file(name));
  for (const auto* profile : {&kPrimaryBuild, &kSecondBuild}) {
    Component component(*profile);
    // The file opens with its password, so the failure comes from the writing step, which the two
    // builds report with different codes.
    EXPECT_EQ(ChangePfxPasswd(component, home_.dir().path(), name, "old-pw", "new-pw", 0),
              profile == &kPrimaryBuild ? 5402 : 1103);
  }
  // The original must be untouched after both attempts, as the new content never got as far as
  // replacing it.
  EXPECT_EQ(test::readBytes(file(name)), before);
  EXPECT_TRUE(platform::keyContainerNames().empty());
}

}  // namespace
}  // namespace capicomp
