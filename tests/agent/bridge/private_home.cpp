/*
 * Registers a PrivateHome with GoogleTest during static initialisation, before main runs.
 */
#include "bridge_test_support.h"

namespace {

const auto* const kPrivateHome =
    ::testing::AddGlobalTestEnvironment(new agent::bridge_test::PrivateHome);

}  // namespace
