#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Whether the file is a well-formed export document that the project's schema accepts
// (xmllint --noout --schema); on failure the message carries xmllint's report.
::testing::AssertionResult MatchesSchema(const std::filesystem::path& document);

// Parses the file with an independent XML parser (Python's xml.etree) and returns every
// element in document order as (tag, text before its first child) with the text as UTF-8.
std::vector<std::pair<std::string, std::string>> ReadBackElements(
    const std::filesystem::path& document);

}  // namespace test_support
