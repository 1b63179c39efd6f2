/*
 * Keeps recent crash times per module path in one mutex-guarded map: recordCrash adds to it, and
 * moduleQuarantine works out the pause from those times at each call, so no timer has to end it.
 */
#include "pkcs11comp/token/module_crashes.h"

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "pkcs11comp/state/diagnostics.h"

namespace pkcs11comp::token {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kCrashLimit = 3;
constexpr auto kCrashWindow = std::chrono::minutes(5);

struct CrashRecord {
  std::deque<Clock::time_point> times;  // the last kCrashLimit crashes
  bool skipNoted = false;
};

std::mutex g_crashMutex;
std::map<std::string, CrashRecord> g_crashes;

}  // namespace

void recordCrash(const std::string& path) {
  const std::lock_guard lock(g_crashMutex);
  CrashRecord& record = g_crashes[path];
  record.times.push_back(Clock::now());
  // A new crash may start or prolong a pause, which is then logged afresh.
  record.skipNoted = false;
  while (record.times.size() > kCrashLimit) record.times.pop_front();
}

std::optional<std::string> moduleQuarantine(const std::string& path) {
  std::unique_lock lock(g_crashMutex);
  const auto found = g_crashes.find(path);
  if (found == g_crashes.end() || found->second.times.size() < kCrashLimit) return std::nullopt;
  CrashRecord& record = found->second;
  // Crashes at minutes 0, 1 and 2 pause the module through minute 7; one at minute 8 leaves 1, 2
  // and 8, too far apart for a new pause.
  if (record.times.back() - record.times.front() > kCrashWindow ||
      Clock::now() - record.times.back() > kCrashWindow) {
    return std::nullopt;
  }
  std::string reason = path + ": its module host crashed " + std::to_string(kCrashLimit) +
                       " times within 5 minutes; skipped for 5 minutes";
  // Swapped under the lock so that one of several concurrent callers logs; diagnose() then runs
  // without the mutex held.
  const bool first = !std::exchange(record.skipNoted, true);
  lock.unlock();
  if (first) diagnose(reason);
  return reason;
}

}  // namespace pkcs11comp::token
