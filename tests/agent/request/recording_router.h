#pragma once
// A component router that records which route a request took and what it carried, and
// answers with a set value: at once, or, for calls while `deferCalls` is set, when the test
// says so.

#include <array>
#include <optional>
#include <string>

#include "agent/request/component_router.h"

namespace agent::testing {

struct RoutedRequest {
  enum Route { OpenSession, ExecuteFunction } route;
  std::string methodKey;
  std::string methodValue;
  std::optional<std::string> token;  // what executeComponentFunction received; nullopt for null
  std::array<std::optional<std::u16string>, BridgeRequest::kParameterCount> params;  // by name
  std::optional<std::string> origin;
};

class RecordingRouter : public ComponentRouter {
 public:
  BridgeAnswer answer{0, "routed"};
  std::vector<RoutedRequest> calls;
  bool deferCalls = false;
  std::vector<AnswerSink> deferred;

  void openComponentSession(const BridgeRequest& request, AnswerSink sink) override {
    record(RoutedRequest::OpenSession, nullptr, request);
    sink(answer);
  }
  void executeComponentFunction(const char* tokenText, BridgeRequest request,
                                AnswerSink sink) override {
    record(RoutedRequest::ExecuteFunction, tokenText, request);
    if (deferCalls) {
      deferred.push_back(std::move(sink));
    } else {
      sink(answer);
    }
  }

 private:
  void record(RoutedRequest::Route route, const char* token, const BridgeRequest& request) {
    RoutedRequest call{route,
                       std::string(request.methodKey.narrowView()),
                       std::string(request.methodValue.narrowView()),
                       std::nullopt,
                       {},
                       request.origin};
    if (token) call.token = token;
    for (std::size_t i = 0; i < request.params.size(); ++i) {
      const ParameterPair& pair = request.params[i];
      if (pair.name.empty()) continue;
      // A named pair must carry its own name, once.
      if (pair.name.narrowView() != "Param" + std::to_string(i + 1)) continue;
      call.params[i] = std::u16string(pair.value.wideView());
    }
    calls.push_back(std::move(call));
  }
};

}  // namespace agent::testing
