#pragma once
// Known-answer vectors kept as text under tests/vectors: one case a line, its fields
// separated by tabs; lines starting with "#" and empty lines are comments.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace nuvarel::test_support {

using VectorRow = std::vector<std::string>;

inline std::vector<VectorRow> readVectors(const std::string& name) {
  const std::string path = std::string(NUVAREL_VECTORS_DIR) + "/" + name;
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<VectorRow> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.front() == '#') continue;
    VectorRow row;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      row.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace nuvarel::test_support
