// Loading a listed library through its private copy, with the digests kept per file state: a
// state seen before is not hashed again, and every change to the file is another state.

#include <fcntl.h>
#include <time.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "agent/bridge/component_instance.h"
#include "agent/bridge/library_digests.h"
#include "bridge_test_support.h"

namespace agent::bridge_test {
namespace {

std::int64_t wallClockNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// A listed component library, the store of digests its loads use, and that store's clock,
// which runs an hour ahead unless a case sets it: every state is settled.
struct Library {
  AgentDirectory dir;
  fs::path path = dir.add(kComponent, kComponent);
  LibraryFingerprint listed = *fingerprintLibrary(path.string(), kDefaultValidationPrefix);
  std::int64_t clockNs = wallClockNs() + 3600'000'000'000;
  LibraryDigests digests{[this] { return clockNs; }};

  LoadOutcome load() {
    LoadOrder order;
    order.source = path.string();
    order.copyPath = makePrivateCopyPath(dir.copies().string());
    order.expected = listed;
    order.prefix = kDefaultValidationPrefix;
    order.kind = componentKindFor(kComponent);
    order.digests = &digests;
    ComponentInstance instance;
    return instance.load(order);
  }
  // Keeps a digest no file has for the library's present state.
  void keepWrongDigest() {
    const platform::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    CatalogDigest wrong = listed.digest;
    wrong[0] ^= 0xFF;
    digests.remember(*digests.observe(fd.get()), kDefaultValidationPrefix, wrong);
  }
};

std::string flippedMiddleByte(const fs::path& path) {
  std::string bytes = readFile(path);
  bytes[bytes.size() / 2] ^= 0x01;
  return bytes;
}

// Each case loads the library once (its digest is then kept), changes something, and loads
// again. A wrong digest kept on purpose shows whether the copy was hashed: trusted for the
// state it was kept for, ignored once the file is in another.
TEST(LibraryLoad, HashesOncePerFileStateAndRefusesEveryChangedFile) {
  const struct {
    const char* name;
    std::function<void(Library&)> change;
    LoadOutcome outcome;
  } cases[] = {
      {"unchanged", [](Library&) {}, LoadOutcome::Loaded},
      {"rewritten in place with the same size and modification time (the change time moves)",
       [](Library& l) {
         const auto modified = fs::last_write_time(l.path);
         writeFile(l.path, flippedMiddleByte(l.path));
         fs::last_write_time(l.path, modified);
       },
       LoadOutcome::CopyChanged},
      {"replaced by rename with another file of the same size",
       [](Library& l) {
         writeFile(l.path.string() + ".new", flippedMiddleByte(l.path));
         fs::rename(l.path.string() + ".new", l.path);
       },
       LoadOutcome::CopyChanged},
      {"replaced by rename with the same bytes",
       [](Library& l) {
         fs::copy_file(l.path, l.path.string() + ".new");
         fs::rename(l.path.string() + ".new", l.path);
       },
       LoadOutcome::Loaded},
      {"same state with a wrong digest kept: trusted, the copy is not hashed",
       [](Library& l) { l.keepWrongDigest(); }, LoadOutcome::CopyChanged},
      {"a wrong digest kept for a state the file has left: hashed again",
       [](Library& l) {
         l.keepWrongDigest();
         fs::permissions(l.path, fs::status(l.path).permissions());  // moves the change time
       },
       LoadOutcome::Loaded},
      {"writable by the group: no digest is kept for it",
       [](Library& l) {
         fs::permissions(l.path, fs::perms::group_write, fs::perm_options::add);
         l.keepWrongDigest();
       },
       LoadOutcome::Loaded},
      {"changed within the settling time: no digest is kept for it",
       [](Library& l) {
         fs::permissions(l.path, fs::status(l.path).permissions());
         l.clockNs = changedNs(l.path) + LibraryDigests::kSettledNs / 2;
         l.keepWrongDigest();
       },
       LoadOutcome::Loaded},
  };
  for (const auto& c : cases) {
    Library library;
    ASSERT_EQ(library.load(), LoadOutcome::Loaded) << c.name;
    waitForFileClockPast(library.path);
    c.change(library);
    EXPECT_EQ(library.load(), c.outcome) << c.name;
    EXPECT_TRUE(library.dir.copyFiles().empty()) << c.name << ": copies left";
  }
}

// Sessions load on threads of their own, all through one store.
TEST(LibraryLoad, LoadsOnManyThreadsAtOnceShareTheStore) {
  Library library;
  std::vector<std::thread> threads;
  std::atomic<int> loaded{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) loaded += library.load() == LoadOutcome::Loaded ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(loaded, 40);
  EXPECT_TRUE(library.dir.copyFiles().empty());
}

// The catalogue's check and the session's load share one store: a library the catalogue has
// checked is not hashed again by its load.
TEST(LibraryLoad, TheCatalogueAndTheLoadShareTheKeptDigests) {
  Library library;
  library.dir.writeCatalog(library.dir.line(kComponent));
  ComponentCatalog catalog(library.digests);
  ASSERT_TRUE(catalog.loadCatalog((library.dir.path() / "Pavonet.ini").string()));
  ASSERT_TRUE(catalog.validateCatalog());
  library.keepWrongDigest();
  EXPECT_FALSE(catalog.validateCatalog());
  EXPECT_EQ(library.load(), LoadOutcome::CopyChanged);
}

}  // namespace
}  // namespace agent::bridge_test
