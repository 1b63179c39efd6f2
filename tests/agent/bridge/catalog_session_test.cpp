// The allow-list and the sessions through the real path: fixture libraries in an agent
// directory, private copies, dlopen.

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <functional>
#include <regex>
#include <thread>

#include "agent/bridge/library_digests.h"
#include "agent/bridge/private_copy.h"
#include "bridge_test_support.h"

namespace agent::bridge_test {
namespace {

// Checks which libraries an allow-list lets a session open, with real files on disk and real
// loading. The first and the last test open sessions through the table, so parsing, the digest
// check, the private copy and the load all take part; the others drive ComponentCatalog directly.
// Each test builds a directory of its own, lays out libraries and a Pavonet.ini whose digests come
// from listed(), and then asks. One bad entry refuses the whole list, so many cases spoil the
// card's line and request the intact component.
constexpr char kUnable[] = "Unable to load the specified DLL file";

// One row of the table below. A refused row must answer -1 with kUnable and leave no private copy,
// whatever errorLine says; requested goes into the open request as written.
struct CatalogCase {
  const char* name;
  std::function<void(AgentDirectory&)> prepare;  // lays out the directory and its allow-list
  std::string requested;
  bool opens;
  const char* errorLine;  // logged when refused; null: nothing particular
};

TEST(Catalog, DecidesWhichLibrariesMayOpen) {
  // Both libraries are in the directory but only the component is listed properly, so the text
  // around its line decides the outcome. With ".12" behind 37 or 38 letters the foreign value has
  // 40 or 41 characters, the two sides of the length at which a line becomes an entry.
  const auto withCard = [](AgentDirectory& d, const std::string& before, const std::string& after) {
    d.add(kComponent, kComponent);
    d.add(kCard, kCard);
    d.writeCatalog(before + d.line(kComponent) + after);
  };
  // Named rather than built in each row, because the rows keep its c_str() and it must outlive
  // them. logged() compares whole entries, so the text has to match character for character.
  const std::string componentRefused =
      std::string(" ERROR - validate DLL fialure! = ") + kComponent;
  const CatalogCase cases[] = {
      {"listed and intact",
       [](AgentDirectory& d) {
         d.serve({{kComponent, kComponent}});
       },
       kComponent, true, nullptr},
      {"name in other letter case",
       [](AgentDirectory& d) {
         d.serve({{kComponent, kComponent}});
       },
       "nuvarelfixturecomponent.DLL", true, nullptr},
      {"blanks and tabs around key and value",
       [](AgentDirectory& d) {
         d.add(kComponent, kComponent);
         // The blanks stand on both sides of the key and of the value, and the tab before CR LF
         // must not end up in the size.
         d.writeCatalog(std::string(" \t") + kComponent + " \t= \t" +
                        listed(d.path() / kComponent).value() + " \t\r\n");
       },
       kComponent, true, nullptr},
      {"section headers, comments and short lines are ignored",
       [&](AgentDirectory& d) { withCard(d, "[Components]\r\n; listed below\r\nx=1.2\r\n", ""); },
       kComponent, true, nullptr},
      {"size in hexadecimal",
       [](AgentDirectory& d) {
         d.add(kComponent, kComponent);
         const Listed l = listed(d.path() / kComponent);
         char size[32];
         // The same size in another base: only the spelling of the number differs from what line()
         // writes.
         std::snprintf(size, sizeof size, "0x%llX", static_cast<unsigned long long>(l.size));
         d.writeCatalog(std::string(kComponent) + "=" + l.digestHex + "." + size + "\r\n");
       },
       kComponent, true, nullptr},
      {"size in octal",
       [](AgentDirectory& d) {
         d.add(kComponent, kComponent);
         const Listed l = listed(d.path() / kComponent);
         char size[32];
         std::snprintf(size, sizeof size, "0%llo", static_cast<unsigned long long>(l.size));
         d.writeCatalog(std::string(kComponent) + "=" + l.digestHex + "." + size + "\r\n");
       },
       kComponent, true, nullptr},
      {"line feeds only: the first library is read up to the line feed",
       [](AgentDirectory& d) {
         d.add(kComponent, kComponent);
         d.add(kCard, kCard);
         std::string text = d.line(kComponent) + d.line(kCard);
         text = std::regex_replace(text, std::regex("\r\n"), "\n");
         d.writeCatalog(text);
       },
       kComponent, true, nullptr},
      {"line feeds only: later libraries are lost",
       [](AgentDirectory& d) {
         d.add(kComponent, kComponent);
         d.add(kCard, kCard);
         // Without a CR LF the card's line does not become an entry of its own. The card is
         // refused as unlisted although its file is present and intact.
         d.writeCatalog(
             std::regex_replace(d.line(kComponent) + d.line(kCard), std::regex("\r\n"), "\n"));
       },
       kCard, false, " ERROR - validate DLL fialure! = NuvarelTestCard.dll"},
      {"a value of 40 characters is no entry",
       [&](AgentDirectory& d) { withCard(d, "Other.dll=" + std::string(37, 'A') + ".12\r\n", ""); },
       kComponent, true, nullptr},
      {"a value of 41 characters is an entry that never validates",
       [&](AgentDirectory& d) { withCard(d, "Other.dll=" + std::string(38, 'A') + ".12\r\n", ""); },
       kComponent, false, componentRefused.c_str()},
      {"a digest of 63 digits blocks every library",
       [&](AgentDirectory& d) {
         const Listed card = listed(builtLibrary(kCard));
         // Dropping the first digit leaves 63. The component's own line is correct, so the refusal
         // comes from the card's entry alone.
         withCard(d, "",
                  std::string(kCard) + "=" + card.digestHex.substr(1) + "." +
                      std::to_string(card.size) + "\r\n");
       },
       kComponent, false, componentRefused.c_str()},
      {"a digest of 65 digits blocks every library",
       [&](AgentDirectory& d) {
         const Listed card = listed(builtLibrary(kCard));
         withCard(
             d, "",
             std::string(kCard) + "=" + card.digestHex + "0." + std::to_string(card.size) + "\r\n");
       },
       kComponent, false, componentRefused.c_str()},
      {"a listed library that is missing blocks every library",
       [](AgentDirectory& d) {
         d.add(kComponent, kComponent);
         // The card's digest is taken from the build directory, as the card was never added here;
         // the entry is well formed and just has no file behind it.
         d.writeCatalog(d.line(kComponent) + std::string(kCard) + "=" +
                        listed(builtLibrary(kCard)).value() + "\r\n");
       },
       kComponent, false, componentRefused.c_str()},
      {"a listed library that cannot be read as a file",
       [](AgentDirectory& d) {
         d.add(kComponent, kComponent);
         // A directory under the listed name exists, so a mere test for existence would not notice
         // it.
         fs::create_directory(d.path() / kCard);
         d.writeCatalog(d.line(kComponent) + std::string(kCard) + "=" +
                        listed(builtLibrary(kCard)).value() + "\r\n");
       },
       kComponent, false, componentRefused.c_str()},
      {"a same-size replacement fails",
       [](AgentDirectory& d) {
         d.serve({{kComponent, kComponent}});
         std::string bytes = readFile(d.path() / kComponent);
         // Flipping one bit keeps the size, so only the digest can tell. The list was written by
         // serve() before the change and still describes the old bytes.
         bytes[bytes.size() / 2] ^= 0x01;
         writeFile(d.path() / kComponent, bytes);
       },
       kComponent, false, componentRefused.c_str()},
      {"a resized library fails",
       [](AgentDirectory& d) {
         d.serve({{kComponent, kComponent}});
         writeFile(d.path() / kComponent, readFile(d.path() / kComponent) + "x");
       },
       kComponent, false, componentRefused.c_str()},
      {"a name that is not listed",
       [](AgentDirectory& d) {
         d.serve({{kComponent, kComponent}});
         // Added after serve() wrote the list, so the file is there without a line.
         d.add(kCard, kCard);
       },
       kCard, false, " ERROR - validate DLL fialure! = NuvarelTestCard.dll"},
      {"an allow-list without entries",
       [](AgentDirectory& d) {
         d.add(kComponent, kComponent);
         d.writeCatalog("[Components]\r\n");
       },
       kComponent, false, componentRefused.c_str()},
      {"binary bytes",
       [](AgentDirectory& d) {
         d.add(kComponent, kComponent);
         std::string junk;
         // The remainder plus 1 lies between 1 and 255, so no zero byte occurs; that is the next
         // case. Neighbouring bytes are 14 apart (7919 % 255), so a 13 is followed by 27 and the
         // junk holds no CR LF.
         for (int i = 1; i < 4096; ++i) junk.push_back(static_cast<char>((i * 7919) % 255 + 1));
         d.writeCatalog(junk);
       },
       kComponent, false, componentRefused.c_str()},
      {"a valid line after a zero byte is not read",
       [](AgentDirectory& d) {
         d.add(kComponent, kComponent);
         // The explicit length 7 counts the zero byte and the CR LF. Without it the string would
         // stop after "junk" and the case would not test the zero byte.
         d.writeCatalog(std::string("junk\0\r\n", 7) + d.line(kComponent));
       },
       kComponent, false, componentRefused.c_str()},
      {"no allow-list", [](AgentDirectory& d) { d.add(kComponent, kComponent); }, kComponent, false,
       " ERROR - load Pavonet.ini fialure!"},
      {"an allow-list larger than any real one",
       [](AgentDirectory& d) {
         d.add(kComponent, kComponent);
         // The valid line comes first and the padding alone fills the limit, so the file exceeds
         // it by the length of that line and its size is the sole reason to refuse.
         d.writeCatalog(d.line(kComponent) + std::string(ComponentCatalog::kMaxConfigBytes, '\n'));
       },
       kComponent, false, " ERROR - load Pavonet.ini fialure!"},
      {"an allow-list that is a pipe is never waited on",
       [](AgentDirectory& d) {
         d.add(kComponent, kComponent);
         // A plain blocking open of a FIFO for reading waits for a writer, and none comes here: a
         // loader that did so would hang the test instead of failing it.
         ASSERT_EQ(::mkfifo((d.path() / "Pavonet.ini").c_str(), 0600), 0);
       },
       kComponent, false, " ERROR - load Pavonet.ini fialure!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentDirectory dir;
    c.prepare(dir);
    const BridgeAnswer answer = openAndWait(dir.table(), initRequest(c.requested));
    if (c.opens) {
      EXPECT_EQ(answer.code, 0) << answer.text;
      EXPECT_GT(std::stol(answer.text), 0);
    } else {
      EXPECT_EQ(answer.code, -1);
      EXPECT_EQ(answer.text, kUnable);
      // The constructor of AgentDirectory empties this folder, so a file found here was left by
      // this very open.
      EXPECT_TRUE(dir.copyFiles().empty());
    }
    if (c.errorLine) {
      EXPECT_TRUE(logged(dir.log(), c.errorLine));
    }
  }
}

TEST(Catalog, ReadsTheSizeWithCBaseRulesAndTheDigestInEitherCase) {
  TempDirectory dir;
  // 64 digits make 32 bytes: 16 of 0xAA from the lower-case half, then 16 of 0xFF from the
  // upper-case half.
  const std::string digest = std::string(32, 'a') + std::string(32, 'F');
  // None of the three libraries exists in the folder, as loading only parses. 0x1F400 is 128000,
  // 0764 is octal for 7*64 + 6*8 + 4 = 500, and 99999999999 does not fit 32 bits and is held at
  // INT32_MAX.
  writeFile(dir.path() / "Pavonet.ini", "A.dll=" + digest + ".0x1F400\r\nB.dll=" + digest +
                                            ".0764\r\nC.dll=" + digest + ".99999999999\r\n");
  ComponentCatalog catalog;
  ASSERT_TRUE(catalog.loadCatalog((dir.path() / "Pavonet.ini").string()));
  ASSERT_EQ(catalog.entries().size(), 3u);
  EXPECT_EQ(catalog.entries()[0].fileSize, 128000);
  EXPECT_EQ(catalog.entries()[1].fileSize, 500);
  EXPECT_EQ(catalog.entries()[2].fileSize, INT32_MAX);
  ASSERT_TRUE(catalog.entries()[0].digest);
  EXPECT_EQ((*catalog.entries()[0].digest)[0], 0xAA);
  EXPECT_EQ((*catalog.entries()[0].digest)[31], 0xFF);
  EXPECT_EQ(catalog.findCatalogEntry("b.DLL"), 1);
  // A name matches whole or not at all: a beginning of "B.dll" finds nothing.
  EXPECT_EQ(catalog.findCatalogEntry("B.dl"), -1);
}

TEST(Catalog, AnotherPrefixNeedsOtherDigests) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  ValidationPrefix other = kDefaultValidationPrefix;
  other[0] ^= 0x80;
  ComponentCatalog catalog;
  ASSERT_TRUE(catalog.loadCatalog((dir.path() / "Pavonet.ini").string()));
  EXPECT_TRUE(catalog.validateCatalog());
  // The same catalogue and untouched files are checked again, so a result remembered from the
  // first check under the old prefix would show up here.
  catalog.setValidationPrefix(other);
  EXPECT_FALSE(catalog.validateCatalog());
}

// The digests kept between requests never hide a change: each kind of change is made to a
// library that has just validated, and the next check sees it. A digest is kept only for a
// file whose last change is some time behind it: the store's clock runs an hour ahead.
TEST(Catalog, ALibraryChangedAfterItValidatedIsCheckedAgain) {
  // Returns the altered bytes without writing them, so that a case can put them in place or into a
  // new file.
  const auto flipMiddleByte = [](const fs::path& path) {
    std::string bytes = readFile(path);
    bytes[bytes.size() / 2] ^= 0x01;
    return bytes;
  };
  const struct {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool validates;
  } cases[] = {
      {"rewritten in place, same size, modification time put back",
       [&](const fs::path& library) {
         const auto modified = fs::last_write_time(library);
         writeFile(library, flipMiddleByte(library));
         // Setting the modification time back itself moves the change time, so size and
         // modification time match the old file while the change time does not.
         fs::last_write_time(library, modified);
       },
       false},
      {"replaced by rename with another file of the same size",
       [&](const fs::path& library) {
         writeFile(library.string() + ".new", flipMiddleByte(library));
         fs::rename(library.string() + ".new", library);
       },
       false},
      {"replaced by rename with the same bytes",
       [](const fs::path& library) {
         fs::copy_file(library, library.string() + ".new");
         // The path now names another file, with equal content: a new digest has to be taken and
         // must match again.
         fs::rename(library.string() + ".new", library);
       },
       true},
      {"only its permissions changed",
       [](const fs::path& library) {
         // Moves the change time but not the content, so the library must still pass.
         fs::permissions(library, fs::perms::owner_read | fs::perms::owner_write);
       },
       true},
  };
  for (const auto& c : cases) {
    AgentDirectory dir;
    dir.serve({{kComponent, kComponent}});
    LibraryDigests digests([] { return std::int64_t{::time(nullptr) + 3600} * 1'000'000'000; });
    ComponentCatalog catalog(digests);
    ASSERT_TRUE(catalog.loadCatalog((dir.path() / "Pavonet.ini").string()));
    ASSERT_TRUE(catalog.validateCatalog()) << c.name;
    // Nothing has changed since the first check, so this one can use the kept digest, and the
    // change below then meets a digest that is really kept.
    ASSERT_TRUE(catalog.validateCatalog()) << c.name << ": the kept digest";
    // Must come before the change: within one clock tick the altered file could carry the same
    // change time as the checked one, and the case would fail by chance.
    waitForFileClockPast(dir.path() / kComponent);
    c.change(dir.path() / kComponent);
    ASSERT_TRUE(catalog.loadCatalog((dir.path() / "Pavonet.ini").string()));
    // The list still describes the original bytes, so the outcome depends on the content alone.
    EXPECT_EQ(catalog.validateCatalog(), c.validates) << c.name;
  }
}

// A listed file swapped for another between the check of the allow-list and the copy must
// never be the one loaded: the copy itself is checked. The swap runs in a second thread.
TEST(Catalog, AFileSwappedDuringTheOpenIsNeverLoaded) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  const fs::path good = dir.path() / "good", bad = dir.path() / "bad";
  fs::copy_file(dir.path() / kComponent, good);
  fs::copy_file(builtLibrary(kCard), bad);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (bool useBad = true; !stop; useBad = !useBad) {
      // Written under another name and then renamed over the library, so an open meets a complete
      // good or a complete bad file, not a half-written or missing one.
      fs::copy_file(useBad ? bad : good, dir.path() / "next", fs::copy_options::overwrite_existing);
      fs::rename(dir.path() / "next", dir.path() / kComponent);
    }
  });
  dir.table().setSessionTimeoutMinutes(1);
  int opened = 0;
  for (int i = 0; i < 1000; ++i) {
    const BridgeAnswer answer = openAndWait(dir.table(), initRequest(kComponent));
    // A refusal is a proper outcome here, when the check or the copy met the bad file.
    if (answer.code != 0) continue;
    ++opened;
    // Only the component fixture has this export; the card fixture does not.
    EXPECT_EQ(callAndWait(dir.table(), answer.text.c_str(), execRequest("SelectSigner")).code, 0);
    // Two minutes on the hand-driven counter exceed the limit of one, so the sweep ends this
    // session and they do not pile up over 1000 rounds.
    dir.now += 2 * 60000;
    dir.table().sweepIdleSessions();
  }
  // The thread uses locals of this test and a std::thread destroyed unjoined ends the program, so
  // the loop above uses EXPECT, which does not return early.
  stop = true;
  swapper.join();
  // Without this the test would also pass if every open were refused.
  EXPECT_GT(opened, 0);
}

}  // namespace
}  // namespace agent::bridge_test
