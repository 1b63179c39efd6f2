#pragma once
// What the request parser hands a routed request to. The bridge implements it and answers
// with a value, at once or once a component call is done; the listener writes that value as
// the response.

#include <cstdint>
#include <functional>
#include <string>

#include "agent/request/bridge_request.h"

namespace agent {

struct BridgeAnswer {
  std::int32_t code = 0;  // 0 when carried out, -1 when refused or not callable
  std::string text;       // UTF-8; empty is written as "null"
  // The request's token named no session: the listener stops connections that guess.
  bool unknownToken = false;
};

// Takes the answer of a request, exactly once, on the agent's loop.
using AnswerSink = std::function<void(const BridgeAnswer& answer)>;

class ComponentRouter {
 public:
  virtual ~ComponentRouter() = default;
  // An "InitDLL" request: `request.methodValue` names the library. `answer` gets the answer
  // before this returns when it is known at once (a refusal), and otherwise once the library
  // is loaded.
  virtual void openComponentSession(const BridgeRequest& request, AnswerSink answer) = 0;
  // An "ExecMethod" request: `tokenText` is the raw "DLLToken" text, or null when none was sent.
  // `answer` gets the answer before this returns when it is known at once (a refusal), and
  // otherwise later, when the component call is done, while the loop serves other requests.
  virtual void executeComponentFunction(const char* tokenText, BridgeRequest request,
                                        AnswerSink answer) = 0;
};

}  // namespace agent
