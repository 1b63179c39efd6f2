#pragma once
// Turns the text of one request into a routed bridge request.

#include <string>
#include <string_view>

#include "agent/listener/connection.h"
#include "agent/log/agent_log.h"
#include "agent/request/component_router.h"
#include "agent/request/typed_buffer.h"

namespace agent {

// The first line of `receivedText` that begins with "GET " or "POST ", cut before " HTTP/",
// as narrow text; empty (tag 0) when there is none. Logs the masked line.
TypedBuffer findRequestLine(std::string_view receivedText, AgentLog& log);

// `text` with the value of every query item (after "=", up to "&" or the end) shown as "***".
std::string maskQueryValues(std::string_view text);

// Parses `requestLine`, routes it to `router` and writes exactly one response on
// `connection`; writes nothing when the connection is null or the line is empty.
void parseBridgeRequest(Connection* connection, const TypedBuffer& requestLine, AgentLog& log,
                        ComponentRouter& router);

}  // namespace agent
