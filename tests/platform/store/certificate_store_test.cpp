/*
 * Runs one contract suite against both the in-memory and the system certificate store, then tests
 * what only system stores do. The contract covers insertion order, lookup, removal, how each add
 * disposition treats a duplicate, and changes to properties. The remaining tests reopen system
 * stores by name, so what one store object wrote is read through another. They also check file
 * permissions, deletion of a replaced key container, concurrent writes from two processes, and a
 * damaged database. System stores share one data directory within a test, so table-driven cases
 * clear it before each row.
 */
#include "platform/store/certificate_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/store/key_blob.h"
#include "platform/store/key_container.h"
#include "platform/store/status.h"
#include "tests/platform/store/store_fixture.h"

namespace {

using platform::AddDisposition;
using platform::Certificate;
using platform::CertificateStore;
using platform::KeyProviderInfo;
using platform::PlatformError;

// The stores keep bytes as given, so short distinct byte strings stand in for certificates.
std::vector<std::uint8_t> der(std::uint8_t tag) { return {0x30, 0x03, 0x02, 0x01, tag}; }
using Ders = std::vector<std::vector<std::uint8_t>>;

// Properties left out stay `nullopt`, which the disposition tests rely on to tell "the new copy
// lacks it" from "the new copy changes it". Equal tags give equal encodings, so they count as the
// same certificate.
Certificate cert(std::uint8_t tag, std::optional<KeyProviderInfo> info = std::nullopt,
                 std::optional<std::string> friendlyName = std::nullopt) {
  return {der(tag), std::move(info), std::move(friendlyName)};
}

// The contract tests never create this container: a store accepts and returns the reference
// without a key behind it. Only the `addWithKey` test makes real keys under the name.
const KeyProviderInfo kInfo{"C-1", "Microsoft Enhanced Cryptographic Provider v1.0", 1, 0, 2};

// Keeps the store's own order, so comparing the result checks order as well as content.
Ders ders(CertificateStore& store) {
  std::vector<std::vector<std::uint8_t>> result;
  for (const auto& e : store.certificates()) result.push_back(e.certificate.der);
  return result;
}

// `name` becomes the suffix of the generated test names. `open` is called anew wherever a test
// needs a store, and for the system kind that reaches data stored earlier in the same test.
struct StoreKind {
  const char* name;
  std::function<std::unique_ptr<CertificateStore>()> open;
};

class CertificateStoreContract : public store_test::TempHome,
                                 public ::testing::WithParamInterface<StoreKind> {
 protected:
  std::unique_ptr<CertificateStore> open() { return GetParam().open(); }
};

TEST_P(CertificateStoreContract, KeepsInsertionOrderFindsAndRemoves) {
  auto store = open();
  EXPECT_TRUE(store->certificates().empty());
  // The tags are out of numeric order on purpose: a store that sorted its entries would return 1,
  // 2, 3 and fail the next check.
  for (std::uint8_t tag : {3, 1, 2}) store->add(cert(tag), AddDisposition::Always);
  EXPECT_EQ(ders(*store), (Ders{der(3), der(1), der(2)}));

  const auto byDer = store->findByDer(der(1));
  ASSERT_TRUE(byDer);
  const auto byThumbprint = store->findByThumbprint(platform::thumbprintOf(der(1)));
  ASSERT_TRUE(byThumbprint);
  // Both lookups must lead to the same entry, not just to equal bytes, because `remove` and the
  // property setters work by id.
  EXPECT_EQ(byThumbprint->id, byDer->id);
  EXPECT_FALSE(store->findByDer(der(9)));
  EXPECT_FALSE(store->findByThumbprint(platform::thumbprintOf(der(9))));

  EXPECT_TRUE(store->remove(byDer->id));
  EXPECT_FALSE(store->remove(byDer->id)) << "a second delete finds nothing";
  EXPECT_EQ(ders(*store), (Ders{der(3), der(2)}));
  // An empty encoding is refused with an exception rather than stored as an entry.
  EXPECT_THROW(store->add({}, AddDisposition::Always), PlatformError);
}

TEST_P(CertificateStoreContract, DispositionsDecideDuplicatesAndProperties) {
  struct Case {
    const char* name;
    AddDisposition disposition;
    // Counts the unrelated certificate with tag 2 as well: two entries exist before the second add
    // of tag 1, so appending gives 3 and replacing leaves 2.
    std::size_t entries;
    std::optional<KeyProviderInfo> info;
    std::optional<std::string> friendlyName;
  };
  const Case cases[] = {
      {"always adds a second entry", AddDisposition::Always, 3, std::nullopt, "new"},
      {"replace drops what the new copy lacks", AddDisposition::ReplaceExisting, 2, std::nullopt,
       "new"},
      {"inherit keeps what the new copy lacks", AddDisposition::ReplaceExistingInheritProperties, 2,
       kInfo, "new"},
  };
  for (const auto& c : cases) {
    auto store = open();
    // The system store still holds the entries of the previous row, which would upset the counts
    // and the front and back checks.
    for (const auto& e : store->certificates()) store->remove(e.id);
    // The old entry has both properties and the new copy only a name. Inheriting therefore yields
    // `kInfo` from the old entry with "new" from the copy, while plain replacement loses `kInfo`.
    const auto first = store->add(cert(1, kInfo, "old"), AddDisposition::Always);
    store->add(cert(2), AddDisposition::Always);

    // The returned entry must already show the merged properties. The replacing rows check them
    // again below as read back from the store.
    const auto stored = store->add(cert(1, std::nullopt, "new"), c.disposition);
    EXPECT_EQ(stored.certificate.keyProviderInfo, c.info) << c.name;
    EXPECT_EQ(stored.certificate.friendlyName, c.friendlyName) << c.name;
    const auto all = store->certificates();
    ASSERT_EQ(all.size(), c.entries) << c.name;
    if (c.disposition == AddDisposition::Always) {
      EXPECT_EQ(all.back().id, stored.id) << c.name;
    } else {
      // The id must survive too, so ids that callers hold stay valid across a replacement.
      EXPECT_EQ(all.front().id, first.id) << c.name << ": a replaced entry keeps its place";
      EXPECT_EQ(all.front().certificate.keyProviderInfo, c.info) << c.name;
      EXPECT_EQ(all.front().certificate.friendlyName, c.friendlyName) << c.name;
    }
  }
}

TEST_P(CertificateStoreContract, PropertiesCanBeSetAndCleared) {
  auto store = open();
  const auto entry = store->add(cert(1), AddDisposition::Always);
  store->setKeyProviderInfo(entry.id, kInfo);
  // The name includes the UTF-8 bytes of a non-ASCII character, which must come back unchanged.
  store->setFriendlyName(entry.id, "Alice \xE7\x8E\x8B");
  // Read back from the store, since `entry` was returned before the properties were set.
  auto read = store->findByDer(der(1));
  EXPECT_EQ(read->certificate.keyProviderInfo, kInfo);
  EXPECT_EQ(read->certificate.friendlyName, "Alice \xE7\x8E\x8B");

  store->setKeyProviderInfo(entry.id, std::nullopt);
  store->setFriendlyName(entry.id, std::nullopt);
  read = store->findByDer(der(1));
  EXPECT_FALSE(read->certificate.keyProviderInfo);
  EXPECT_FALSE(read->certificate.friendlyName);

  store->remove(entry.id);
  try {
    store->setFriendlyName(entry.id, "x");
    FAIL() << "setting a property of a removed entry must fail";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.status(), platform::CRYPT_E_NOT_FOUND);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, CertificateStoreContract,
    ::testing::Values(StoreKind{"memory", [] { return platform::openMemoryStore(); }},
                      StoreKind{"system", [] { return platform::openSystemStore("MY"); }}),
    [](const auto& info) { return std::string(info.param.name); });

class SystemStores : public store_test::TempHome {};

TEST_F(SystemStores, AreSeparatePersistentAndPrivate) {
  // Store names ignore case: what is added to "my" and "Root" is found below in "MY" and "ROOT".
  // An unsupported name such as "TRUST" throws instead of creating a store.
  platform::openSystemStore("my")->add(cert(1, kInfo), AddDisposition::Always);
  platform::openSystemStore("Root")->add(cert(2), AddDisposition::Always);

  EXPECT_EQ(ders(*platform::openSystemStore("MY")), Ders{der(1)});
  EXPECT_EQ(ders(*platform::openSystemStore("ROOT")), Ders{der(2)});
  EXPECT_TRUE(platform::openSystemStore("CA")->certificates().empty());
  EXPECT_EQ(platform::openSystemStore("MY")->findByDer(der(1))->certificate.keyProviderInfo, kInfo);
  EXPECT_THROW(platform::openSystemStore("TRUST"), PlatformError);

  for (const auto& entry : std::filesystem::directory_iterator(dataDir())) {
    struct stat st {};
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    // Masks the group and other permission bits, so mode 0600 gives 0 and passes, while 0644 gives
    // 044 and fails.
    EXPECT_EQ(st.st_mode & 077, 0u) << entry.path();
  }
}

// A certificate added with its key replaces the key of an equal entry: the container the
// entry named goes in the same change, unless an entry of any store still names it.
TEST_F(SystemStores, AddWithKeyDeletesTheReplacedContainerNoEntryNames) {
  struct Case {
    const char* name;
    const char* otherStore;  // where a second certificate names the old container, or null
    const char* newContainer;
    bool neededElsewhere;  // what the caller's stillNeeded answers
    bool deleted;
  };
  const Case cases[] = {
      {"no entry names it any more", nullptr, "C-2", false, true},
      {"another entry of MY names it", "MY", "C-2", false, false},
      {"an entry of CA names it", "CA", "C-2", false, false},
      {"the new entry names it too", nullptr, "C-1", false, false},
      {"the caller still needs it", nullptr, "C-2", true, false},
  };
  KeyProviderInfo replacement = kInfo;
  for (const auto& c : cases) {
    // Entries and containers of the previous row go first, then both containers are made afresh,
    // so each row starts from the same state.
    for (const char* name : {"MY", "CA"}) {
      auto store = platform::openSystemStore(name);
      for (const auto& e : store->certificates()) store->remove(e.id);
    }
    for (const auto& name : platform::keyContainerNames()) {
      platform::deleteKeyContainer(kInfo.providerName, kInfo.providerType, name);
    }
    for (const char* name : {"C-1", "C-2"}) {
      // Without a key the container would not be stored, and the counts of container names below
      // would be 0.
      platform::createKeyContainer(kInfo.providerName, kInfo.providerType, name)
          ->generateKey(platform::AT_KEYEXCHANGE, 1024, 0);
    }
    auto personal = platform::openSystemStore("MY");
    personal->add(cert(1, kInfo), AddDisposition::Always);
    if (c.otherStore)
      platform::openSystemStore(c.otherStore)->add(cert(2, kInfo), AddDisposition::Always);

    replacement.container = c.newContainer;
    std::vector<std::string> asked;
    const auto added =
        personal->addWithKey(cert(1, replacement), AddDisposition::ReplaceExistingInheritProperties,
                             [&](const std::string& container) {
                               asked.push_back(container);
                               return c.neededElsewhere;
                             });
    // The callback's calls are checked only where the decision rests on it: it is asked once,
    // about the old container. For the other rows the test leaves open whether it is asked.
    if (c.deleted || c.neededElsewhere) {
      EXPECT_EQ(asked, std::vector<std::string>{"C-1"}) << c.name;
    }
    EXPECT_EQ(added.stored.certificate.keyProviderInfo, replacement) << c.name;
    EXPECT_EQ(added.deletedContainer, c.deleted ? std::optional<std::string>("C-1") : std::nullopt)
        << c.name;
    const auto names = platform::keyContainerNames();
    EXPECT_EQ(std::ranges::count(names, "C-1"), c.deleted ? 0 : 1) << c.name;
    // The container "C-2" must remain in every row, including the one where the new entry names
    // "C-1".
    EXPECT_EQ(std::ranges::count(names, "C-2"), 1) << c.name;
  }

  // A memory store owns no keys: it replaces the entry and leaves the containers alone.
  auto memory = platform::openMemoryStore();
  // The last row kept its old container, so "C-1" still exists here. The callback below answers
  // that nobody needs it, and it must survive even so.
  memory->add(cert(1, kInfo), AddDisposition::Always);
  replacement.container = "C-2";
  EXPECT_FALSE(memory
                   ->addWithKey(cert(1, replacement), AddDisposition::ReplaceExisting,
                                [](auto&) { return false; })
                   .deletedContainer);
  EXPECT_EQ(std::ranges::count(platform::keyContainerNames(), "C-1"), 1);
}

TEST_F(SystemStores, TwoProcessesWritingAtOnceSeeEachOthersChanges) {
  constexpr int kEach = 40;
  platform::openSystemStore("MY");  // create the file before both race on it
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child adds tags 100 to 139 and the parent 0 to 39. The ranges don't overlap and fit in a
  // byte, so no add replaces another.
  const std::uint8_t base = child == 0 ? 100 : 0;
  bool ok = true;
  try {
    for (int i = 0; i < kEach; ++i) {
      platform::openSystemStore("MY")->add(cert(static_cast<std::uint8_t>(base + i)),
                                           AddDisposition::ReplaceExisting);
    }
  } catch (...) {
    // Nothing may escape in the child, or it would carry on inside the test runner as a second
    // copy of it.
    ok = false;
  }
  // `_exit` skips the exit handlers and buffered output inherited from the parent. The exit code
  // is how the child reports its result.
  if (child == 0) _exit(ok ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  auto store = platform::openSystemStore("MY");
  // 40 entries from each process make 80; a write that overwrote the other's change would leave
  // fewer.
  EXPECT_EQ(store->certificates().size(), 2u * kEach);
  EXPECT_TRUE(store->findByDer(der(100 + kEach - 1))) << "the other process's last write";
}

TEST_F(SystemStores, DamagedDatabaseFailsAndIsLeftAsItWas) {
  const std::string path = dataDir() + "/certstore.db";
  const std::string garbage(8192, '\x5A');
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the store opens it.
  std::ofstream(path, std::ios::binary) << garbage;
  try {
    platform::openSystemStore("MY")->add(cert(1), AddDisposition::Always);
    FAIL() << "a damaged database must not be used";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.status(), platform::ERROR_FILE_CORRUPT);
  }
  std::ifstream in(path, std::ios::binary);
  // Compared byte for byte: the failed open must neither recreate nor repair the file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
}

}  // namespace
