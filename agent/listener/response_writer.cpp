#include "agent/listener/response_writer.h"

#include <cstddef>
#include <string>

#include "platform/text.h"

namespace agent {
namespace {

// Pages read these CORS headers to accept the answer (and to let a preflight pass); the blank
// before the first line break of Access-Control-Allow-Origin is part of what they receive.
constexpr std::string_view kHeaderBlock =
    "HTTP/1.0 200 OK\r\n"
    "Server: Apache/2.0.61 (Unix)\r\n"
    "Access-Control-Allow-Origin: * \r\n"
    "Access-Control-Allow-Credentials: true\r\n"
    "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
    "Access-Control-Allow-Headers: X-PINGOTHER\r\n"
    "Content-Type: text/plain\r\n";
static_assert(kHeaderBlock.size() == 239);
// Without it a browser takes the HTTP/1.0 status line for a connection that ends with the
// answer, and pays a new TCP and TLS handshake for every call.
constexpr std::string_view kKeepAliveLine = "Connection: keep-alive\r\n";

// Every new log line re-renders the whole log window, so large data is not shown.
constexpr std::size_t kDisplayLimit = 32768;
constexpr std::string_view kTooLargeToShow =
    "Data larger than 32768, stop display since performance issue";
// The largest plaintext of one TLS record.
constexpr std::size_t kChunkSize = 16384;
constexpr unsigned kChunkPauseMilliseconds = 10;

// Offers the front response's next chunk until the writer has to wait (a paced pause or a
// full transport) or the queue is empty. A chunk that would block is offered again, never
// skipped; a failed transport ends the response with what it took so far.
void sendQueued(Connection& connection) {
  auto& queue = connection.outgoingResponses();
  while (!queue.empty()) {
    OutgoingResponse& response = queue.front();
    const std::string_view chunk =
        std::string_view(response.bytes).substr(response.offset, kChunkSize);
    const WriteResult result = connection.writeChunk(chunk);
    if (result == WriteResult::WouldBlock) {
      connection.whenWritable([&connection] { sendQueued(connection); });
      return;
    }
    if (result == WriteResult::Written) {
      response.offset += chunk.size();
      response.written += chunk.size();
      if (response.offset < response.bytes.size()) {
        connection.after(kChunkPauseMilliseconds, [&connection] { sendQueued(connection); });
        return;
      }
    }
    response.log->logNumber("SSL_write() totally writen (Bytes)",
                            static_cast<std::int32_t>(response.written));
    queue.pop_front();
  }
}

}  // namespace

void writeResponse(Connection* connection, AgentLog& log, std::int32_t code,
                   std::string_view text) {
  if (!connection) return;

  std::string body = "||" + std::to_string(code) + "||";
  body.append(text.empty() ? std::string_view("null") : text).append("||");

  std::string response(kHeaderBlock);
  if (connection->keepsAlive()) response.append(kKeepAliveLine);
  response.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
  response.append(body);

  if (body.size() > kDisplayLimit) {
    log.logMessage(kTooLargeToShow);
  } else {
    log.logInfo("Result", std::string_view(body));
  }
  log.logInfo("SSL Result",
              response.size() > kDisplayLimit ? kTooLargeToShow : std::string_view(response));
  log.logNumber("SSL_write length", static_cast<std::int32_t>(response.size()));

  auto& queue = connection->outgoingResponses();
  const bool idle = queue.empty();
  queue.push_back(OutgoingResponse{std::move(response), 0, 0, &log});
  if (idle) sendQueued(*connection);
}

void writeTextResponse(Connection* connection, AgentLog& log, std::int32_t code,
                       std::u16string_view wideText) {
  if (!connection) return;
  writeResponse(connection, log, code, platform::toUtf8(wideText));
}

}  // namespace agent
