#include "agent/listener/request_parser.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <memory>

#include "agent/listener/response_writer.h"
#include "agent/request/bridge_request.h"
#include "platform/text.h"

namespace agent {
namespace {

constexpr std::string_view kCgiContentError = "CGI content error";

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::u16string decodeParameterValue(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  bool percent = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      bytes.push_back(' ');
      continue;
    }
    // Set before the escape is checked, so a stray sign also selects strict UTF-8: "50%" keeps its
    // sign but is read that way.
    if (c == '%') percent = true;
    // True only when two characters follow the sign. For "%41" at index 0, 3 > 2 holds, the digits
    // are 4 and 1, and 4 * 16 + 1 = 65 is the byte "A".
    if (c == '%' && raw.size() - i > 2) {
      const int high = hexDigitValue(raw[i + 1]);
      const int low = hexDigitValue(raw[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(c);
  }
  // The value reaches the component as a zero-terminated text: an escaped zero byte ends it,
  // so what is logged and passed is what the component reads ("%00" alone is no value).
  bytes.resize(std::min(bytes.size(), bytes.find('\0')));
  // Escapes are how pages send UTF-8; bytes that decode wrongly there mean a broken value.
  if (percent) return platform::toUtf16Strict(bytes).value_or(std::u16string());
  return platform::toUtf16(bytes);
}

// The index of the pair that `key` names ("Param1" .. "Param9"), or -1.
int parameterIndex(std::string_view key) {
  // The length test comes first so that key[5] exists. "Param1" gives 0 and "Param9" gives 8,
  // while "Param0" and "Param10" give -1.
  if (key.size() != 6 || !key.starts_with("Param") || key[5] < '1' || key[5] > '9') return -1;
  return key[5] - '1';
}

// Stores one query item, split at its first "=" so that later ones stay in the value. Keys match
// by exact letter case, and an unknown or empty key drops the item. Method and token values are
// stored as they arrive; only the Param values are decoded.
void addQueryItem(BridgeRequest& request, std::string_view item) {
  const std::size_t equals = item.find('=');
  const bool hasValue = equals != std::string_view::npos;
  const std::string_view key = item.substr(0, equals);
  const std::string_view rawValue = hasValue ? item.substr(equals + 1) : std::string_view();
  if (key.empty()) return;

  if (key == "InitDLL" || key == "ExecMethod") {
    request.methodKey.clear();
    request.methodKey.appendNarrow(key);
    request.methodValue.appendNarrow(rawValue);
  } else if (key == "DLLToken") {
    request.dllToken.appendNarrow(rawValue);
  } else if (const int index = parameterIndex(key); index >= 0) {
    ParameterPair& pair = request.params[static_cast<std::size_t>(index)];
    pair.name.clear();
    pair.name.appendNarrow(key);
    pair.value.appendWide(decodeParameterValue(rawValue));
  }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of `b` as `a` has.
  // The casts matter too: std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Headers whose values are credentials, whatever their form.
constexpr std::string_view kSecretHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie"};

// Appends `line` masked: a credential header's value entirely (its name matched with the
// blanks a loose client puts around it), and a folded line that continues one; else the
// values of the query items of the URL in it. Returns whether the line was a credential's.
bool maskLine(std::string_view line, bool continuesSecret, std::string& masked) {
  if (continuesSecret && (line.starts_with(' ') || line.starts_with('\t'))) {
    masked.append(line.substr(0, 1)).append("***");
    return true;
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view name = line.substr(0, colon);
    for (const std::string_view secret : kSecretHeaders) {
      if (!equalsIgnoringCase(platform::trim(name, platform::kBlanks), secret)) continue;
      masked.append(name).append(": ***");
      return true;
    }
  }
  const std::size_t question = line.find('?');
  if (question == std::string_view::npos) {
    masked.append(line);
    return false;
  }
  const std::size_t queryEnd = std::min(line.find(" HTTP/", question), line.size());
  masked.append(line.substr(0, question + 1));
  std::string_view query = line.substr(question + 1, queryEnd - question - 1);
  while (!query.empty()) {
    const std::size_t amp = std::min(query.find('&'), query.size());
    const std::string_view item = query.substr(0, amp);
    const std::size_t equals = item.find('=');
    masked.append(item.substr(0, equals));
    if (equals != std::string_view::npos) masked.append("=***");
    masked.append(query.substr(amp, 1));
    query.remove_prefix(std::min(amp + 1, query.size()));
  }
  masked.append(line.substr(queryEnd));
  return false;
}

// Routes `request` and writes its one answer on `connection`, now or, for a library still
// loading or a component call still running, once it is done.
RequestOutcome route(Connection& connection, BridgeRequest request, AgentLog& log,
                     ComponentRouter& router) {
  const std::string_view key = request.methodKey.tag() == TypedBuffer::Narrow
                                   ? request.methodKey.narrowView()
                                   : std::string_view();
  if (request.methodValue.empty() || (key != "InitDLL" && key != "ExecMethod")) {
    writeResponse(&connection, log, -1, kCgiContentError);
    return {};
  }
  struct Delivery {
    bool answered = false;
    bool awaited = false;
    bool unknownToken = false;
  };
  const auto delivery = std::make_shared<Delivery>();
  AnswerSink answer = [&connection, &log, delivery](const BridgeAnswer& given) {
    writeResponse(&connection, log, given.code, given.text);
    delivery->answered = true;
    delivery->unknownToken = given.unknownToken;
    if (delivery->awaited) connection.answerDelivered();
  };
  if (key == "InitDLL") {
    router.openComponentSession(request, std::move(answer));
  } else {
    const bool hasToken = request.dllToken.tag() == TypedBuffer::Narrow;
    const std::string token(hasToken ? request.dllToken.narrowView() : "");
    router.executeComponentFunction(hasToken ? token.c_str() : nullptr, std::move(request),
                                    std::move(answer));
  }
  if (!delivery->answered) {
    delivery->awaited = true;
    connection.awaitAnswer();
  }
  return RequestOutcome{delivery->unknownToken};
}

}  // namespace

RequestOutcome handleRequestText(Connection* connection, std::string_view receivedText,
                                 std::optional<std::string> origin, AgentLog& log,
                                 ComponentRouter& router) {
  if (!connection) return {};
  const TypedBuffer requestLine = findRequestLine(receivedText, log);
  if (requestLine.empty()) {
    writeResponse(connection, log, -1, kCgiContentError);
    return {};
  }
  return parseBridgeRequest(connection, requestLine, log, router, std::move(origin));
}

TypedBuffer findRequestLine(std::string_view receivedText, AgentLog& log) {
  receivedText = receivedText.substr(0, receivedText.find('\0'));
  std::size_t start = 0;
  while (start < receivedText.size()) {
    std::size_t end = receivedText.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = receivedText.size();
    std::string_view line = receivedText.substr(start, end - start);
    // The LF of a CRLF thus begins an empty line, which matches neither method and is skipped.
    start = end + 1;
    if (!line.starts_with("GET ") && !line.starts_with("POST ")) continue;

    line = line.substr(0, line.find(" HTTP/"));
    TypedBuffer requestLine;
    requestLine.appendNarrow(line);
    log.logInfo("SSL_read() Data", std::string_view(maskQueryValues(line)));
    return requestLine;
  }
  return {};
}

std::vector<std::optional<std::string>> findHeaderValues(std::string_view receivedText,
                                                         std::span<const std::string_view> names) {
  std::vector<std::optional<std::string>> values(names.size());
  receivedText = receivedText.substr(0, receivedText.find('\0'));
  bool inHeaders = false;
  std::size_t start = 0;
  while (start < receivedText.size()) {
    std::size_t end = receivedText.find('\n', start);
    if (end == std::string_view::npos) end = receivedText.size();
    std::string_view line = receivedText.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!inHeaders) {
      inHeaders = line.starts_with("GET ") || line.starts_with("POST ");
      continue;
    }
    if (line.empty()) break;  // the end of the header block
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!values[i] && equalsIgnoringCase(line.substr(0, colon), names[i])) {
        values[i] = std::string(platform::trim(line.substr(colon + 1), platform::kBlanks));
      }
    }
  }
  return values;
}

