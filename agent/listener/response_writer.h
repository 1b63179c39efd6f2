#pragma once
// Writes the one HTTP response of a bridge request.

#include <cstdint>
#include <string_view>

#include "agent/listener/connection.h"
#include "agent/log/agent_log.h"

namespace agent {

// Builds the response for `code` and UTF-8 `text` ("null" when empty), logs it and sends it
// on `connection` in chunks of at most 16384 bytes, 10 ms apart, without blocking the loop.
// A connection that keepsAlive() gets "Connection: keep-alive" between the fixed header
// block and the length line.
// The first chunk is offered before this returns. A chunk that would block is offered again
// once the transport is writable, never skipped; a failed transport ends the response. A
// response written while an earlier one on the same connection is still going out waits for
// it. The total taken is logged when the response is done. Does nothing when `connection` is
// null.
void writeResponse(Connection* connection, AgentLog& log, std::int32_t code, std::string_view text);
// As writeResponse, with a UTF-16 text converted to UTF-8.
void writeTextResponse(Connection* connection, AgentLog& log, std::int32_t code,
                       std::u16string_view wideText);

}  // namespace agent
