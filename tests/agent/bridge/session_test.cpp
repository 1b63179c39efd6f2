// Sessions: tokens, private copies, time-outs and the sweep, through the real dlopen path.

#include <fcntl.h>
#include <sys/file.h>

#include <regex>
#include <set>

#include "agent/bridge/private_copy.h"
#include "bridge_test_support.h"

namespace agent::bridge_test {
namespace {

// The three refusals a caller can get for its token. The log lines for the last two add " = " and
// the token as it was sent.
constexpr char kNoToken[] = "Can't run without specified DllToken";
constexpr char kUnknown[] = "Can't find specified DllToken, stop execute, DllToken";
constexpr char kTimedOut[] = "DllToken timeout, stop execute, DllToken";
// The table's clock counts milliseconds, while time-outs are set in minutes.
constexpr std::uint32_t kMinute = 60000;

std::string open(AgentDirectory& dir, const std::string& name) {
  const BridgeAnswer answer = openAndWait(dir.table(), initRequest(name));
  EXPECT_EQ(answer.code, 0) << answer.text;
  return answer.text;
}

BridgeAnswer exec(AgentDirectory& dir, const std::string& token, std::string_view function,
                  const std::vector<std::optional<std::u16string>>& params = {}) {
  return callAndWait(dir.table(), token.c_str(), execRequest(function, params));
}

// The dynamic loader gives the same instance back when one file is opened twice, so each session
// loads a copy under its own name. That is what keeps the two sets of library state apart.
TEST(Sessions, TwoOpensOfOneLibraryAreTwoInstances) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  const std::string first = open(dir, kComponent);
  const std::string second = open(dir, kComponent);
  EXPECT_NE(first, second);
  for (const std::string& token : {first, second}) {
    // A token is a positive decimal number without leading zeros that fits a signed 32-bit
    // integer. Zero has to stay out, since it reads as no token.
    EXPECT_TRUE(std::regex_match(token, std::regex("[1-9][0-9]*"))) << token;
    EXPECT_LE(std::stoll(token), INT32_MAX);
  }

