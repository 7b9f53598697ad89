#include "testing/xml_check.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "testing/program_runner.h"

namespace test_support {
namespace {

std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

}  // namespace

::testing::AssertionResult MatchesSchema(const std::filesystem::path& document) {
  const test_support::ProgramResult result = test_support::RunProgram(
      {"xmllint", "--noout", "--schema", VELLUMORA_SOURCE_DIR "/exporter/postrake-export.xsd",
       document.string()});
  if (result.exit_code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "xmllint exit code " << result.exit_code << ":\n"
                                       << result.standard_error << result.standard_output;
}

std::vector<std::pair<std::string, std::string>> ReadBackElements(
    const std::filesystem::path& document) {
  static constexpr const char* kScript =
      "import sys, xml.etree.ElementTree as ET\n"
      "for el in ET.parse(sys.argv[1]).getroot().iter():\n"
      "    print(el.tag, (el.text or '').encode('utf-8').hex())\n";
  const test_support::ProgramResult result =
      test_support::RunProgram({"python3", "-c", kScript, document.string()});
  if (result.exit_code != 0) {
    throw std::runtime_error("python3 could not read the document: " + result.standard_error);
  }
  std::vector<std::pair<std::string, std::string>> elements;
  std::istringstream lines(result.standard_output);
  std::string tag;
  std::string hex;
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t blank = line.find(' ');
    elements.emplace_back(line.substr(0, blank),
                          blank == std::string::npos ? "" : FromHex(line.substr(blank + 1)));
  }
  return elements;
}

}  // namespace test_support
