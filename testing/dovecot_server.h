#pragma once

// A private Dovecot IMAP server for tests: its own configuration, users, mail and log in a
// fresh temporary folder (under TMPDIR when Dovecot's users can reach it, else under /tmp),
// listening on a free loopback port with plain-text LOGIN by default (see DovecotAuth for
// others). Each instance is independent, so tests may run in parallel.
//
// As root (how CI runs) Dovecot's own service users serve it (dovecot, dovenull) and the
// mail belongs to a dedicated unprivileged user, kMailUser, which is created when missing.
// As another user, everything runs as that user.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/maildir.h"

namespace test_support {

struct DovecotUser {
  std::string name;
  std::string password;
};

// TLS for a test Dovecot: its certificate and key (PEM files readable by Dovecot), and where
// its imaps listener (TLS from the first byte) listens. The plain listener then offers
// STARTTLS; plain-text log-in stays allowed there.
struct DovecotTls {
  std::string cert_file;
  std::string key_file;
  std::string address = "127.0.0.1";  // any 127.x.y.z address
  int port = 0;                       // 0: a free port
};

// How a test Dovecot lets clients log in.
struct DovecotAuth {
  // The SASL mechanisms it offers (Dovecot's names: "plain", "login", "xoauth2", ...); LOGIN is
  // offered in any case unless `plaintext_auth` is off.
  std::vector<std::string> mechanisms = {"plain", "login"};
  // Whether log-ins with a password are allowed in plain text. Off, the plain listener
  // announces LOGINDISABLED until the session is upgraded with STARTTLS, but only to clients
  // from another address than its own (see `address`).
  bool plaintext_auth = true;
  // The address of the plain listener (any 127.x.y.z). Dovecot takes a connection from the
  // address it listens on as secured and offers it every log-in, so the plain-text rules show
  // to a client on 127.0.0.1 only when Dovecot listens elsewhere.
  std::string address = "127.0.0.1";
  // When not empty, XOAUTH2 and OAUTHBEARER log-ins (add them to `mechanisms`) take OAuth 2.0
  // access tokens signed with this HS256 key (see OAuth2AccessToken), which Dovecot checks
  // itself, with no web service behind it; the token's "sub" claim names the user. Password
  // log-ins keep the users' passwords.
  std::string oauth2_key;
};

// What a test Dovecot offers beyond plain IMAP4rev1 and its usual extensions.
struct DovecotExtensions {
  // COMPRESS=DEFLATE, announced once the client has logged in (the zlib and imap_zlib
  // plugins).
  bool compress = false;
};

// An OAuth 2.0 access token as the test Dovecot takes it: a JSON web token for `user`, valid
// from a minute ago for an hour, signed with HS256 and `key`.
std::string OAuth2AccessToken(const std::string& key, const std::string& user);

class DovecotServer {
 public:
  // The system user that owns the mailboxes when the tests run as root.
  static constexpr const char* kMailUser = "vellumora-mail";

  // Why a Dovecot cannot be started here (the program is missing), or empty.
  static std::string UnavailableReason();

  // Writes the configuration and starts Dovecot; returns once its port accepts connections.
  // Throws std::runtime_error (with the end of Dovecot's log) when it does not come up.
  // With `tls`, Dovecot also speaks TLS (see DovecotTls); a fixed TLS port that is taken
  // makes the start fail. `auth` says how clients log in, `extensions` what else it offers.
  explicit DovecotServer(std::vector<DovecotUser> users = {{"alice", "secret"}},
                         std::optional<DovecotTls> tls = std::nullopt, DovecotAuth auth = {},
                         DovecotExtensions extensions = {});
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;
  // Stops Dovecot (by the PID in its master.pid) and removes the temporary folder. Dovecot
  // runs as a child of the test and is also stopped when the test process dies.
  ~DovecotServer();

  const std::string& Host() const { return host_; }  // DovecotAuth::address
  int Port() const { return port_; }
  // The imaps listener; TlsPort() is 0 without TLS.
  const std::string& TlsHost() const { return tls_host_; }
  int TlsPort() const { return tls_port_; }

  // The inbox of `user` (one of the users given), created on first use. Write the messages
  // before the client logs in.
  Maildir Inbox(const std::string& user);

  // The temporary folder that holds everything.
  const std::filesystem::path& Root() const { return root_; }
  // Dovecot's log so far.
  std::string Log() const;

 private:
  void WriteConfiguration();
  void Start();
  void Stop();

  std::vector<DovecotUser> users_;
  std::filesystem::path root_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
  std::optional<DovecotTls> tls_;
  DovecotAuth auth_;
  DovecotExtensions extensions_;
  std::string tls_host_;
  int tls_port_ = 0;
  pid_t master_pid_ = 0;
  uid_t mail_uid_ = 0;
  gid_t mail_gid_ = 0;
  std::string internal_user_;
  std::string login_user_;
  std::string internal_group_setting_;
};

}  // namespace test_support
