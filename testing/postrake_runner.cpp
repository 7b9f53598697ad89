#include "testing/postrake_runner.h"

#include <gtest/gtest.h>

namespace test_support {

PostrakeRun RunPostrake(const TempDir& dir, const std::string& host, int port,
                        const std::string& user, const std::string& password,
                        std::filesystem::path document, const std::string& standard_output_file) {
  if (document.empty()) document = dir.Path() / "export.xml";
  const std::filesystem::path tmp = dir.Path() / "tmp";
  std::filesystem::create_directories(tmp);

  test_support::RunOptions options;
  options.environment = {"TMPDIR=" + tmp.string()};
  options.timeout_seconds = 120;
  options.standard_output_file = standard_output_file;
  PostrakeRun run;
  run.result = test_support::RunProgram(
      {VELLUMORA_BINARY_DIR "/exporter/postrake", "f=" + document.string(), "h=" + host,
       "u=" + user, "p=" + password, "o=" + std::to_string(port)},
      options);
  EXPECT_FALSE(run.result.timed_out);

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << "files left in TMPDIR";
  EXPECT_EQ(run.result.standard_output.find(password), std::string::npos);
  EXPECT_EQ(run.result.standard_error.find(password), std::string::npos);

  std::error_code error;
  // A run that ends with an error saves nothing, and whatever the file holds is not ours.
  run.saved = run.result.exit_code == 0 && std::filesystem::is_regular_file(document, error);
  if (run.saved) {
    const std::string bytes = ReadFile(document);
    EXPECT_TRUE(bytes.ends_with("</postrake_Export>\r\n"));
    EXPECT_TRUE(MatchesSchema(document));
    std::size_t start = 0;
    while (start < bytes.size()) {
      std::size_t end = bytes.find("\r\n", start);
      if (end == std::string::npos) end = bytes.size();
      run.lines.push_back(bytes.substr(start, end - start));
      start = end + 2;
    }
  }
  return run;
}

std::vector<std::string> Block(const std::vector<std::string>& lines, const std::string& first,
                               const std::string& last, int occurrence) {
  std::vector<std::string> block;
  bool inside = false;
  for (const std::string& line : lines) {
    if (!inside && line == first && --occurrence == 0) inside = true;
    if (inside) {
      block.push_back(line);
      if (line == last && block.size() > 1) break;
    }
  }
  return block;
}

}  // namespace test_support
