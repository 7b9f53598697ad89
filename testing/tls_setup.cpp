#include "testing/tls_setup.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>

#include "testing/test_certificate.h"

namespace test_support {
namespace {

using test_support::DovecotServer;
using test_support::DovecotTls;

constexpr int kImplicitTlsPort = 993;

std::string RandomLoopbackAddress() {
  std::random_device seed;
  std::uniform_int_distribution<int> byte(1, 254);
  return "127." + std::to_string(byte(seed)) + "." + std::to_string(byte(seed)) + "." +
         std::to_string(byte(seed));
}

}  // namespace

TlsMode TlsModeFromEnvironment() {
  const char* value = std::getenv("VELLUMORA_EXPORT_TLS");
  const std::string mode = value != nullptr ? value : "";
  if (mode == "starttls") return TlsMode::kStartTls;
  if (mode == "implicit") return TlsMode::kImplicit;
  return TlsMode::kPlain;
}

std::vector<std::string> ExportEnvironment(TlsMode mode) {
  if (mode == TlsMode::kPlain) return {"POSTRAKE_TLS=plain"};
  return {};
}

std::unique_ptr<DovecotServer> StartExportDovecot(std::vector<test_support::DovecotUser> users,
                                                  TlsMode mode, const std::filesystem::path& dir,
                                                  ServerCertificate certificate, DovecotAuth auth) {
  if (mode == TlsMode::kPlain) {
    return std::make_unique<DovecotServer>(std::move(users), std::nullopt, std::move(auth));
  }
  if (mode == TlsMode::kImplicit && ::geteuid() != 0) return nullptr;

  // Another test may hold port 993 on the address drawn; then draw again.
  std::string last_error;
  for (int attempt = 0; attempt < 3; ++attempt) {
    DovecotTls tls;
    if (mode == TlsMode::kImplicit) {
      tls.address = RandomLoopbackAddress();
      tls.port = kImplicitTlsPort;
    }
    const std::string name = "server" + std::to_string(attempt);
    // Made out for the address postrake connects to: the imaps listener's, or for STARTTLS the
    // plain one's.
    const std::string served = mode == TlsMode::kImplicit ? tls.address : auth.address;
    const auto made = test_support::MakeTestCertificate(
        dir, name,
        certificate == ServerCertificate::kOtherName ? "DNS:mail.invalid" : "IP:" + served);
    if (certificate == ServerCertificate::kUntrusted) {
      test_support::TrustOnly(
          test_support::MakeTestCertificate(dir, name + "-other", "IP:" + served), dir);
    } else {
      test_support::TrustOnly(made, dir);
    }
    tls.cert_file = made.cert_file;
    tls.key_file = made.key_file;
    try {
      return std::make_unique<DovecotServer>(users, tls, auth);
    } catch (const std::runtime_error& e) {
      last_error = e.what();
    }
  }
  throw std::runtime_error(last_error);
}

std::string ExportHost(const DovecotServer& server, TlsMode mode) {
  return mode == TlsMode::kImplicit ? server.TlsHost() : server.Host();
}

int ExportPort(const DovecotServer& server, TlsMode mode) {
  return mode == TlsMode::kImplicit ? server.TlsPort() : server.Port();
}

}  // namespace test_support