std::optional<std::string> requestOrigin(std::string_view receivedText) {
  constexpr std::string_view kNames[] = {"Origin", "Sec-Fetch-Site", "Sec-Fetch-Mode"};
  auto values = findHeaderValues(receivedText, kNames);
  if (values[0]) return std::move(values[0]);
  // Browsers send these with every request since 2020 and pages cannot remove them;
  // "none" is a navigation the user made (the address bar, a bookmark).
  const std::optional<std::string>& site = values[1];
  const std::optional<std::string>& mode = values[2];
  if ((site && !equalsIgnoringCase(*site, "none")) ||
      (mode && equalsIgnoringCase(*mode, "no-cors"))) {
    return kPageWithoutOrigin;
  }
  return std::nullopt;
}

std::string maskQueryValues(std::string_view text) {
  std::string masked;
  masked.reserve(text.size());
  // Carries from line to line whether the last one belonged to a credential header, so that
  // maskLine can recognise its folded continuation.
  bool secret = false;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
    // The whole run of line breaks is copied unchanged, so the masked text keeps its line layout.
    // Each pass removes at least one character, even when the text starts with a break, so the
    // loop ends.
    const std::size_t breakEnd = std::min(text.find_first_not_of("\r\n", end), text.size());
    secret = maskLine(text.substr(0, end), secret, masked);
    masked.append(text.substr(end, breakEnd - end));
    text.remove_prefix(breakEnd);
  }
  return masked;
}

RequestOutcome parseBridgeRequest(Connection* connection, const TypedBuffer& requestLine,
                                  AgentLog& log, ComponentRouter& router,
                                  std::optional<std::string> origin) {
  if (!connection || requestLine.empty()) return {};
  const std::string_view line = requestLine.narrowView();
  const std::size_t question = line.find('?');
  if (question == std::string_view::npos) {
    writeResponse(connection, log, -1, kCgiContentError);
    return {};
  }

  BridgeRequest request;
  request.origin = std::move(origin);
  std::string_view query = line.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    // Skips the gaps that doubled or trailing separators leave, as in "a=1&&b=2&".
    if (!item.empty()) addQueryItem(request, item);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }

  // An empty query gets here as well: route finds no method value and writes the error, so the
  // request still gets its one response.
  return route(*connection, std::move(request), log, router);
}

}  // namespace agent
