#pragma once

// Errors of the STARTTLS step before log-in. After either one the connection is closed
// without another command, so nothing (least of all the password) goes out in plain text.

#include "net/mail_error.h"

namespace imap {

// TLS was required but the server does not offer STARTTLS (neither in its greeting's
// capabilities nor in its answer to CAPABILITY), or its greeting left nothing to upgrade
// before log-in (PREAUTH).
class TlsNotOfferedError : public net::MailError {
 public:
  TlsNotOfferedError() : net::MailError("The server does not offer STARTTLS.") {}
};

// The server offered STARTTLS but did not answer it with OK.
class StartTlsRefusedError : public net::MailError {
 public:
  StartTlsRefusedError() : net::MailError("The server refused STARTTLS.") {}
};

}  // namespace imap
