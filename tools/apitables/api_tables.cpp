// Prints the three function tables the agent dispatches with (name, argument kinds, result
// kind) and the two components' result codes with their texts, as one JSON document on
// standard output. tools/webkit/generate.py turns it into web/ and docs/ files.

#include <cstdint>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "agent/bridge/function_tables.h"
#include "capicomp/state/message_table.h"
#include "pkcs11comp/state/error_codes.h"
#include "platform/text.h"

namespace {

using platform::jsonQuoted;

void writeTable(std::string_view library, std::span<const agent::FunctionRow> rows, bool last) {
  std::cout << "    " << jsonQuoted(library) << ": [\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto signature = agent::shapeSignature(rows[i].shape);
    std::cout << "      {\"name\": " << jsonQuoted(rows[i].name) << ", \"parameters\": [";
    for (std::size_t a = 0; a < signature.argumentKinds.size(); ++a) {
      std::cout << (a ? ", " : "")
                << (signature.argumentKinds[a] == 'T' ? "\"text\"" : "\"number\"");
    }
    std::cout << "], \"result\": " << (signature.textResult ? "\"text\"" : "\"number\"") << "}"
              << (i + 1 < rows.size() ? ",\n" : "\n");
  }
  std::cout << "    ]" << (last ? "\n" : ",\n");
}

void writeTokenCodes() {
  const auto codes = pkcs11comp::knownErrorCodes();
  std::cout << "    \"token\": [\n";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    std::cout << "      {\"code\": " << codes[i].code
              << ", \"meaning\": " << jsonQuoted(codes[i].meaning) << "}"
              << (i + 1 < codes.size() ? ",\n" : "\n");
  }
  std::cout << "    ],\n";
}

void writeCertificateCodes() {
  const auto codes = capicomp::tabledMessageCodes();
  std::cout << "    \"certificate\": [\n";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::int32_t code = codes[i];
    std::cout << "      {\"code\": " << code << ", \"english\": "
              << jsonQuoted(capicomp::formatMessage(code, capicomp::kLanguageEnglish))
              << ", \"secondBuild\": " << jsonQuoted(capicomp::formatLegacyMessage(code)) << "}"
              << (i + 1 < codes.size() ? ",\n" : "\n");
  }
  std::cout << "    ],\n";
  // What a code without a row reads as; the code itself is put in place of 0.
  std::cout << "    \"certificateUndefined\": {\"english\": "
            << jsonQuoted(capicomp::formatMessage(0x7fffffff, capicomp::kLanguageEnglish))
            << ", \"secondBuild\": " << jsonQuoted(capicomp::formatLegacyMessage(0x7fffffff))
            << "}\n";
}

}  // namespace

// The pieces join into valid JSON only in this order, since each writer settles its own trailing
// comma.
int main() {
  std::cout << "{\n  \"functions\": {\n";
  writeTable("token", agent::kPkcs11Functions, false);
  writeTable("certificate", agent::kCapiFunctions, false);
  writeTable("card", agent::kCardLibraryFunctions, true);
  std::cout << "  },\n  \"codes\": {\n";
  writeTokenCodes();
  writeCertificateCodes();
  std::cout << "  }\n}\n";
  // Stream error bits stay set once raised, so a single test here reports a failure noticed during
  // any earlier write.
  return std::cout.good() ? 0 : 1;
}
