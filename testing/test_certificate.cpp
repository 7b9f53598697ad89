#include "testing/test_certificate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace test_support {
namespace {

// Runs a program found on PATH with its output discarded; returns its exit status or -1.
int RunQuietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TestCertificate MakeTestCertificate(const std::filesystem::path& dir, const std::string& name,
                                    const std::string& alt_names) {
  TestCertificate made{(dir / (name + ".pem")).string(), (dir / (name + ".key")).string()};
  const int status = RunQuietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                 "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                 "/CN=" + name, "-addext", "subjectAltName=" + alt_names, "-keyout",
                                 made.key_file, "-out", made.cert_file});
  if (status != 0) {
    throw std::runtime_error("openssl req failed (status " + std::to_string(status) +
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
