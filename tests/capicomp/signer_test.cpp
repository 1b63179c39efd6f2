// Signer selection over a real personal store and real PFX files, with the dialogs played by a
// script, and the remembered signer shared between two processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/signer/remembered_signer.h"
#include "capicomp/signer/signer_selection.h"
#include "capicomp/signer/verify_time.h"
#include "capicomp/state/result_codes.h"
#include "capicomp/stores/cert_info.h"
#include "platform/shm/shared_memory.h"
#include "platform/store/certificate_store.h"
#include "platform/store/data_protection.h"
#include "platform/ui/current_user_interface.h"
#include "platform/ui/headless_user_interface.h"
#include "platform/ui/scripted_user_interface.h"
#include "test_support.h"

namespace capicomp {
namespace {

namespace ui = platform::ui;
using dialogs::kCancel;
using dialogs::kOk;
using Bytes = std::vector<std::uint8_t>;

// Media rules, combined with a selection mode in the low bits: 0x102 is this rule with mode 2.
// Flags without either rule allow the store first and then a PFX file.
constexpr std::int32_t kStoreOnly = 0x100;
constexpr std::int32_t kPfxOnly = 0x200;
// Filters name every C, O, OU and CN value of the subject they match.
constexpr const char* kAlice = "S_C=DE,S_O=Org,S_CN=Alice";
constexpr const char* kCarol = "S_C=DE,S_O=Other,S_OU=A much longer unit name,S_CN=Carol Longname";
// Has the form of Alice's filter but fits none of the certificates, so a search with it finds
// nothing and any signer must come from elsewhere.
constexpr const char* kNobody = "S_C=DE,S_O=Org,S_CN=Nobody";

// Certificates issued by one CA (self-signed ones are never signers): Alice and Bob match
// "", Bob's validity starts later; Carol is only in a PFX file.
class SignerTest : public testing::Test {
 protected:
  // Runs once for the whole suite, and the tests only read the results. The authority comes first
  // because the other three certificates name it as issuer.
  static void SetUpTestSuite() {
    files_ = new test::TempDir;
    test::makeCert(*files_, test::kRootCa);
    // Alice keeps makeCert's default validity. The tests need it to start after 2020-01-01 and
    // before Bob's, and to include 2030-01-01.
    der_["alice"] = test::makeCert(
        *files_,
        {.name = "alice", .subject = "/C=DE/O=Org/CN=Alice", .serial = "0x0A", .issuer = "ca"});
    // The later start makes Bob the search's pick whenever both he and Alice match, which the
    // tests of mode 2 and of SelectSignerQRB rely on.
    der_["bob"] = test::makeCert(*files_, {.name = "bob",
                                           .subject = "/C=DE/O=Org/CN=Bob",
                                           .serial = "0x0B",
                                           .notBefore = "20250101000000Z",
                                           .issuer = "ca"});
    // The long unit and common name also make this certificate longer than Alice's, a condition
    // that the test of the remembered bytes asserts before it starts.
    der_["carol"] = test::makeCert(
        *files_, {.name = "carol",
                  .subject = "/C=DE/O=Other/OU=A much longer unit name/CN=Carol Longname",
                  .serial = "0x0C",
                  .issuer = "ca"});
    test::run("openssl pkcs12 -export -inkey " + files_->file("carol.key") + " -in " +
              files_->file("carol.pem") + " -passout pass:pfx-pass -out " +
              files_->file("carol.pfx"));
  }
  static void TearDownTestSuite() { delete files_; }

  // By now the members are built, so the component starts with the private home and the scripted
  // dialogs already in place.
  void SetUp() override { component_ = std::make_unique<Component>(kPrimaryBuild); }

