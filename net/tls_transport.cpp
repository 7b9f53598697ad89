#include "net/tls_transport.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <utility>

#include "net/net_errors.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

bool IsIpLiteral(const std::string& host) {
  unsigned char address[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The oldest queued OpenSSL error's reason ("wrong version number"), or empty. Empties the
// queue, which is per thread and must be clear before the next SSL call is judged.
std::string TakeOpenSslReason() {
  std::string reason;
  unsigned long code = 0;
  while ((code = ERR_get_error()) != 0) {
    if (!reason.empty()) continue;
    const char* text = ERR_reason_error_string(code);
    if (text != nullptr) {
      reason = text;
    } else {
      char buffer[256];
      ERR_error_string_n(code, buffer, sizeof buffer);
      reason = buffer;
    }
  }
  return reason;
}

std::string Describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

bool IsTimeout(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// One method table for every session; OpenSSL keeps a pointer to it in each BIO.
struct BioMethodDeleter {
  void operator()(BIO_METHOD* method) const { BIO_meth_free(method); }
};

}  // namespace

void TlsTransport::SslDeleter::operator()(ssl_st* ssl) const { SSL_free(ssl); }
void TlsTransport::ContextDeleter::operator()(ssl_ctx_st* context) const { SSL_CTX_free(context); }

TlsTransport::TlsTransport(std::unique_ptr<Transport> inner, const std::string& host)
    : inner_(std::move(inner)), host_(host) {
  static const std::unique_ptr<BIO_METHOD, BioMethodDeleter> method = [] {
    std::unique_ptr<BIO_METHOD, BioMethodDeleter> m(
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vellumora transport"));
    if (m) {
      BIO_meth_set_read_ex(m.get(), &TlsTransport::BioRead);
      BIO_meth_set_write_ex(m.get(), &TlsTransport::BioWrite);
      BIO_meth_set_ctrl(m.get(), &TlsTransport::BioControl);
    }
    return m;
  }();

  ERR_clear_error();
  if (host_.empty()) throw TlsError("TLS needs the server's host name to verify its certificate");
  if (!method) throw TlsError("Cannot set up TLS: " + TakeOpenSslReason());

  context_.reset(SSL_CTX_new(TLS_client_method()));
  if (!context_) throw TlsError("Cannot set up TLS: " + TakeOpenSslReason());
  SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
  // A missing trust store is not an error here: verification then fails with a clear text.
  SSL_CTX_set_default_verify_paths(context_.get());
  SSL_CTX_set_options(context_.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Blocking reads restart after records that carry no data (session tickets).
  SSL_CTX_set_mode(context_.get(), SSL_MODE_AUTO_RETRY);

  ssl_.reset(SSL_new(context_.get()));
  if (!ssl_) throw TlsError("Cannot set up TLS: " + TakeOpenSslReason());

  BIO* bio = BIO_new(method.get());
  if (bio == nullptr) throw TlsError("Cannot set up TLS: " + TakeOpenSslReason());
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl_.get(), bio, bio);  // the session owns the BIO from here

  bool names_set = false;
  if (IsIpLiteral(host_)) {
    names_set = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host_.c_str()) == 1;
  } else {
    SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    names_set = SSL_set1_host(ssl_.get(), host_.c_str()) == 1 &&
                SSL_set_tlsext_host_name(ssl_.get(), host_.data()) == 1;
  }
  if (!names_set) {
    TakeOpenSslReason();
    throw TlsError("Cannot use '" + host_ + "' as the TLS server name");
  }

  const int rc = SSL_connect(ssl_.get());
  if (rc != 1) FailHandshake(rc);

  // SSL_VERIFY_PEER already ends the handshake on a refused chain; this guards against a
  // session that got through without any certificate to check.
  const long verify = SSL_get_verify_result(ssl_.get());
  if (verify != X509_V_OK || SSL_get0_peer_certificate(ssl_.get()) == nullptr) {
    broken_ = std::make_exception_ptr(TlsVerifyError(
        "Certificate verification failed for " + host_ + ": " +
            (verify != X509_V_OK ? X509_verify_cert_error_string(verify) : "no certificate"),
        verify));
    std::rethrow_exception(broken_);
  }
}

TlsTransport::~TlsTransport() {
  if (ssl_ && !broken_ && SSL_is_init_finished(ssl_.get()) &&
      (SSL_get_shutdown(ssl_.get()) & SSL_SENT_SHUTDOWN) == 0) {
    ERR_clear_error();
    SSL_shutdown(ssl_.get());  // one alert, sent without waiting for the peer's answer
    ERR_clear_error();
  }
}

std::string TlsTransport::Version() const { return SSL_get_version(ssl_.get()); }

std::size_t TlsTransport::Receive(char* buffer, std::size_t max) {
  if (broken_) std::rethrow_exception(broken_);
  for (;;) {
    if (closed_ && SSL_pending(ssl_.get()) == 0) return 0;
    ERR_clear_error();
    std::size_t n = 0;
    const int rc = SSL_read_ex(ssl_.get(), buffer, max, &n);
    if (rc == 1) return n;
    bool closed = false;
    Check(rc, "Cannot receive over TLS from ", &closed);
    if (closed) return 0;
  }
}

void TlsTransport::Send(std::string_view bytes) {
  if (broken_) std::rethrow_exception(broken_);
  while (!bytes.empty()) {
    ERR_clear_error();
    std::size_t n = 0;
    const int rc = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &n);
    if (rc == 1) {
      bytes.remove_prefix(n);
      continue;
    }
    bool closed = false;
    Check(rc, "Cannot send over TLS to ", &closed);
    // A write that finds the session closed has nowhere to go.
    if (closed) Fail(std::make_exception_ptr(SocketError(EPIPE, "Cannot send over TLS")));
  }
}

bool TlsTransport::WaitReadable(int milliseconds) {
  if (broken_ || closed_ || SSL_pending(ssl_.get()) > 0) return true;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  int wait = milliseconds;
  for (;;) {
    if (!inner_->WaitReadable(wait)) return false;
    if (Pump()) return true;
    if (milliseconds >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      wait = static_cast<int>(left);
    }
  }
}

bool TlsTransport::PeerClosed() {
  if (broken_) return true;
  if (SSL_pending(ssl_.get()) > 0) return false;
  if (!closed_ && inner_->WaitReadable(0)) Pump();
  if (broken_) return true;
  if (SSL_pending(ssl_.get()) > 0) return false;
  return closed_;
}

bool TlsTransport::Pump() {
  nonblocking_ = true;
  ERR_clear_error();
  char byte = 0;
  std::size_t n = 0;
  const int rc = SSL_peek_ex(ssl_.get(), &byte, 1, &n);
  bool ready = rc == 1;
  if (!ready) {
    bool closed = false;
    try {
      Check(rc, "Cannot receive over TLS from ", &closed);
      ready = closed;
    } catch (...) {
      ready = true;  // broken_ holds the failure for the next Receive
    }
  }
  nonblocking_ = false;
  return ready;
}

void TlsTransport::Check(int rc, const char* doing, bool* closed) {
  const int error = SSL_get_error(ssl_.get(), rc);
  switch (error) {
    case SSL_ERROR_ZERO_RETURN:
      TakeOpenSslReason();
      closed_ = true;
      *closed = true;
      return;
    case SSL_ERROR_WANT_READ:
      if (nonblocking_) {
        TakeOpenSslReason();
        return;
      }
      break;
    default:
      break;
  }
  if (bio_error_) {
    TakeOpenSslReason();
    Fail(std::exchange(bio_error_, nullptr));
  }
  std::string reason = TakeOpenSslReason();
  if (reason.empty()) reason = "error " + std::to_string(error);
  Fail(std::make_exception_ptr(TlsError(doing + host_ + ": " + reason)));
}

void TlsTransport::Fail(std::exception_ptr error) {
  broken_ = std::move(error);
  std::rethrow_exception(broken_);
}

void TlsTransport::FailHandshake(int rc) {
  const int error = SSL_get_error(ssl_.get(), rc);
  const long verify = SSL_get_verify_result(ssl_.get());
  std::string reason = TakeOpenSslReason();
  if (verify != X509_V_OK) {
    Fail(std::make_exception_ptr(TlsVerifyError("Certificate verification failed for " + host_ +
                                                    ": " + X509_verify_cert_error_string(verify),
                                                verify)));
  }
  if (bio_error_ && IsTimeout(bio_error_)) {
    // A silent server is reported as such, whatever stage the handshake had reached.
    Fail(std::exchange(bio_error_, nullptr));
  }
  if (bio_error_) {
    reason = Describe(std::exchange(bio_error_, nullptr));
  } else if (error == SSL_ERROR_ZERO_RETURN || inner_eof_) {
    reason = "the server closed the connection";
  } else if (reason.empty()) {
    reason = "error " + std::to_string(error);
  }
  Fail(std::make_exception_ptr(TlsError("TLS handshake with " + host_ + " failed: " + reason)));
}

int TlsTransport::BioRead(bio_st* bio, char* data, std::size_t size, std::size_t* done) {
  auto* self = static_cast<TlsTransport*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *done = 0;
  if (self->inner_eof_) return 0;
  try {
    if (self->nonblocking_ && !self->inner_->WaitReadable(0)) {
      BIO_set_retry_read(bio);
      return 0;
    }
    const std::size_t n = self->inner_->Receive(data, size);
    if (n == 0) {
      self->inner_eof_ = true;
      return 0;
    }
    *done = n;
    return 1;
  } catch (...) {
    self->bio_error_ = std::current_exception();
    return 0;
  }
}

int TlsTransport::BioWrite(bio_st* bio, const char* data, std::size_t size, std::size_t* done) {
  auto* self = static_cast<TlsTransport*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *done = 0;
  try {
    self->inner_->Send(std::string_view(data, size));
    *done = size;
    return 1;
  } catch (...) {
    self->bio_error_ = std::current_exception();
    return 0;
  }
}

long TlsTransport::BioControl(bio_st* bio, int command, long /*number*/, void* /*pointer*/) {
  auto* self = static_cast<TlsTransport*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;  // Send writes everything before it returns
    case BIO_CTRL_EOF:
      return self != nullptr && self->inner_eof_ ? 1 : 0;
    default:
      return 0;
  }
}

void StartTls(TcpConnection& connection) { StartTls(connection, connection.Host()); }

void StartTls(TcpConnection& connection, const std::string& host) {
  connection.WrapTransport([&host](std::unique_ptr<Transport> plain) {
    return std::make_unique<TlsTransport>(std::move(plain), host);
  });
}

}  // namespace net
