#pragma once

// A Dovecot for the postrake tests, in plain text or over TLS, so that the same tests can
// run both ways (see exporter/tls.cmake).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/dovecot_server.h"

namespace test_support {

enum class TlsMode {
  kPlain,     // no TLS on the server: postrake, allowed plain text (POSTRAKE_TLS=plain), asks,
              // finds no STARTTLS, and goes on in plain text
  kStartTls,  // the plain listener offers STARTTLS
  kImplicit,  // postrake connects to port 993, which speaks TLS from the first byte
};

// VELLUMORA_EXPORT_TLS: "starttls" or "implicit"; unset or anything else is kPlain.
TlsMode TlsModeFromEnvironment();

// Which certificate a TLS server shows.
enum class ServerCertificate {
  kTrusted,    // made out for the server's address, and trusted
  kUntrusted,  // made out for the server's address, but nothing trusts it
  kOtherName,  // trusted, but made out for another host name
};

// Starts a Dovecot with `users` for `mode`. For TLS, a certificate is written under `dir`
// and trusted for this process and the programs it starts (SSL_CERT_FILE); for kImplicit
// the imaps listener takes port 993 on a 127.x.y.z address of its own, because port 993 is
// what makes postrake use implicit TLS, and parallel tests must not share it. Null when
// port 993 cannot be had (the test does not run as root).
// `auth` says how clients log in.
std::unique_ptr<test_support::DovecotServer> StartExportDovecot(
    std::vector<test_support::DovecotUser> users, TlsMode mode, const std::filesystem::path& dir,
    ServerCertificate certificate = ServerCertificate::kTrusted, DovecotAuth auth = {});

// The environment postrake needs for `mode`: POSTRAKE_TLS=plain for kPlain, nothing else.
std::vector<std::string> ExportEnvironment(TlsMode mode);

// Where postrake connects to reach `server` in `mode`.
std::string ExportHost(const test_support::DovecotServer& server, TlsMode mode);
int ExportPort(const test_support::DovecotServer& server, TlsMode mode);

}  // namespace test_support