  // Static because a member initializer calls it while the fixture is still being built; the test
  // framework already knows the current test at that point.
  static std::string name() {
    return testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // Only the certificate bytes are filled in. Selecting a signer from the store works in these
  // tests without key details in the entry.
  static void addToPersonalStore(const std::string& who) {
    platform::openSystemStore("MY")->add({der_.at(who), {}, {}}, platform::AddDisposition::Always);
  }

  static std::string hashOf(const std::string& who) { return CertInfo(der_.at(who)).thumbprint(); }

  // Lists the ids of the forms in the order they appeared, skipping whatever else the script
  // recorded. The list covers the whole test so far, not just the last call.
  std::vector<int> formsShown() const {
    std::vector<int> ids;
    for (const auto& shown : ui_.shown()) {
      if (const auto* form = std::get_if<ui::Form>(&shown)) ids.push_back(form->id);
    }
    return ids;
  }

  // Dialog 202 answered with `path` and `password`.
  void answerPfxDialog(const std::string& path, const std::string& password) {
    // The answer runs later, when a selection opens the dialog and this function has returned.
    // Capturing by value keeps copies of both strings until then.
    ui_.answerForm([=](ui::ScriptedForm& person) {
      person.type(dialogs::kControl302, path);
      person.type(dialogs::kControl303, password);
      EXPECT_TRUE(person.press(kOk));
    });
  }

  // Media 1 means the signer came from the personal store and 2 that it came from a PFX file. The
  // hash and the full bytes are both compared, so a stale value in either one fails.
  void expectSigner(const std::string& who, std::int32_t media) {
    EXPECT_EQ(component_->signerMedia, media);
    EXPECT_EQ(component_->signerCertHash, hashOf(who));
    EXPECT_EQ(Bytes(component_->signerCertBytes.bytes().begin(),
                    component_->signerCertBytes.bytes().end()),
              der_.at(who));
  }

  // Checks all three fields, because a failed selection must also remove what an earlier
  // successful one left behind.
  void expectNoSigner() {
    EXPECT_EQ(component_->signerMedia, kNoSigner);
    EXPECT_TRUE(component_->signerCertBytes.empty());
    EXPECT_EQ(component_->signerCertHash, "");
  }

  static test::TempDir* files_;
  static std::map<std::string, Bytes> der_;
  // The order of these members matters. The home comes before the environment that points at it,
  // and the scripted interface before the override that refers to it. The component is last, so it
  // is destroyed first, while everything it may use still exists.
  test::TempDir home_;
  // Process id and test name together give each test a settings namespace of its own, so a signer
  // remembered by one test, or by a parallel run, can't reach another.
  test::PrivateHome privateHome_{home_, std::to_string(::getpid()) + "-" + name()};
  ui::ScriptedUserInterface ui_;
  ui::UserInterfaceOverride override_{ui_};
  std::unique_ptr<Component> component_;
};

test::TempDir* SignerTest::files_ = nullptr;
std::map<std::string, Bytes> SignerTest::der_;

// Empty text is valid and means no time was given; otherwise exactly 14 digits are needed, as
// YYYYMMDDhhmmss. Most rejected rows break a single field: month 13 or 00, day 00 or 32, hour 24,
// minute 60, second 60. The others are too short or hold a letter or a sign. The years 0001 and
// 9999 are accepted.
TEST(VerifyTime, ValidationTable) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true},
      {"2024010", false},
      {"20241301000000", false},
      {"20240001000000", false},
      {"20240100000000", false},
      {"20240132000000", false},
      {"20240101240000", false},
      {"20240101006000", false},
      {"20240101000060", false},
      {"2024010100000a", false},
      {"+0240101000000", false},
      {"99991231235959", true},
      {"00010101000000", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parseVerifyTime(c.text).valid, c.valid) << c.text;

