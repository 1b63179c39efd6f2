#pragma once
// Names of new key containers: 8-4-4-4-12 upper-case hex digits, each pair a random byte.

#include <string>

namespace capicomp {

std::string makeContainerName();

}  // namespace capicomp