  const auto copies = dir.copyFiles();
  ASSERT_EQ(copies.size(), 2u);
  for (const auto& copy : copies) {
    // The copy's name is the library's file name followed by a GUID in upper-case hex.
    EXPECT_TRUE(std::regex_match(
        copy.filename().string(),
        std::regex("PAVONET\\.dll-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << copy;
  }
  EXPECT_TRUE(logged(dir.log(), " - trying to load DLL pathname = " + dir.path().string()));

  // The fixture's error code counts these calls. Two on the first session and one on the second
  // must read 2 and 1; one shared instance would read 3 for both.
  exec(dir, first, "DeleteIECert", {u"1"});
  exec(dir, first, "DeleteIECert", {u"2"});
  exec(dir, second, "DeleteIECert", {u"3"});
  EXPECT_EQ(exec(dir, first, "GetErrorCode").text, "2");
  EXPECT_EQ(exec(dir, second, "GetErrorCode").text, "1");
  EXPECT_EQ(exec(dir, first, "GetErrorMsg").text, "DeleteIECert(2)");
}

// One fixture file is served under two names and gets two kinds, so the kind comes from the name
// asked for and not from the library's contents.
TEST(Sessions, TheKindFollowsTheRequestedName) {
  AgentDirectory dir;
  dir.serve({{kComponent, "ZovaPkcs11ATX.dll"},
             {kComponent, "ZovaCapiATL.dll"},
             {kCard, "smartCARDlib.dll"},
             {kAtm, kAtm}});
  const struct {
    const char* name;
    ComponentKind kind;
  } cases[] = {{"ZovaPkcs11ATX.dll", ComponentKind::Pkcs11},
               {"ZovaCapiATL.dll", ComponentKind::Capi},
               {"smartCARDlib.dll", ComponentKind::CardLibrary},
               {kAtm, ComponentKind::CardLibrary}};
  for (const auto& c : cases) {
    open(dir, c.name);
    ASSERT_FALSE(dir.table().sessions().empty());
    EXPECT_EQ(dir.table().sessions().back()->kind, c.kind) << c.name;
  }
}

// Reading follows C's number parsing: leading white space and a sign are skipped, and digits count
// up to the first other character. "12x" is token 12, and "%20x" is just a tail that isn't
// decoded. Text without digits gives 0, which is the same as no token.
TEST(Sessions, TokensAreReadAsCDoes) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  const std::string token = open(dir, kComponent);
  const struct {
    const char* name;
    std::optional<std::string> tokenText;
    std::int32_t code;
    std::string text;
    std::string logLine;
  } cases[] = {
      {"no token", std::nullopt, -1, kNoToken, std::string(" ERROR - ") + kNoToken},
      {"not a number", "abc", -1, kNoToken, std::string(" ERROR - ") + kNoToken},
      {"zero", "0", -1, kNoToken, std::string(" ERROR - ") + kNoToken},
      {"unknown", "12x", -1, kUnknown, std::string(" ERROR - ") + kUnknown + " = 12x"},
      {"white space, sign and a tail", " \t+" + token + "%20x", 0, "0", ""},
  };
  for (const auto& c : cases) {
    // A missing token is passed as a null pointer, so the table has to tell it from text before
    // reading it.
    const BridgeAnswer answer = callAndWait(
        dir.table(), c.tokenText ? c.tokenText->c_str() : nullptr, execRequest("GetErrorCode"));
    EXPECT_EQ(answer.code, c.code) << c.name;
    EXPECT_EQ(answer.text, c.text) << c.name;
    if (!c.logLine.empty()) {
      EXPECT_TRUE(logged(dir.log(), c.logLine)) << c.name;
    }
  }
}

TEST(Sessions, AFailedLoadAnswersAndKeepsNoCopy) {
  AgentDirectory dir;
  writeFile(dir.path() / "Broken.dll", "not a shared object, only listed");
  dir.writeCatalog(dir.line("Broken.dll"));
  const BridgeAnswer answer = openAndWait(dir.table(), initRequest("Broken.dll"));
  EXPECT_EQ(answer.code, -1);
  EXPECT_EQ(answer.text, "Can't load specified DLL file");
  EXPECT_TRUE(dir.copyFiles().empty());
  EXPECT_TRUE(dir.table().sessions().empty()) << "no record is kept";
}

std::string timedOutLine(const std::string& token) {
  char line[128];
  std::snprintf(line, sizeof line, " - Pavonet(%s) service timeout and terminated = %s(0x%08X)",
                token.c_str(), token.c_str(), static_cast<unsigned>(std::stoul(token)));
  return line;
}

// The request that sees a session past its time-out ends it, and so does the sweep: its
// library and copy go and its record is freed, while its token still answers as timed out.
TEST(Sessions, AnIdleSessionEndsWhenARequestOrTheSweepSeesIt) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  dir.table().setSessionTimeoutMinutes(1);
  const std::string seen = open(dir, kComponent);
  const std::string swept = open(dir, kComponent);
  const std::string used = open(dir, kComponent);

  dir.now += kMinute;  // exactly the time-out: still alive
  EXPECT_EQ(exec(dir, seen, "GetErrorCode").code, 0);
  EXPECT_EQ(exec(dir, swept, "GetErrorCode").code, 0);
  EXPECT_EQ(exec(dir, used, "GetErrorCode").code, 0);
  dir.now += kMinute / 2;
  EXPECT_EQ(exec(dir, used, "GetErrorCode").code, 0);
  dir.now += kMinute / 2 + 1;

  const BridgeAnswer answer = exec(dir, seen, "GetErrorCode");
  EXPECT_EQ(answer.code, -1);
  EXPECT_EQ(answer.text, kTimedOut);
  EXPECT_TRUE(logged(dir.log(), std::string(" ERROR - ") + kTimedOut + " = " + seen));
  EXPECT_TRUE(logged(dir.log(), timedOutLine(seen)));
  settle(dir.table());
  EXPECT_EQ(dir.table().sessions().size(), 2u) << "its record is freed";
  EXPECT_EQ(dir.copyFiles().size(), 2u);
  EXPECT_EQ(exec(dir, seen, "GetErrorCode").text, kTimedOut);

  dir.table().sweepIdleSessions();
  settle(dir.table());
  EXPECT_TRUE(logged(dir.log(), timedOutLine(swept)));
  EXPECT_EQ(exec(dir, swept, "GetErrorCode").text, kTimedOut);
  ASSERT_EQ(dir.table().sessions().size(), 1u);
  EXPECT_EQ(std::to_string(dir.table().sessions()[0]->token), used);
  EXPECT_EQ(exec(dir, used, "GetErrorCode").code, 0);
  EXPECT_EQ(dir.copyFiles().size(), 1u);
}

// A session whose time passes while a call runs is ended all the same: its page is answered
// at once, the call's result is dropped, and its library goes once the call returns.
TEST(Sessions, ASessionTimingOutDuringACallStaysEnded) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  dir.table().setSessionTimeoutMinutes(1);
  const std::string token = open(dir, kComponent);
  HeldFifo held(dir.path() / "held");
  std::optional<BridgeAnswer> inCall;
  dir.table().executeComponentFunction(
      token.c_str(), execRequest("RegReadHKCU", {u"wait:" + held.path().u16string()}),
      [&inCall](const BridgeAnswer& answer) { inCall = answer; });
  dir.now += 2 * kMinute;
  EXPECT_EQ(exec(dir, token, "GetErrorCode").text, kTimedOut);
  ASSERT_TRUE(inCall);
  EXPECT_EQ(inCall->text, kTimedOut);
  EXPECT_EQ(dir.copyFiles().size(), 1u) << "never unloaded under its call";

