#include "testing/postrake_runner.h"

#include <gtest/gtest.h>

#include "testing/base64_text.h"

namespace test_support {

std::filesystem::path PostrakeTmpdir(const TempDir& dir) { return dir.Path() / "tmp"; }

std::vector<std::string> PasswordForms(const std::string& user, const std::string& password,
                                       const std::string& host, int port) {
  std::vector<std::string> forms = {password};
  std::string escaped;
  for (const char c : password) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  forms.push_back(escaped);
  const std::string plain = std::string(1, '\0') + user + '\0' + password;
  const std::string xoauth2 = "user=" + user + "\x01" + "auth=Bearer " + password + "\x01\x01";
  std::string authzid;
  for (const char c : user) {
    authzid += c == ',' ? "=2C" : c == '=' ? "=3D" : std::string(1, c);
  }
  const std::string oauthbearer = "n,a=" + authzid + ",\x01" + "host=" + host + "\x01" +
                                  "port=" + std::to_string(port) + "\x01" + "auth=Bearer " +
                                  password + "\x01\x01";
  for (const std::string& response : {plain, xoauth2, oauthbearer}) {
    forms.push_back(Base64Text(response));
  }
  return forms;
}

PostrakeRun RunPostrake(const TempDir& dir, const std::string& host, int port,
                        const std::string& user, const std::string& password,
                        std::filesystem::path document, const std::string& standard_output_file) {
  PostrakeOptions options;
  options.document = std::move(document);
  options.standard_output_file = standard_output_file;
  return RunPostrake(dir, host, port, user, password, options);
}

PostrakeRun RunPostrake(const TempDir& dir, const std::string& host, int port,
                        const std::string& user, const std::string& password,
                        const PostrakeOptions& options) {
  const std::filesystem::path document =
      options.document.empty() ? dir.Path() / "export.xml" : options.document;
  const std::filesystem::path tmp = PostrakeTmpdir(dir);
  std::filesystem::create_directories(tmp);

  test_support::RunOptions run_options;
  run_options.environment = {"TMPDIR=" + tmp.string()};
  run_options.environment.insert(run_options.environment.end(), options.environment.begin(),
                                 options.environment.end());
  run_options.timeout_seconds = 120;
  run_options.standard_output_file = options.standard_output_file;
  run_options.while_running = options.while_running;
  std::vector<std::string> command = options.wrapper;
  command.insert(command.end(),
                 {VELLUMORA_BINARY_DIR "/exporter/postrake", "f=" + document.string(), "h=" + host,
                  "u=" + user, "o=" + std::to_string(port)});
  if (options.password_argument) command.push_back("p=" + password);
  PostrakeRun run;
  run.result = test_support::RunProgram(command, run_options);
  EXPECT_FALSE(run.result.timed_out);

  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp)) {
    left.push_back(entry.path().lexically_relative(tmp).string());
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << "left in TMPDIR";
  // The document is written under a temporary name ("." + its name + "." + six characters)
  // in its own folder until it is complete.
  std::error_code error;
  const std::string hidden_prefix = "." + document.filename().string() + ".";
  for (const auto& entry : std::filesystem::directory_iterator(document.parent_path(), error)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(hidden_prefix))
        << "temporary document left: " << entry.path();
  }
  for (const std::string& form : PasswordForms(user, password, host, port)) {
    if (form.empty()) continue;
    EXPECT_EQ(run.result.standard_output.find(form), std::string::npos) << form;
    EXPECT_EQ(run.result.standard_error.find(form), std::string::npos) << form;
  }

  // A run that ends with an error, or whose save failed, saves nothing, and whatever the file
  // holds is not ours.
  run.saved = (run.result.exit_code == 0 || run.result.exit_code == 2) &&
              run.result.standard_output.find("xml-file could not be saved") == std::string::npos &&
              std::filesystem::is_regular_file(document, error);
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