  // Local time, converted to UTC: eight hours east of UTC, 08:00 local is 00:00 UTC.
  const char* saved = std::getenv("TZ");
  // Copied before setenv runs, since changing the variable may invalidate the pointer that getenv
  // returned.
  const std::string previous = saved ? saved : "";
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
  // POSIX zone offsets count westwards, so "CST-8" lies east of UTC. The expected value is 19723
  // days of 86400 seconds, midnight UTC on 2024-01-01.
  EXPECT_EQ(parseVerifyTime("20240101080000").checkTime, std::time_t{1704067200});
  // A variable that was unset before is unset again rather than left empty. The second tzset makes
  // the C library drop the test's zone.
  saved ? ::setenv("TZ", previous.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
}

// The store grows from one certificate to two during the test, so the same empty filter can be
// tried with and without a need to choose.
TEST_F(SignerTest, StoreRouteChoosesWithoutOrWithTheList) {
  addToPersonalStore("alice");
  // One match: no dialog.
  EXPECT_EQ(SelectSigner(*component_, kAlice, 0, 0), 0);
  expectSigner("alice", 1);
  EXPECT_TRUE(ui_.shown().empty());

  addToPersonalStore("bob");
  // Selection mode 2 takes the search's pick (the latest not-before) without a dialog.
  EXPECT_EQ(SelectSigner(*component_, "", 0x102, 0), 0);
  expectSigner("bob", 1);
  EXPECT_TRUE(ui_.shown().empty());

  // Two matches: the list, and the highlighted row is taken.
  ui_.answerForm([](ui::ScriptedForm& person) {
    EXPECT_EQ(person.form().control(dialogs::kControl301).rows.size(), 2u);
    // Row 1 is Bob's here, as the check after the call confirms; pressing OK returns the
    // highlighted row.
    person.select(dialogs::kControl301, 1);
    EXPECT_TRUE(person.press(kOk));
  });
  EXPECT_EQ(SelectSigner(*component_, "", 0, 0), 0);
  expectSigner("bob", 1);

  // Mode 1 shows the list even for one match.
  ui_.answerForm([](ui::ScriptedForm& person) { EXPECT_TRUE(person.press(kOk)); });
  EXPECT_EQ(SelectSigner(*component_, kAlice, 0x1, 0), 0);
  expectSigner("alice", 1);
  // Just the two calls that needed the list have added a form; the earlier ones added none.
  EXPECT_EQ(formsShown(), (std::vector<int>{204, 204}));
  // A signer from the store has no PFX file, so the path is empty.
  EXPECT_EQ(GetSignerPfxFilePath(*component_), "");
  EXPECT_EQ(GetPortEx(*component_), 65537);
}

// The same cancel has two outcomes. With the store-only rule it ends the selection with an error;
// with both media allowed it closes only the list, and the PFX dialog follows.
TEST_F(SignerTest, CancelInTheListEndsOrGoesOnToThePfxFile) {
  addToPersonalStore("alice");
  addToPersonalStore("bob");
  ui_.answerForm([](ui::ScriptedForm& person) { EXPECT_TRUE(person.press(kCancel)); });
  EXPECT_EQ(SelectSigner(*component_, "", kStoreOnly, 0), code::kUserCancelled);
  expectNoSigner();

  ui_.answerForm([](ui::ScriptedForm& person) { EXPECT_TRUE(person.press(kCancel)); });
  answerPfxDialog(files_->file("carol.pfx"), "pfx-pass");
  EXPECT_EQ(SelectSigner(*component_, "", 0, 0), 0);
  // Carol is not in the store, so media 2 with her certificate shows that the file was really
  // used.
  expectSigner("carol", 2);
  // The first 204 belongs to the store-only call, the other two forms to the second call.
  EXPECT_EQ(formsShown(), (std::vector<int>{204, 204, 202}));
}

TEST_F(SignerTest, PfxRouteAsksForTheFile) {
  // Media rule 3 and no store match: dialog 202, prefilled with nothing after the reset.
  ui_.answerForm([&](ui::ScriptedForm& person) {
    EXPECT_EQ(person.text(dialogs::kControl302), "");
    EXPECT_EQ(person.text(dialogs::kControl303), "");
    person.type(dialogs::kControl302, files_->file("carol.pfx"));
    person.type(dialogs::kControl303, "pfx-pass");
    EXPECT_TRUE(person.press(kOk));
  });
  // The personal store is empty here, so there is nothing to list and the PFX dialog comes up at
  // once.
  EXPECT_EQ(SelectSigner(*component_, kCarol, 0, 0), 0);
  expectSigner("carol", 2);
  EXPECT_EQ(component_->signerCertPasswd, "pfx-pass");
  // The single path typed into the dialog is kept as two parts, folder and file name.
  EXPECT_EQ(GetSignerPfxFilePath(*component_), files_->path());
  EXPECT_EQ(GetSignerPfxFileName(*component_), "carol.pfx");

  const struct {
    const char* what;
    std::int32_t flags;
    std::string filter, password;
    std::int32_t result;
  } cases[] = {
      {"wrong password", kPfxOnly, "", "wrong", code::kPfxPasswordError},
      {"no match in the file", kPfxOnly, kAlice, "pfx-pass", code::kCertificateNotFound},
      {"store only, no match", kStoreOnly, kNobody, "", code::kCertificateNotFound},
  };
  // Carol is the signer when the loop starts, so the first case also proves that a failure clears
  // an earlier signer. The result must be the same as return value and in errorCode.
  for (const auto& c : cases) {
    // The store-only case must fail without opening a dialog, so no answer is prepared for it.
    if (c.flags == kPfxOnly) answerPfxDialog(files_->file("carol.pfx"), c.password);
    EXPECT_EQ(SelectSigner(*component_, c.filter, c.flags, 0), c.result) << c.what;
    EXPECT_EQ(component_->errorCode, c.result) << c.what;
    expectNoSigner();
  }

  ui_.answerForm([](ui::ScriptedForm& person) { EXPECT_TRUE(person.press(kCancel)); });
  EXPECT_EQ(SelectSigner(*component_, "", kPfxOnly, 0), code::kUserCancelled);
  ui::HeadlessUserInterface headless;
  // Replaces the scripted interface until the end of the test. `headless` is declared first so
  // that it outlives the override that refers to it.
  ui::UserInterfaceOverride noDisplay(headless);
  // A dialog that can't be created is reported as a memory allocation failure and not as a cancel,
  // so callers can tell the two apart.
  EXPECT_EQ(SelectSigner(*component_, "", kPfxOnly, 0), code::kMemoryAllocation);
  expectNoSigner();
}

TEST_F(SignerTest, SelectSignerExChecksTheTimeAndTakesTheNamedFile) {
  addToPersonalStore("alice");
  // Too short, month 13 and day 00. Alice would match the empty filter, so the error shows that a
  // bad time stops the call before a signer is taken.
  for (const char* time : {"2024010", "20241301000000", "20240100000000"}) {
    EXPECT_EQ(SelectSignerEx(*component_, "", "", "", "", time, 0, 0), code::kWrongParameters)
        << time;
  }
  // A check time before Alice's validity: 0x4 is added and the search says why.
  EXPECT_EQ(SelectSignerEx(*component_, kAlice, "", "", "", "20200101000000", kStoreOnly, 0),
            code::kCertificateNotYetValid);
  EXPECT_EQ(SelectSignerEx(*component_, kAlice, "", "", "", "20300101000000", kStoreOnly, 0), 0);
  expectSigner("alice", 1);

  // Media rule 1, no store match, but an existing named file and a password: taken, no dialog.
  EXPECT_EQ(SelectSignerEx(*component_, kCarol, files_->path(), "carol.pfx", "pfx-pass", "",
                           kStoreOnly, 0),
            0);
  // The result is media 2 although the flags say store only: a named file with its password takes
  // precedence over that rule once the store has no match.
  expectSigner("carol", 2);
  EXPECT_EQ(GetSignerPfxFileName(*component_), "carol.pfx");
  EXPECT_TRUE(ui_.shown().empty());

  // Without the password the dialog asks, prefilled with the three arguments.
  ui_.answerForm([&](ui::ScriptedForm& person) {
    // Folder and file name arrive as separate arguments and appear in the dialog as one joined
    // path.
    EXPECT_EQ(person.text(dialogs::kControl302), files_->file("carol.pfx"));
    person.type(dialogs::kControl303, "pfx-pass");
    EXPECT_TRUE(person.press(kOk));
  });
  EXPECT_EQ(SelectSignerEx(*component_, kCarol, files_->path(), "carol.pfx", "", "", 0, 0), 0);
  expectSigner("carol", 2);
}

// The last argument picks the media: 0 none, 1 the store, 3 the store and then a PFX file. When
// several certificates match, the one with the latest start is taken instead of showing the list.
TEST_F(SignerTest, SelectSignerQrbTakesThePickWithoutTheList) {
  addToPersonalStore("alice");
  addToPersonalStore("bob");
  EXPECT_EQ(SelectSignerQRB(*component_, "", 0), 0);
  // Media 0 returns success, so a caller can't conclude from 0 alone that a signer is set.
  expectNoSigner();
  EXPECT_EQ(SelectSignerQRB(*component_, "", 1), 0);
  expectSigner("bob", 1);
  ui_.answerForm([](ui::ScriptedForm& person) {
    EXPECT_EQ(person.text(dialogs::kControl302), "");
    EXPECT_TRUE(person.press(kCancel));
  });
  EXPECT_EQ(SelectSignerQRB(*component_, kNobody, 3), code::kUserCancelled);
  // Two certificates matched in the call with media 1, yet the PFX dialog of the last call is the
  // only form.
  EXPECT_EQ(formsShown(), (std::vector<int>{202}));
}

// Runs `body` in a forked process with a component of its own and no dialog available; the
// exit status is the selection's result.
int inOtherProcess(std::int32_t (*body)(Component&)) {
  // The child inherits the environment and so the same home and settings namespace, but the
  // component it builds is new. It must leave through _exit: a normal return would run the rest of
  // the test and the fixture's cleanup a second time.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ui::HeadlessUserInterface headless;
    ui::UserInterfaceOverride noDisplay(headless);
    Component component(kPrimaryBuild);
    ::_exit(body(component) == 0 ? 0 : 1);
  }
  int status = 0;
  // -1 stands for a child that could not be waited for or was killed by a signal, and can't be
  // confused with the child's own 0 or 1.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(SignerTest, RememberedStoreSignerIsTakenByAnotherProcess) {
  addToPersonalStore("alice");
  // The settings live while a process holds them: this one holds them from the start.
  ASSERT_TRUE(sharedSettingsOf(*component_).isOpen());
  // The remember argument is 0 here, yet the signer is stored all the same. That argument decides
  // whether a stored signer is used, not whether the chosen one is saved.
  ASSERT_EQ(inOtherProcess([](Component& c) {
              return SelectSignerEx2(c, kAlice, "", "", 0, "", kStoreOnly, 0);
            }),
            0);
  // The filter names someone else: the remembered signer is taken anyway, without a dialog.
  EXPECT_EQ(SelectSignerEx2(*component_, kNobody, "", "", 1, "", kStoreOnly, 0), 0);
  expectSigner("alice", 1);
  EXPECT_TRUE(ui_.shown().empty());
  // Not asked to remember: the filter decides.
  EXPECT_EQ(SelectSignerEx2(*component_, kNobody, "", "", 0, "", kStoreOnly, 0),
            code::kCertificateNotFound);
}

TEST_F(SignerTest, SharedSettingsThatCannotBeUsedAreReportedOnceOnStandardError) {
  const std::string runtime = home_.file("open-runtime");
  const std::string errors = home_.file("stderr.txt");
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::all);
  // The changed environment and the redirected standard error stay in the child, so the test
  // process keeps its own.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A runtime directory others can write to holds no record of the settings' name.
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const int file = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    Component component(kPrimaryBuild);
    // When the first call gives false, `||` makes the second one as well. The settings are thus
    // tried twice, which is what lets the test see that the report is not repeated.
    const bool open = sharedSettingsOf(component).isOpen() || sharedSettingsOf(component).isOpen();
    // _exit does not flush the C streams, so buffered text would be lost without this.
    std::fflush(stderr);
    ::_exit(open ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(errors);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The whole file is compared, so a second report would fail the test just as a missing one
  // would.
  EXPECT_EQ(text,
            "ZovaCapiATL: the shared signer settings cannot be used (Permission denied); the "
            "chosen signer is not shared with the user's other programs\n");
}

TEST_F(SignerTest, RememberedPfxSignerKeepsItsPasswordProtected) {
  // The PFX route of SelectSignerEx2 always asks, prefilled with the path arguments.
  ui_.answerForm([&](ui::ScriptedForm& person) {
    EXPECT_EQ(person.text(dialogs::kControl302), files_->file("carol.pfx"));
    EXPECT_EQ(person.text(dialogs::kControl303), "");
    person.type(dialogs::kControl303, "pfx-pass");
    EXPECT_TRUE(person.press(kOk));
  });
  EXPECT_EQ(SelectSignerEx2(*component_, "", files_->path(), "carol.pfx", 0, "", 0, 0), 0);
  expectSigner("carol", 2);

  std::ifstream in("/dev/shm" + platform::SharedMapping::objectName("QrbVurmoATL Module"),
                   std::ios::binary);
  // Reads the mapping as plain bytes, past the settings class, to see what is really stored.
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(raw.size(), 20480u);
  EXPECT_EQ(raw.find("pfx-pass"), std::string::npos) << "the password is in the clear";
  // The hash and the path are found as plain text in the same bytes, which shows that the search
  // for the password could have found it.
  EXPECT_NE(raw.find(hashOf("carol")), std::string::npos);
  EXPECT_NE(raw.find(files_->path()), std::string::npos);

  platform::cSharedMemory settings("QrbVurmoATL Module");
  ASSERT_TRUE(settings.open());
  const auto blob = settings.getBytes("signerCertPasswd");
  ASSERT_TRUE(blob);
  // Unprotecting under the same user gives back the password, so the stored value is usable and
  // not merely unreadable.
  const auto plain = platform::unprotectData(*blob);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), "pfx-pass");
  // The -1 is what getInt returns when the value is absent, so a missing entry can't pass for
  // media 2.
  EXPECT_EQ(settings.getInt("signerMedia", -1), 2);

  // Another process finds the file with the stored password, without any dialog.
  EXPECT_EQ(inOtherProcess([](Component& c) {
              const auto result = SelectSignerEx2(c, kNobody, "", "", 1, "", 0, 0);
              // Folds two checks into the one result the child can report: the selection
              // succeeded, and the password came from the settings.
              return result == 0 && c.signerCertPasswd == "pfx-pass" ? 0 : 1;
            }),
            0);
}