  held.release("late");
  settle(dir.table());
  EXPECT_TRUE(dir.copyFiles().empty());
  EXPECT_TRUE(dir.table().sessions().empty());
  EXPECT_EQ(exec(dir, token, "GetErrorCode").text, kTimedOut) << "and stays ended";
}

// Ended sessions leave nothing behind: what the table holds is bounded by the live sessions,
// not by how many were ever opened.
TEST(Sessions, RecordsOfEndedSessionsAreFreed) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  dir.table().setMaxSessions(8);
  for (int i = 0; i < 2000; ++i) {
    dir.now += 1;
    BridgeRequest request = initRequest(kComponent);
    request.origin = "https://site" + std::to_string(i) + ".example";
    ASSERT_EQ(openAndWait(dir.table(), request).code, 0) << i;
  }
  settle(dir.table());
  EXPECT_EQ(dir.table().sessions().size(), 8u);
  EXPECT_EQ(dir.copyFiles().size(), 8u);
}

TEST(Sessions, TheTickCounterWrappingDoesNotExpireASession) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  dir.now = 0xFFFFFF00u;
  const std::string token = open(dir, kComponent);
  dir.now += 0x200;  // wraps past zero half a second later
  EXPECT_EQ(exec(dir, token, "GetErrorCode").code, 0);
  dir.table().sweepIdleSessions();
  EXPECT_EQ(dir.table().sessions()[0]->state, SessionState::Open);
}

TEST(Sessions, ANewTimeOutRenewsLiveSessionsOnly) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  dir.table().setSessionTimeoutMinutes(1);
  const std::string expired = open(dir, kComponent);
  dir.now += kMinute / 2;
  const std::string live = open(dir, kComponent);
  dir.table().setSessionTimeoutMinutes(0);
  const std::string endless = open(dir, kComponent);

  dir.now += 3 * kMinute / 4;
  dir.table().applySessionTimeout(5);
  const auto& sessions = dir.table().sessions();
  EXPECT_EQ(sessions[0]->timeoutMinutes, 1);
  EXPECT_EQ(sessions[1]->timeoutMinutes, 5);
  EXPECT_EQ(sessions[1]->lastUseTick, dir.now);
  EXPECT_EQ(sessions[2]->timeoutMinutes, 5);
  EXPECT_EQ(exec(dir, expired, "GetErrorCode").text, kTimedOut);

  dir.now += 4 * kMinute;
  EXPECT_EQ(exec(dir, live, "GetErrorCode").code, 0);
  EXPECT_EQ(exec(dir, endless, "GetErrorCode").code, 0);
}

