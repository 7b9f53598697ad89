#pragma once

// Self-signed certificates for TLS tests, made with the openssl program.

#include <filesystem>
#include <string>

namespace test_support {

struct TestCertificate {
  std::string cert_file;  // PEM certificate; also serves as the trust store that accepts it
  std::string key_file;   // PEM private key, unencrypted
};

// Writes `name`.pem and `name`.key into `dir`: a self-signed certificate whose subject
// alternative names are `alt_names` in openssl's notation ("DNS:localhost,IP:127.0.0.1").
// The files are readable by everyone, so that a server's unprivileged processes can load
// them. Throws std::runtime_error when openssl fails.
TestCertificate MakeTestCertificate(const std::filesystem::path& dir, const std::string& name,
                                    const std::string& alt_names);

// Trusts exactly `certificate` (and no system root) for TLS contexts made from now on in this
// process and in programs it starts: sets SSL_CERT_FILE to it and SSL_CERT_DIR to an empty
// folder inside `dir`.
void TrustOnly(const TestCertificate& certificate, const std::filesystem::path& dir);

}  // namespace test_support
