// Feeds arbitrary request texts through the listener's request path: finding the line,
// masking, parsing, routing and writing the answer, with a transport that sometimes blocks.

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/listener/request_parser.h"
#include "tests/agent/request/fake_connection.h"

namespace {

class EchoRouter : public agent::ComponentRouter {
 public:
  void openComponentSession(const agent::BridgeRequest& request,
                            agent::AnswerSink answer) override {
    answer({0, std::string(request.methodValue.narrowView())});
  }
  void executeComponentFunction(const char* tokenText, agent::BridgeRequest request,
                                agent::AnswerSink answer) override {
    std::string text = tokenText ? tokenText : "";
    for (const auto& pair : request.params) {
      text.append(pair.name.narrowView());
      text += std::to_string(pair.value.wideView().size());
    }
    answer({0, text});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte steers the run: its low bit puts a request line start in front, so the
  // query parser is reached at once; the other bits pick which offers would block.
  const bool asQuery = data[0] & 1;
  const std::string received =
      (asQuery ? "GET /?" : "") + std::string(reinterpret_cast<const char*>(data + 1), size - 1);

  agent::AgentLog log([] { return platform::LocalTime{2026, 1, 1, 0, 0, 0, 0}; });
  agent::testing::FakeConnection connection;
  for (int bit = 1; bit < 8; ++bit) {
    connection.script.push_back((data[0] >> bit) & 1 ? agent::WriteResult::WouldBlock
                                                     : agent::WriteResult::Written);
  }
  EchoRouter router;
  (void)agent::maskQueryValues(received);
  agent::handleRequestText(&connection, received, agent::requestOrigin(received), log, router);
  connection.runUntilIdle();

  // Exactly one whole response reaches the wire, whatever came in: its length line counts
  // every byte after the header block. (The body may echo request text, so searching it for a
  // second status line would prove nothing.)
  const std::string& wire = connection.wire;
  const std::size_t lengthLine = wire.find("\r\nContent-Length: ");
  const std::size_t headerEnd = wire.find("\r\n\r\n");
  if (!wire.starts_with("HTTP/1.0 200 OK\r\n") || lengthLine == std::string::npos ||
      headerEnd == std::string::npos || lengthLine + 2 > headerEnd ||
      std::stoul(wire.substr(lengthLine + 18, headerEnd - lengthLine - 18)) !=
          wire.size() - headerEnd - 4 ||
      !connection.outgoingResponses().empty()) {
    __builtin_trap();
  }
  return 0;
}