// A time-out of 0 means none. The clock moves by the largest signed 32-bit value, about 24.8 days,
// which also shows that so long an idle time isn't taken for a negative one.
TEST(Sessions, WithoutATimeOutASessionNeverExpires) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  const std::string before = open(dir, kComponent);
  dir.table().setSessionTimeoutMinutes(0);
  const std::string after = open(dir, kComponent);
  dir.now += 0x7FFFFFFFu;
  dir.table().sweepIdleSessions();
  EXPECT_EQ(exec(dir, after, "GetErrorCode").code, 0);
  EXPECT_EQ(exec(dir, before, "GetErrorCode").text, kTimedOut) << "keeps its old time-out";
}

BridgeAnswer openFrom(AgentDirectory& dir, std::optional<std::string> origin) {
  BridgeRequest request = initRequest(kComponent);
  request.origin = std::move(origin);
  return openAndWait(dir.table(), request);
}

std::string endedForRoomLine(std::int32_t token) {
  char line[128];
  std::snprintf(line, sizeof line, " - Pavonet(%d) ended to make room for a session = %d(0x%08X)",
                token, token, static_cast<unsigned>(token));
  return line;
}

// Subdomains are one site. A site at its share ends its own longest-idle session for a new
// one; below it, at the bound in all, the site holding the most gives one up.
TEST(Sessions, LiveSessionsAreBoundedPerSiteAndInAll) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  const std::size_t perSite = ComponentSessionTable::kMaxSessionsPerSite;
  for (std::size_t i = 0; i < perSite; ++i) {
    dir.now += 1;
    ASSERT_EQ(openFrom(dir, "https://s" + std::to_string(i) + ".a.example").code, 0) << i;
  }
  const auto& sessions = dir.table().sessions();
  const std::int32_t first = sessions[0]->token, second = sessions[1]->token;
  dir.now += 1;
  BridgeRequest fromFirst = execRequest("GetErrorCode");
  fromFirst.origin = "https://s0.a.example";
  ASSERT_EQ(callAndWait(dir.table(), std::to_string(first).c_str(), std::move(fromFirst)).code, 0);

  EXPECT_EQ(openFrom(dir, "https://a.example").code, 0);
  EXPECT_TRUE(logged(dir.log(), endedForRoomLine(second))) << "its own longest idle";
  settle(dir.table());
  EXPECT_EQ(dir.copyFiles().size(), perSite);
  EXPECT_EQ(openFrom(dir, "https://b.example").code, 0) << "another site has its own share";
  EXPECT_EQ(openFrom(dir, std::nullopt).code, 0) << "so have requests without an origin";

  dir.table().setMaxSessions(perSite + 2);
  const std::int32_t third = sessions[1]->token;
  EXPECT_EQ(openFrom(dir, "https://c.example").code, 0);
  EXPECT_TRUE(logged(dir.log(), endedForRoomLine(third))) << "the site holding the most";
  settle(dir.table());
  EXPECT_EQ(dir.copyFiles().size(), perSite + 2);
}

// However many subdomains one site opens sessions from, another site keeps its session, with
// room to spare or with none.
TEST(Sessions, ThreeHundredSubdomainsOfOneSiteLeaveAnotherSiteItsSession) {
  for (const std::size_t maxSessions : {ComponentSessionTable::kDefaultMaxSessions, 2ul}) {
    AgentDirectory dir;
    dir.serve({{kComponent, kComponent}});
    dir.table().setMaxSessions(maxSessions);
    const std::string good = openFrom(dir, "https://good.example").text;
    for (int i = 0; i < 300; ++i) {
      dir.now += 5;
      ASSERT_EQ(openFrom(dir, "https://s" + std::to_string(i) + ".evil.example").code, 0) << i;
    }
    BridgeRequest call = execRequest("GetErrorCode");
    call.origin = "https://good.example";
    EXPECT_EQ(callAndWait(dir.table(), good.c_str(), std::move(call)).code, 0) << maxSessions;
    settle(dir.table());
    EXPECT_EQ(dir.copyFiles().size(),
              std::min(maxSessions, ComponentSessionTable::kMaxSessionsPerSite + 1));
  }
}