TEST_F(SignerTest, LongerCertificateKeepsTheOldBytesAndIsFoundByItsHash) {
  addToPersonalStore("alice");
  addToPersonalStore("carol");
  // The case depends on this order: the second certificate must not fit into the space that the
  // first one took.
  ASSERT_LT(der_.at("alice").size(), der_.at("carol").size());
  ASSERT_EQ(SelectSignerEx2(*component_, kAlice, "", "", 0, "", kStoreOnly, 0), 0);
  ASSERT_EQ(SelectSignerEx2(*component_, kCarol, "", "", 0, "", kStoreOnly, 0), 0);

  platform::cSharedMemory settings("QrbVurmoATL Module");
  ASSERT_TRUE(settings.open());
  EXPECT_EQ(settings.getBytes("signerCertBytes"), der_.at("alice")) << "the update failed with 8";
  // The hash is updated although the bytes were not, so the two entries now describe different
  // certificates and the hash is the one to go by.
  EXPECT_EQ(settings.getString("signerCertHash"), hashOf("carol"));
  EXPECT_FALSE(settings.exists("signerCertPasswd"));
  EXPECT_FALSE(settings.exists("signerCertFilePath"));

  // The empty filter fits both store entries and would bring up the list. Taking Carol without it
  // shows that her hash led to the entry, and the full bytes checked next come from the store, not
  // from the settings.
  EXPECT_EQ(SelectSignerEx2(*component_, "", "", "", 1, "", 0, 0), 0);
  expectSigner("carol", 1);
}

}  // namespace
}  // namespace capicomp
