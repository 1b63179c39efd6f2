#pragma once
// A connection that records every chunk offered to it and holds the writer's callbacks until
// the test runs them, so pacing and retries can be stepped through by hand.

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "agent/listener/connection.h"

namespace agent::testing {

class FakeConnection : public Connection {
 public:
  struct Timer {
    unsigned milliseconds;
    std::function<void()> next;
  };

  // Results for the coming offers, in order; once used up, every chunk is Written.
  std::deque<WriteResult> script;
  // Every chunk offered, also those refused.
  std::vector<std::string> offered;
  // The bytes the transport took.
  std::string wire;
  std::vector<std::size_t> writtenSizes;
  std::vector<Timer> timers;
  std::vector<std::function<void()>> writableWaiters;
  bool keepAlive = false;

  WriteResult writeChunk(std::string_view chunk) override {
    offered.emplace_back(chunk);
    WriteResult result = WriteResult::Written;
    if (!script.empty()) {
      result = script.front();
      script.pop_front();
    }
    if (result == WriteResult::Written) {
      wire.append(chunk);
      writtenSizes.push_back(chunk.size());
    }
    return result;
  }
  void whenWritable(std::function<void()> retry) override {
    writableWaiters.push_back(std::move(retry));
  }
  void after(unsigned milliseconds, std::function<void()> next) override {
    timers.push_back({milliseconds, std::move(next)});
  }

  bool keepsAlive() const override { return keepAlive; }
  void awaitAnswer() override { ++answersAwaited; }
  void answerDelivered() override { ++answersDelivered; }
  int answersAwaited = 0;
  int answersDelivered = 0;

  bool idle() const { return timers.empty() && writableWaiters.empty(); }
  // Runs the pending callbacks once each, oldest first; returns false when there were none.
  bool step() {
    if (idle()) return false;
    auto dueTimers = std::exchange(timers, {});
    auto dueWaiters = std::exchange(writableWaiters, {});
    for (auto& timer : dueTimers) timer.next();
    for (auto& waiter : dueWaiters) waiter();
    return true;
  }
  // Bounded, so a writer that never settles shows as a connection still busy, not a hang.
  void runUntilIdle() {
    for (int i = 0; i < 10000 && step(); ++i) {
    }
  }
};

}  // namespace agent::testing
