#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "net/mail_error.h"
#include "net/tcp_connection.h"

// OpenSSL's handle types, kept out of this header so that users of the connection do not
// need its include paths.
struct ssl_st;
struct ssl_ctx_st;
struct bio_st;

namespace net {

// The TLS layer failed: the handshake broke off, the peer sent something that is not TLS, a
// record could not be decrypted. The text names the host and carries OpenSSL's reason.
class TlsError : public MailError {
 public:
  explicit TlsError(const std::string& message) : MailError(message) {}
};

// The server's certificate was refused: its chain does not lead to a trusted root, it has
// expired, or it was not made out for the host that was asked for. VerifyResult() is
// OpenSSL's verification code (an X509_V_ERR_* value); the text holds its description.
class TlsVerifyError : public TlsError {
 public:
  TlsVerifyError(const std::string& message, long verify_result)
      : TlsError(message), verify_result_(verify_result) {}
  long VerifyResult() const { return verify_result_; }

 private:
  long verify_result_;
};

// A TLS client session laid over another transport (normally the plain socket).
//
// The constructor runs the whole handshake and returns only with a session whose certificate
// chain leads to a root of the system's trust store (OpenSSL's default locations, so
// SSL_CERT_FILE and SSL_CERT_DIR apply) and whose certificate is made out for `host`: a name
// is matched against the certificate's DNS names (and sent as SNI), a numeric IPv4 or IPv6
// address against its IP addresses (no SNI, which carries names only). TLS 1.2 is the oldest
// version accepted. On any failure it raises TlsVerifyError or TlsError and the inner
// transport, with its socket, is gone: nothing more can be sent on that connection, in
// particular nothing in plain text.
//
// Reads and writes go through the inner transport, so its time limit bounds every wait of
// the handshake and of the session (SetTimeout passes the limit on to it); a TimeoutError
// passes through unchanged and ends the session. A server that closes without the
// TLS close_notify is taken as an ordinary close: IMAP is self-delimiting (tagged replies,
// counted literals), so a cut-off conversation shows itself without the TLS signal, and
// servers commonly close that way after BYE.
//
// Writes never raise SIGPIPE: the bytes go out through the inner transport's Send.
//
// Not thread-safe: one thread uses a session.
class TlsTransport final : public Transport {
 public:
  TlsTransport(std::unique_ptr<Transport> inner, const std::string& host);
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;
  // Sends close_notify when the session is still sound; never throws.
  ~TlsTransport() override;

  // Decrypted bytes; 0 once the peer has closed. Throws TlsError when the session breaks, or
  // the inner transport's SocketError when the socket fails (a reset keeps its code, so
  // SocketError::IsConnectionReset still answers). After a failure every further call fails
  // the same way.
  std::size_t Receive(char* buffer, std::size_t max) override;
  void Send(std::string_view bytes) override;
  void SetTimeout(std::chrono::milliseconds limit) override { inner_->SetTimeout(limit); }

  // True at once while decrypted bytes wait in the session. Otherwise records are taken off
  // the socket as they arrive, until one carries data or closes the session: records that
  // carry neither (TLS 1.3 session tickets) do not count as readable input, since a read
  // would then wait for data that may never come.
  bool WaitReadable(int milliseconds) override;

  // Takes in whatever records are already on the socket, without waiting, and answers
  // whether the session is over with nothing decrypted left to read.
  bool PeerClosed() override;

  int Fd() const override { return inner_->Fd(); }

  // The protocol version agreed on, such as "TLSv1.3".
  std::string Version() const;

 private:
  struct SslDeleter {
    void operator()(ssl_st* ssl) const;
  };
  struct ContextDeleter {
    void operator()(ssl_ctx_st* context) const;
  };

  // The BIO callbacks: OpenSSL reads and writes through the inner transport with them.
  static int BioRead(bio_st* bio, char* data, std::size_t size, std::size_t* done);
  static int BioWrite(bio_st* bio, const char* data, std::size_t size, std::size_t* done);
  static long BioControl(bio_st* bio, int command, long number, void* pointer);

  // Handles an SSL call that returned `rc` (<= 0): throws for a failure, returns for the
  // outcomes that are not one (SSL_ERROR_WANT_READ in a non-blocking pump, and the peer's
  // close, reported through `closed`).
  void Check(int rc, const char* doing, bool* closed);
  [[noreturn]] void Fail(std::exception_ptr error);
  [[noreturn]] void FailHandshake(int rc);

  // Takes in the records that are on the socket now, without waiting; returns true when
  // that produced data, the peer's close or an error for Receive to report.
  bool Pump();

  std::unique_ptr<Transport> inner_;
  std::string host_;
  std::unique_ptr<ssl_ctx_st, ContextDeleter> context_;
  std::unique_ptr<ssl_st, SslDeleter> ssl_;  // after context_ and inner_: destroyed first

  bool nonblocking_ = false;      // the BIO answers "retry" instead of waiting
  bool inner_eof_ = false;        // the inner transport reported the peer's close
  bool closed_ = false;           // the session is over (close_notify or the socket's close)
  std::exception_ptr bio_error_;  // what the inner transport threw inside a BIO callback
  std::exception_ptr broken_;     // the failure that ended the session, raised again on use
};

// Upgrades an open connection to TLS for the host it was connected to (TcpConnection::Host):
// implicit TLS right after Connect, or after the server accepted STARTTLS. Raises as the
// TlsTransport constructor does and as TcpConnection::WrapTransport does (unread input left
// from before the handshake is refused); on any failure the connection is closed.
void StartTls(TcpConnection& connection);

// The same for an explicit host name to verify the certificate against.
void StartTls(TcpConnection& connection, const std::string& host);

}  // namespace net
