#pragma once

// A private Dovecot IMAP server for tests: its own configuration, users, mail and log in a
// fresh temporary folder (under TMPDIR when Dovecot's users can reach it, else under /tmp),
// listening on a free loopback port with plain-text LOGIN. Each instance is independent, so tests
// may run in parallel.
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

class DovecotServer {
 public:
  // The system user that owns the mailboxes when the tests run as root.
  static constexpr const char* kMailUser = "vellumora-mail";

  // Why a Dovecot cannot be started here (the program is missing), or empty.
  static std::string UnavailableReason();

  // Writes the configuration and starts Dovecot; returns once its port accepts connections.
  // Throws std::runtime_error (with the end of Dovecot's log) when it does not come up.
  // With `tls`, Dovecot also speaks TLS (see DovecotTls); a fixed TLS port that is taken
  // makes the start fail.
  explicit DovecotServer(std::vector<DovecotUser> users = {{"alice", "secret"}},
                         std::optional<DovecotTls> tls = std::nullopt);
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;
  // Stops Dovecot (by the PID in its master.pid) and removes the temporary folder. Dovecot
  // runs as a child of the test and is also stopped when the test process dies.
  ~DovecotServer();

  const std::string& Host() const { return host_; }  // "127.0.0.1"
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
