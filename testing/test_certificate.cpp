#include "testing/test_certificate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "testing/program_runner.h"

namespace test_support {

TestCertificate MakeTestCertificate(const std::filesystem::path& dir, const std::string& name,
                                    const std::string& alt_names) {
  TestCertificate made{(dir / (name + ".pem")).string(), (dir / (name + ".key")).string()};
  const ProgramResult result = RunProgram(
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
       "-nodes", "-days", "2", "-subj", "/CN=" + name, "-addext", "subjectAltName=" + alt_names,
       "-keyout", made.key_file, "-out", made.cert_file});
  if (result.exit_code != 0) {
    throw std::runtime_error("openssl req failed (status " + std::to_string(result.exit_code) +
                             ") making a certificate for " + alt_names);
  }
  ::chmod(made.cert_file.c_str(), 0644);
  ::chmod(made.key_file.c_str(), 0644);
  return made;
}

void TrustOnly(const TestCertificate& certificate, const std::filesystem::path& dir) {
  const std::filesystem::path empty = dir / "no-roots";
  std::filesystem::create_directories(empty);
  ::setenv("SSL_CERT_FILE", certificate.cert_file.c_str(), 1);
  ::setenv("SSL_CERT_DIR", empty.c_str(), 1);
}

}  // namespace test_support
