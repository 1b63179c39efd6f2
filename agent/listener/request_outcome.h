#pragma once
// What the listener learns from a request it handed on, beyond the answer written.

namespace agent {

struct RequestOutcome {
  // The request named a session token that no session has.
  bool unknownToken = false;
};

}  // namespace agent
