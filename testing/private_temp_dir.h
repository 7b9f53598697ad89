#pragma once

// Registers test_support::PrivateTempDir for the test program: include from exactly one file
// of a program.

#include <gtest/gtest.h>

#include <memory>

#include "testing/temp_dir.h"

namespace test_support {

inline ::testing::Environment* const kPrivateTempDir =
    ::testing::AddGlobalTestEnvironment(std::make_unique<PrivateTempDir>().release());

}  // namespace test_support
