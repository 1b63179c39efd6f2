#pragma once
// Turns the text of one request into a routed bridge request.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/listener/connection.h"
#include "agent/listener/request_outcome.h"
#include "agent/log/agent_log.h"
#include "agent/request/component_router.h"
#include "agent/request/typed_buffer.h"

namespace agent {

// The listener's entry point for the text of one read cycle: finds the request line, parses
// and routes it, and writes exactly one response on `connection`. A text without a "GET " or
// "POST " line (a CORS preflight with OPTIONS, a stray or binary text) is answered with the
// "CGI content error" response, whose CORS headers let a preflight pass. `origin` is the
// text's (requestOrigin), worked out by the caller, which needs it too. Does nothing when
// `connection` is null. Exceptions thrown by `router` pass through to the caller.
RequestOutcome handleRequestText(Connection* connection, std::string_view receivedText,
                                 std::optional<std::string> origin, AgentLog& log,
                                 ComponentRouter& router);

// The first line of `receivedText` that begins with "GET " or "POST ", cut before " HTTP/",
// as narrow text; empty (tag 0) when there is none. Lines end at CR or LF; the text ends at
// its first NUL byte, as the zero-terminated text of a read cycle does. Logs the masked line.
TypedBuffer findRequestLine(std::string_view receivedText, AgentLog& log);

// The value of each header of `names` (letter case ignored) in the header block that follows
// the request line of `receivedText`, blanks around it trimmed; nullopt for one that is not
// there. The first of repeated headers counts. One pass over the block.
std::vector<std::optional<std::string>> findHeaderValues(std::string_view receivedText,
                                                         std::span<const std::string_view> names);

// Whose request `receivedText` is: its Origin header; kPageWithoutOrigin when it has none but
// its fetch-metadata headers say a browser sent it for a page (Sec-Fetch-Site other than
// "none", or Sec-Fetch-Mode "no-cors": an image, a link, a form); nullopt for a local
// program's (neither).
std::optional<std::string> requestOrigin(std::string_view receivedText);

// `text` (a request line, or a whole header block) as the log shows it: in each line, the
// value of every query item of a URL (after the item's first "=", up to "&", " HTTP/" or
// the end of the line) is shown as "***", and so is the whole value of an Authorization,
// Proxy-Authorization or Cookie header (blanks around its name allowed, folded lines that
// continue it included). Paths, keys and separators stay visible.
std::string maskQueryValues(std::string_view text);

// Parses `requestLine`, routes it to `router` and writes exactly one response on
// `connection`; writes nothing when the connection is null or the line is empty.
//
// Parameter values are decoded ("+" is a space, "%" and two hex digits a byte) and end at an
// escaped zero byte. A value with at least one "%" is read as strict UTF-8 and is empty when
// that fails; a value without one is read in the local code page. A "%" not followed by two
// hex digits is kept as it stands. `origin` is the request's (requestOrigin).
RequestOutcome parseBridgeRequest(Connection* connection, const TypedBuffer& requestLine,
                                  AgentLog& log, ComponentRouter& router,
                                  std::optional<std::string> origin = {});

}  // namespace agent
