#pragma once
// Writes the one HTTP response of a bridge request.

#include <cstdint>
#include <string_view>

#include "agent/listener/connection.h"
#include "agent/log/agent_log.h"

namespace agent {

// Builds the response for `code` and UTF-8 `text` ("null" when empty), logs it and sends it
// on `connection` in chunks of at most 16384 bytes, 10 ms apart, without blocking the loop.
// Does nothing when `connection` is null.
void writeResponse(Connection* connection, AgentLog& log, std::int32_t code, std::string_view text);
// As writeResponse, with a UTF-16 text converted to UTF-8.
void writeTextResponse(Connection* connection, AgentLog& log, std::int32_t code,
                       std::u16string_view wideText);

}  // namespace agent
