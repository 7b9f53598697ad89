#include "imap/imap_client.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/ascii.h"
#include "imap/capabilities.h"
#include "imap/imap_errors.h"
#include "imap/imap_string.h"
#include "imap/text_util.h"
#include "imap/tls_errors.h"
#include "net/deflate_transport.h"
#include "net/net_errors.h"
#include "net/tls_transport.h"

namespace imap {
namespace {

constexpr std::array<std::string_view, 1> kCapabilityWords = {"CAPABILITY"};
constexpr std::array<std::string_view, 1> kLogoutWords = {"BYE"};
constexpr std::array<std::string_view, 1> kStatusWords = {"STATUS"};
constexpr std::array<std::string_view, 1> kSearchWords = {"SEARCH"};

bool IsExpected(ExpectedWords expected, std::string_view word) {
  return std::find(expected.begin(), expected.end(), word) != expected.end();
}

}  // namespace

void MailBox::Reset() {
  ResetStatus();
  retrieved_messages_.reset();
}

ImapClient::ImapClient() = default;

ImapClient::~ImapClient() {
  try {
    if (Connected()) LogOutAndClose(false, false);
  } catch (...) {
    // A client going away has nobody left to tell.
  }
}

bool ImapClient::Connected() { return connection_.Connected() || framer_.HasUnreadInput(); }

void ImapClient::CloseConnection() {
  connection_.Disconnect();
  framer_.Reset();
  unit_deadline_.reset();
}

std::string_view ImapClient::ProtocolStateName() const {
  return imap::ProtocolStateName(protocol_state_);
}

// --- Commands and replies ------------------------------------------------------------------

std::string ImapClient::NextTag() {
  if (tag_counter_ == std::numeric_limits<std::int32_t>::max()) {
    throw net::MailError("Integer overflow");
  }
  ++tag_counter_;
  return CurrentTag();
}

std::string ImapClient::CurrentTag() const { return FormatTag(tag_counter_); }

void ImapClient::WriteCommandLine(std::string_view line) {
  if (trace_ != nullptr) trace_->Sent(line);
  command_sent_on_connection_ = true;
  StartReply();
  connection_.WriteLine(line);
}

std::string ImapClient::ReadServerLine() {
  for (;;) {
    const std::string text = ReadResponseText();
    const std::string_view line = base::Trim(text);
    if (!line.empty()) return std::string(line);
  }
}

void ImapClient::StartReply(std::size_t budget) {
  reply_budget_ = budget;
  reply_budget_limit_ = budget;
}

std::string ImapClient::ReadResponseText() {
  std::string text;
  auto charge = [this](std::size_t bytes) {
    if (bytes > reply_budget_) {
      throw ImapReplyError(JoinText({"Unexpected: the reply to one command held more than ",
                                     std::to_string(reply_budget_limit_), " bytes"}));
    }
    reply_budget_ -= bytes;
  };
  for (;;) {
    const ResponseFramer::Piece piece = NextPiece();
    if (piece.kind == ResponseFramer::Kind::kLine) {
      charge(piece.bytes.size() + 2);
      if (piece.literal < 0) {
        text.append(piece.bytes);
        return text;
      }
      // The literal is shown as the quoted string it stands for.
      text.append(piece.bytes.substr(0, piece.bytes.rfind('{')));
      text.push_back('"');
    } else {
      charge(piece.bytes.size());
      for (const char c : piece.bytes) {
        if (c == '"' || c == '\\') text.push_back('\\');
        text.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
      }
      if (piece.literal_done) text.push_back('"');
    }
  }
}

ResponseFramer::Piece ImapClient::NextPiece() {
  for (;;) {
    ResponseFramer::Piece piece = framer_.Next();
    switch (piece.kind) {
      case ResponseFramer::Kind::kNeedMore:
        break;
      case ResponseFramer::Kind::kLine:
        unit_deadline_.reset();
        literal_unit_left_ = kLiteralUnit;
        if (trace_ != nullptr) TraceLine(piece);
        return piece;
      case ResponseFramer::Kind::kLiteralBytes:
        literal_unit_left_ -= static_cast<std::int64_t>(piece.bytes.size());
        if (piece.literal_done || literal_unit_left_ <= 0) {
          unit_deadline_.reset();
          literal_unit_left_ = kLiteralUnit;
        }
        if (trace_ != nullptr) TraceLiteral(piece);
        return piece;
    }
    // Once a line or a piece of literal has begun to arrive, the rest of it must be in within
    // the time limit, however the bytes trickle; before that only silence is limited.
    const bool unit_begun =
        framer_.PartialLineSize() > 0 || (framer_.InLiteral() && literal_unit_left_ < kLiteralUnit);
    if (!unit_begun) {
      unit_deadline_.reset();
    } else if (!unit_deadline_ && connection_.Timeout() != net::kNoTimeout) {
      unit_deadline_ = std::chrono::steady_clock::now() + connection_.Timeout();
    }
    connection_.SetDeadline(unit_deadline_);
    try {
      framer_.Feed(connection_.ReadAvailable());
    } catch (const net::TimeoutError&) {
      framer_.Reset();  // the connection is closed: nothing more of it will be read
      unit_deadline_.reset();
      throw;
    }
  }
}

void ImapClient::TraceLine(const ResponseFramer::Piece& piece) {
  trace_->Received(piece.bytes);
  traced_literal_size_ = piece.literal;
  traced_literal_line_.clear();
  traced_literal_line_done_ = false;
}

void ImapClient::TraceLiteral(const ResponseFramer::Piece& piece) {
  if (!traced_literal_line_done_) {
    std::string_view bytes = piece.bytes;
    const std::size_t room = ProtocolTrace::kLiteralFirstLine - traced_literal_line_.size();
    const std::size_t lf = bytes.find('\n');
    if (lf != std::string_view::npos || bytes.size() >= room) traced_literal_line_done_ = true;
    bytes = bytes.substr(0, std::min(lf, room));
    traced_literal_line_.append(bytes);
  }
  if (piece.literal_done) {
    std::string_view first_line = traced_literal_line_;
    if (!first_line.empty() && first_line.back() == '\r') first_line.remove_suffix(1);
    trace_->ReceivedLiteral(traced_literal_size_, first_line);
    traced_literal_line_.clear();
  }
}

void ImapClient::DiscardStaleInput() {
  // One response per wait: a stray blank line must not make us wait for a line the server
  // will never send. What is discarded is bounded like any reply.
  StartReply();
  while (framer_.HasUnreadInput() || connection_.Readable(ms_to_wait_to_clear_buffer_)) {
    ReadResponseText();
  }
}

void ImapClient::RequireNoPendingInput() {
  if (framer_.HasUnreadInput() || framer_.InResponse()) {
    CloseConnection();
    throw net::UnexpectedInputError();
  }
}

void ImapClient::Note(std::string_view what) {
  if (trace_ != nullptr) trace_->Note(what);
}

void ImapClient::WriteCommand(std::string_view line, std::optional<std::string_view> shown) {
  if (trace_ != nullptr) trace_->Sent(shown ? *shown : line);
  base::Secret bytes;
  bytes.Reserve(line.size() + 2);
  bytes.Append(line);
  bytes.Append("\r\n");
  command_sent_on_connection_ = true;
  StartReply();
  try {
    connection_.Write(bytes.Reveal());
  } catch (const net::SocketError& e) {
    if (e.IsConnectionReset()) {
      protocol_state_ = psDroppedByServer;
      throw;
    }
    // Any other failure shows up as a read failure while collecting the reply.
  }
}

std::string ImapClient::SendTaggedCommand(const std::string& tag, std::string_view command,
                                          ExpectedWords expected) {
  DiscardStaleInput();
  std::string line = tag;
  line += ' ';
  line += command;
  WriteCommand(line);
  return CollectReply(tag, expected, false);
}

void ImapClient::WriteSecretCommand(const std::string& tag, const base::Secret& command,
                                    std::string_view shown) {
  DiscardStaleInput();
  base::Secret line(tag);
  line.Append(" ");
  line.Append(command.Reveal());
  WriteCommand(line.Reveal(), JoinText({tag, " ", shown}));
}

std::string ImapClient::SendSecretCommand(const std::string& tag, const base::Secret& command,
                                          std::string_view shown) {
  WriteSecretCommand(tag, command, shown);
  return CollectReply(tag, {}, false);
}

std::string ImapClient::CollectReply(const std::string& tag, ExpectedWords expected,
                                     bool stop_on_match) {
  std::vector<std::string> lines;
  bool matched = false;
  std::string first_word;
  for (;;) {
    lines.push_back(ReadServerLine());
    const std::string& line = lines.back();

    if (base::StartsWithIgnoreCase(line, "* BYE") && !IsExpected(expected, "BYE")) {
      protocol_state_ = psDroppedByServer;
      throw DisconnectedProbablyIdledOutError();
    }
    if (stop_on_match) {
      std::string_view data = line;
      if (data.size() >= 2 && data[0] == '*' && data[1] == ' ') data.remove_prefix(2);
      if (StartsWithExpected(data, expected)) {
        matched = true;
        last_reply_.HoldMatchedLine(std::string(data));
      }
    }
    if (const std::size_t space = line.find(' '); space != std::string::npos) {
      first_word = base::Trim(std::string_view(line).substr(0, space));
    }
    if (IsTaggedWith(line, tag) || IsResponseCode(first_word) || matched) break;
  }
  if (!matched) {
    last_reply_.ParseReplyLines(lines);
    last_reply_.KeepExpectedLines(expected);
  }
  return last_reply_.Code();
}

void ImapClient::RequireState(std::initializer_list<ImapProtocolState> allowed) const {
  if (std::find(allowed.begin(), allowed.end(), protocol_state_) != allowed.end()) return;
  throw ConnectionStateError(ProtocolStateName());
}

void ImapClient::RequireState(ImapProtocolState allowed) const { RequireState({allowed}); }

void ImapClient::RequirePositiveNumber(std::int32_t number) {
  if (number < 1) throw InvalidNumberError();
}

// --- Connection and log-in -----------------------------------------------------------------

void ImapClient::StartTls(bool implicit) {
  if (implicit) {
    net::StartTls(connection_, host_);
    Note("TLS started; the server's certificate was accepted for " + host_);
    return;
  }
  bool offered = false;
  if (last_reply_.Code() == "OK") {
    if (login_capabilities_) {
      offered = HasCapability(*login_capabilities_, "STARTTLS");
    } else if (RefreshCapabilities()) {
      login_capabilities_ = capability_list_;
      offered = HasCapability(capability_list_, "STARTTLS");
    }
  }
  if (!offered) {
    if (use_tls_ == utUseRequireTLS) throw TlsNotOfferedError();
    return;
  }
  if (SendTaggedCommand(NextTag(), "STARTTLS", {}) != "OK") throw StartTlsRefusedError();
  // What the server said in plain text may have been written by anyone on the way.
  login_capabilities_.reset();
  RequireNoPendingInput();
  net::StartTls(connection_, host_);
  Note("TLS started; the server's certificate was accepted for " + host_);
  if (RefreshCapabilities()) login_capabilities_ = capability_list_;
}

bool ImapClient::Establish(bool auto_sign_in) {
  protocol_state_ = psNonAuthenticated;
  if (!Connected()) {
    CloseConnection();
    connection_.Connect(host_, port_);
    Note(JoinText({"connected to ", host_, " port ", std::to_string(port_)}));
    command_sent_on_connection_ = false;
    if (use_tls_ == utUseImplicitTLS) StartTls(true);
  }
  ReadGreeting();
  const auto& text = last_reply_.Text();
  greeting_banner_ = text.empty() ? std::string() : text.front();
  if (auto_sign_in) SignIn();
  return true;
}

std::string ImapClient::ReadGreeting() {
  StartReply();
  std::vector<std::string> lines;
  for (;;) {
    std::string line;
    while (line.empty()) line = ReadServerLine();
    lines.push_back(line);
    const auto [first, rest] = SplitFirstWord(lines.back());
    if (IsResponseCode(first)) break;
    if (rest.empty()) continue;
    const auto [second, remainder] = SplitFirstWord(rest);
    if (IsResponseCode(second)) break;
  }
  last_reply_.ParseReplyLines(lines);
  return last_reply_.Code();
}

void ImapClient::SignIn() {
  const std::string greeting = last_reply_.Code();
  const std::string greeting_refusal = RefusalText(last_reply_);
  sign_in_refusal_.clear();
  login_capabilities_ = ParseCapabilityCode(greeting_banner_);
  if (use_tls_ == utUseRequireTLS || use_tls_ == utUseExplicitTLS) {
    try {
      StartTls(false);
    } catch (...) {
      // After a failed upgrade nothing more may go out in plain text, not even the LOGOUT of
      // the usual clean-up; and the caller learns why the upgrade failed, not that the
      // connection is closed.
      CloseConnection();
      protocol_state_ = psNonAuthenticated;
      capability_list_.clear();
      throw;
    }
  }
  try {
    // Tags restart at C1 after the greeting, unless a command (a STARTTLS, a capability
    // probe) already went out on this connection: tags never repeat on one connection.
    if (greeting == "OK") {
      protocol_state_ = psNonAuthenticated;
      if (!command_sent_on_connection_) tag_counter_ = 0;
      if (LogIn()) {
        protocol_state_ = psAuthenticated;
        RefreshCapabilities();
      }
    } else if (greeting == "PREAUTH") {
      protocol_state_ = psAuthenticated;
      if (!command_sent_on_connection_) tag_counter_ = 0;
    } else {
      sign_in_refusal_ = greeting_refusal;
    }
    RefreshCapabilities();
  } catch (const net::TimeoutError&) {
    // The connection is closed already; logging out would only replace the report of the
    // silent server with "Disconnected.".
    protocol_state_ = psNonAuthenticated;
    capability_list_.clear();
    throw;
  } catch (...) {
    Quit();  // an error of its own replaces the first one
    throw;
  }
}

bool ImapClient::LogIn() {
  if (auth_type_ == atSASL) {
    if (!login_capabilities_ && RefreshCapabilities()) login_capabilities_ = capability_list_;
    const std::vector<std::string> none;
    const std::vector<std::string>& capabilities =
        login_capabilities_ ? *login_capabilities_ : none;
    std::string wanted;
    for (const SaslMechanism mechanism : sasl_mechanisms_) {
      const std::string capability = JoinText({"AUTH=", SaslMechanismName(mechanism)});
      if (HasCapability(capabilities, capability)) {
        return Authenticate(mechanism, HasCapability(capabilities, "SASL-IR"));
      }
      wanted += wanted.empty() ? capability : " or " + capability;
    }
    sign_in_refusal_ = wanted.empty()
                           ? "no SASL mechanism was chosen; no log-in was sent"
                           : "the server does not offer " + wanted + "; no log-in was sent";
    return false;
  }
  if (login_capabilities_ && HasCapability(*login_capabilities_, "LOGINDISABLED")) {
    if (HasCapability(*login_capabilities_, "AUTH=PLAIN")) {
      return Authenticate(smPlain, HasCapability(*login_capabilities_, "SASL-IR"));
    }
    sign_in_refusal_ =
        "the server disables LOGIN (LOGINDISABLED) and offers no AUTH=PLAIN; no log-in was sent";
    return false;
  }
  const std::optional<base::Secret> login = BuildLoginCommand(username_, password_.Reveal());
  if (!login) {
    sign_in_refusal_ = "the user name or the password holds a line break; no log-in was sent";
    return false;
  }
  const std::string shown = JoinText({"LOGIN ", QuoteString(username_), " <secret>"});
  if (SendSecretCommand(NextTag(), *login, shown) == "OK") return true;
  sign_in_refusal_ = RefusalText(last_reply_);
  return false;
}

bool ImapClient::Authenticate(SaslMechanism mechanism, bool sasl_ir) {
  std::optional<base::Secret> initial_response =
      SaslInitialResponse(mechanism, username_, password_.Reveal(), host_, port_);
  if (!initial_response) {
    sign_in_refusal_ = mechanism == smPlain
                           ? "the user name or the password holds a NUL byte; no log-in was sent"
                           : "the user name or the access token holds a control character; no "
                             "log-in was sent";
    return false;
  }
  SaslExchange exchange(mechanism, std::move(*initial_response), sasl_ir);
  const std::string tag = NextTag();
  WriteSecretCommand(
      tag, exchange.Command(),
      JoinText({"AUTHENTICATE ", SaslMechanismName(mechanism), sasl_ir ? " <secret>" : ""}));
  // The reply runs to the tagged completion; each continuation request on the way gets the
  // exchange's answer and is no part of the reply.
  std::vector<std::string> lines;
  for (;;) {
    std::string line = ReadServerLine();
    if (base::StartsWithIgnoreCase(line, "* BYE")) {
      protocol_state_ = psDroppedByServer;
      throw DisconnectedProbablyIdledOutError();
    }
    if (line == "+" || line.starts_with("+ ")) {
      WriteCommand(exchange.Respond(std::string_view(line).substr(1)).Reveal(), "<secret>");
      continue;
    }
    lines.push_back(std::move(line));
    const auto [first, rest] = SplitFirstWord(lines.back());
    if (IsTaggedWith(lines.back(), tag) || IsResponseCode(first)) break;
  }
  last_reply_.ParseReplyLines(lines);
  last_reply_.KeepExpectedLines({});
  if (last_reply_.Code() == "OK") return true;
  sign_in_refusal_ = RefusalText(last_reply_);
  if (!exchange.ServerError().empty()) sign_in_refusal_ += " (" + exchange.ServerError() + ")";
  return false;
}

bool ImapClient::RefreshCapabilities(std::vector<std::string>& list) {
  list.clear();
  const bool ok = SendTaggedCommand(NextTag(), "CAPABILITY", kCapabilityWords) == "OK";
  if (ok && !last_reply_.Text().empty()) {
    const std::string_view line = last_reply_.Text().front();
    std::size_t start = 0;
    for (;;) {
      const std::size_t space = line.find(' ', start);
      list.emplace_back(line.substr(start, space - start));
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
    list.erase(list.begin());  // the word CAPABILITY itself
  }
  capabilities_known_ = ok;
  return ok;
}

void ImapClient::LogOutAndClose(bool /*notify_peer*/, bool raise_if_closed) {
  if (Connected()) {
    SendTaggedCommand(NextTag(), "LOGOUT", kLogoutWords);
    CloseConnection();
    protocol_state_ = psNonAuthenticated;
    capability_list_.clear();
  } else if (raise_if_closed) {
    throw ClosedSocketError();
  }
}

void ImapClient::Quit() { LogOutAndClose(false, true); }

bool ImapClient::StartCompression() {
  if (!HasCapability(capability_list_, "COMPRESS=DEFLATE")) return false;
  if (SendTaggedCommand(NextTag(), "COMPRESS DEFLATE", {}) != "OK") return false;
  RequireNoPendingInput();
  net::StartCompression(connection_);
  Note("compression started");
  return true;
}

// --- Mailbox selection -----------------------------------------------------------------------

std::string ImapClient::EncodeMailboxName(std::string_view name) const {
  return imap::EncodeMailboxName(codec_, name);
}

void ImapClient::NotifyAlert(const std::string& text) {
  if (on_alert_) on_alert_(*this, text);
}

bool ImapClient::OpenMailbox(std::string_view name) {
  try {
    RequireState({psAuthenticated, psSelected});
  } catch (const ConnectionStateError&) {
    protocol_state_ = psAuthenticated;
    throw;
  }
  const std::string quoted_name = QuoteString(EncodeMailboxName(name));

  // SELECT reports the first unseen message, not how many there are; STATUS does.
  std::int32_t unseen = 0;
  if (SendTaggedCommand(NextTag(), "STATUS " + quoted_name + " (UNSEEN)", kStatusWords) == "OK") {
    unseen = ParseStatusUnseen(last_reply_.Text());
  }

  if (SendTaggedCommand(NextTag(), "SELECT " + quoted_name, kSelectExpectedWords) != "OK") {
    protocol_state_ = psAuthenticated;
    return false;
  }
  mailbox_.Reset();
  ParseSelectReply(mailbox_, last_reply_.Text(),
                   [this](const std::string& alert) { NotifyAlert(alert); });
  mailbox_.UnseenCount = unseen;
  mailbox_.MailboxName = name;
  protocol_state_ = psSelected;

  if (retrieve_on_select_ != rsDisabled && retrieve_on_select_step_ != nullptr) {
    retrieve_on_select_step_(*this);
  }
  return true;
}

// --- Search ----------------------------------------------------------------------------------

std::optional<std::vector<std::uint32_t>> ImapClient::SearchUids(std::string_view criteria) {
  RequireState(psSelected);
  const std::string tag = NextTag();
  DiscardStaleInput();
  WriteCommand(JoinText({tag, " UID SEARCH ", criteria}));
  // The answer is one line with a number per message: it may be long.
  StartReply(kSearchBudget);
  framer_.SetMaxLineLength(kSearchBudget);
  std::string code;
  try {
    code = CollectReply(tag, kSearchWords, false);
  } catch (...) {
    framer_.SetMaxLineLength(kDefaultMaxResponseLine);
    throw;
  }
  framer_.SetMaxLineLength(kDefaultMaxResponseLine);
  if (code != "OK") return std::nullopt;
  std::vector<std::uint32_t> uids;
  for (const std::string& line : last_reply_.Text()) {
    std::string_view rest = line;
    if (!SplitFirstWord(rest).first.starts_with("SEARCH")) continue;
    rest = SplitFirstWord(rest).second;
    while (!rest.empty()) {
      const auto [word, after] = SplitFirstWord(rest);
      // A number per message; anything else (a modification sequence in parentheses) is not.
      if (const std::optional<std::int64_t> uid = ParseLiteralSize(word);
          uid && *uid > 0 && *uid <= 4294967295) {
        uids.push_back(static_cast<std::uint32_t>(*uid));
      }
      rest = after;
    }
  }
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  return uids;
}

}  // namespace imap
