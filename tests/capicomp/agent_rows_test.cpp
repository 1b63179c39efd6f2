// Every row of the agent's table for the certificate component reaches its export through the
// running agent: a page calling any of them gets the component's answer, not the agent's
// "cannot call" (-1). Arguments are harmless ("x" for texts, 0 for numbers), so each call ends
// in the component's own refusal or in a quick result, and no dialog is shown (no display).

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "agent/bridge/function_tables.h"
#include "tests/agent/server/agent_process.h"
#include "tests/support/export_shape.h"

namespace {

using agent::testing::AgentProcess;

// Rows for other libraries of the same kind: this one does not export them.
const std::set<std::string> kRowsWithoutExport = {"GetServerAuth", "VerifyServerResponse"};

TEST(CapiAgentRows, EveryRowReachesItsExport) {
  AgentProcess agent;
  agent.writeSettings();
  agent.start({"--headless"});
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  const std::string opened = agent.ask("InitDLL=ZovaCapiATL.dll");
  ASSERT_EQ(opened.rfind("||0||", 0), 0u) << opened;
  const std::string token = opened.substr(5, opened.size() - 7);

  for (const auto& row : agent::kCapiFunctions) {
    const std::string name(row.name);
    const std::string shape = nuvarel::test_support::shapeName(row.shape);
    std::string query = "ExecMethod=" + name + "&DLLToken=" + token;
    int index = 0;
    for (const char letter : shape.substr(0, shape.find('_'))) {
      if (letter == 'T' || letter == 'N') {
        query += "&Param" + std::to_string(++index) + "=" + (letter == 'T' ? "x" : "0");
      }
    }
    const std::string answer = agent.ask(query, 60);
    if (kRowsWithoutExport.count(name)) {
      EXPECT_EQ(answer, "||-1||null||") << name;
    } else {
      EXPECT_EQ(answer.rfind("||0||", 0), 0u) << name << " answered " << answer;
    }
  }
}

}  // namespace