TEST(Sessions, EightSitesHoldingEverySessionDoNotKeepANewOneOut) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  const std::size_t perSite = ComponentSessionTable::kMaxSessionsPerSite;
  for (int site = 0; site < 8; ++site) {
    for (std::size_t i = 0; i < perSite; ++i) {
      dir.now += 1;
      ASSERT_EQ(openFrom(dir, "https://attacker" + std::to_string(site) + ".example").code, 0);
    }
  }
  ASSERT_EQ(dir.copyFiles().size(), ComponentSessionTable::kDefaultMaxSessions);
  const std::int32_t oldest = dir.table().sessions()[0]->token;
  const BridgeAnswer bank = openFrom(dir, "https://bank.example");
  ASSERT_EQ(bank.code, 0) << bank.text;
  EXPECT_TRUE(logged(dir.log(), endedForRoomLine(oldest))) << "the longest idle of them all";
  settle(dir.table());
  EXPECT_EQ(dir.copyFiles().size(), ComponentSessionTable::kDefaultMaxSessions);
}

// The policy is asked before anything is copied or loaded. The origin is logged before the
// decision, so refused opens leave a trace too, and a request without one is logged as "(none)".
TEST(Sessions, EveryOpenLogsItsOriginAndARefusedOneCopiesNothing) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  HeadlessOriginPrompt prompt;
  OriginPolicy policy(OriginPolicyMode::list, {"https://bank.example"}, prompt);
  dir.table().setOriginPolicy(&policy);

  const BridgeAnswer refused = openFrom(dir, "https://evil.example");
  EXPECT_EQ(refused.code, -1);
  EXPECT_EQ(refused.text, "Origin not allowed");
  EXPECT_TRUE(logged(dir.log(), " - InitDLL Origin = https://evil.example"));
  EXPECT_TRUE(logged(dir.log(), " ERROR - Origin not allowed = https://evil.example"));
  EXPECT_TRUE(dir.copyFiles().empty());

  const BridgeAnswer opened = openFrom(dir, "https://bank.example");
  ASSERT_EQ(opened.code, 0);
  EXPECT_EQ(openFrom(dir, std::nullopt).code, 0);
  EXPECT_TRUE(logged(dir.log(), " - InitDLL Origin = (none)"));
}

// The origin is compared exactly as text: a different case is refused, and a session opened
// without an origin doesn't answer to "null".
TEST(Sessions, ASessionAnswersOnlyTheOriginThatOpenedIt) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  const std::string bank = openFrom(dir, "https://bank.example").text;
  const std::string local = openFrom(dir, std::nullopt).text;
  const auto callFrom = [&](const std::string& token, std::optional<std::string> origin) {
    BridgeRequest call = execRequest("GetErrorCode");
    call.origin = std::move(origin);
    return callAndWait(dir.table(), token.c_str(), std::move(call));
  };
  EXPECT_EQ(callFrom(bank, "https://bank.example").code, 0);
  EXPECT_EQ(callFrom(local, std::nullopt).code, 0);
  // Anyone else is told what a made-up token is told, and the listener's brakes hear of it.
  const BridgeAnswer madeUp = callFrom("12345", "https://evil.example");
  for (const auto& [token, origin] :
       std::vector<std::pair<std::string, std::optional<std::string>>>{
           {bank, "https://evil.example"},
           {bank, std::nullopt},
           {bank, "https://BANK.example"},
           {local, "https://bank.example"},
           {local, "null"}}) {
    // Code and text must equal those for a token that doesn't exist, so the answer doesn't give
    // away that the token is in use. The unknownToken flag is set as well, so such tries count
    // like made-up tokens.
    const BridgeAnswer answer = callFrom(token, origin);
    EXPECT_EQ(answer.code, madeUp.code);
    EXPECT_EQ(answer.text, madeUp.text);
    EXPECT_TRUE(answer.unknownToken) << token << " from " << origin.value_or("(none)");
  }
  EXPECT_EQ(madeUp.text, kUnknown);
  EXPECT_EQ(callFrom(bank, "https://bank.example").code, 0) << "its own page is served still";
}

// A copy is deleted only if its name has the copy prefix and nobody holds a lock on it, so
// PAVONET.dll itself stays. flock locks belong to the open file and not to the process, so a
// second open in this same process conflicts just as another instance's would.
TEST(Sessions, PurgeDeletesOnlyLeftoverCopies) {
  TempDirectory dir;
  // Another instance's copy, locked as it is while loaded.
  const std::string inUse =
      std::string(kPrivateCopyPrefix) + "11111111-0000-0000-0000-000000000000";
  writeFile(dir.path() / inUse, "loaded elsewhere");
  platform::FileDescriptor holder(::open((dir.path() / inUse).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(holder.get(), LOCK_SH), 0);
  writeFile(dir.path() / (std::string(kPrivateCopyPrefix) + "0A1B2C3D-0000-0000-0000-000000000000"),
            "old");
  writeFile(dir.path() / "PAVONET.dll", "not a copy");
  writeFile(dir.path() / "other", "kept");
  purgeStaleCopies(dir.path().string());
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{"PAVONET.dll", "other", inUse}));
  // Closing the descriptor drops the lock, which makes the same file a leftover for the next
  // purge.
  holder.reset();
  purgeStaleCopies(dir.path().string());
  EXPECT_FALSE(fs::exists(dir.path() / inUse)) << "left once its holder is gone";
  // A folder that doesn't exist must be passed over quietly, without an exception.
  purgeStaleCopies((dir.path() / "missing").string());
}

// The lock on a copy has to last as long as the session: the purge must find it held, and the file
// has to go once the sweep has unloaded the library.
TEST(Sessions, ALoadedCopySurvivesAnotherInstancesPurgeAndGoesWithItsSession) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  dir.table().setSessionTimeoutMinutes(1);
  const std::string token = open(dir, kComponent);
  purgeStaleCopies(dir.copies().string());
  ASSERT_EQ(dir.copyFiles().size(), 1u);
  EXPECT_EQ(exec(dir, token, "GetErrorCode").code, 0);
  dir.now += 2 * kMinute;
  dir.table().sweepIdleSessions();
  settle(dir.table());
  EXPECT_TRUE(dir.copyFiles().empty());
}

// At the end, the sessions get one bound: an idle one unloads, a call that does not return is
// left to its thread with its library, and no copy stays behind. Once the call returns, its
// thread unloads the library by itself.
TEST(Sessions, FinishingCallsAbandonsWhatDoesNotEndInTime) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  HeldFifo call(dir.path() / "call");
  std::optional<BridgeAnswer> heldAnswer;
  {
    AgentLog log;
    ComponentSessionTable table(log, dir.path().string(), dir.copies().string(),
                                kDefaultValidationPrefix);
    const std::string held = openAndWait(table, initRequest(kComponent)).text;
    ASSERT_EQ(openAndWait(table, initRequest(kComponent)).code, 0);
    table.executeComponentFunction(
        held.c_str(), execRequest("RegReadHKCU", {u"wait:" + call.path().u16string()}),
        [&heldAnswer](const BridgeAnswer& answer) { heldAnswer = answer; });
    EXPECT_FALSE(table.finishCalls(100));
    EXPECT_EQ(table.sessions().size(), 1u) << "the idle one has gone";
    const BridgeAnswer refused = openAndWait(table, initRequest(kComponent));
    EXPECT_EQ(refused.text, "Component busy, try again later");
  }
  EXPECT_TRUE(dir.copyFiles().empty());
  EXPECT_FALSE(heldAnswer) << "the connection goes unanswered with the agent";
  call.release("");
}

TEST(Sessions, ClosingTheTableLeavesNoCopies) {
  AgentDirectory dir;
  dir.serve({{kComponent, kComponent}});
  {
    AgentLog log;
    ComponentSessionTable table(log, dir.path().string(), dir.copies().string(),
                                kDefaultValidationPrefix);
    EXPECT_EQ(openAndWait(table, initRequest(kComponent)).code, 0);
    // One that has made a call: its library goes on its own thread.
    const BridgeAnswer used = openAndWait(table, initRequest(kComponent));
    EXPECT_EQ(callAndWait(table, used.text.c_str(), execRequest("GetErrorCode")).code, 0);
    EXPECT_EQ(dir.copyFiles().size(), 2u);
  }
  EXPECT_TRUE(dir.copyFiles().empty());
}

}  // namespace
}  // namespace agent::bridge_test
