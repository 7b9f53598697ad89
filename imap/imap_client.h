#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "imap/imap_line_record.h"
#include "imap/imap_protocol_state.h"
#include "imap/imap_reply.h"
#include "imap/mailbox_status.h"
#include "imap/modified_utf7.h"
#include "imap/sasl.h"
#include "message/message.h"
#include "message/message_collection.h"
#include "net/tcp_connection.h"

namespace imap {

enum ImapAuthType : std::uint8_t { atUserPass = 0, atSASL = 1 };

enum TlsUsage : std::uint8_t {
  utNoTLSSupport = 0,
  utUseImplicitTLS = 1,
  utUseRequireTLS = 2,
  utUseExplicitTLS = 3,
};

// What a successful selection fetches on its own into the mailbox's RetrievedMessages.
enum RetrieveOnSelectMode : std::uint8_t { rsDisabled = 0, rsHeaders = 1, rsMessages = 2 };

// The status of the selected mailbox (see MailboxStatus) plus the messages that
// RetrieveOnSelect fetched. Owned by the client.
class MailBox : public MailboxStatus {
 public:
  MailBox() = default;
  MailBox(const MailBox&) = delete;
  MailBox& operator=(const MailBox&) = delete;

  message::MessageCollection& RetrievedMessages() { return retrieved_messages_; }
  const message::MessageCollection& RetrievedMessages() const { return retrieved_messages_; }

  // Puts every status field back to its initial value and empties RetrievedMessages.
  void Reset();

 private:
  message::MessageCollection retrieved_messages_;
};

// What FetchRange asks the server for of each message. Both are read-only: BODY.PEEK leaves
// \Seen as it is, where RFC822 or BODY[] without .PEEK would set it.
enum FetchScope : std::uint8_t {
  fsHeader = 0,   // "FETCH n (BODY.PEEK[HEADER] FLAGS)": the header block and the flags
  fsMessage = 1,  // "FETCH n (BODY.PEEK[] FLAGS)": the whole message and the flags
};

// How many FETCH commands FetchRange keeps unanswered by default. Measured against Dovecot
// over a link with a 20 ms round trip (bench/export_bench.sh): a message header takes one
// round trip per window, so 32 in flight still leave the header pass waiting, 64 and 128
// take the export close to what the transfer itself costs, and more gains little. 128
// commands are about 5 KB, which any socket buffer holds while the server answers.
inline constexpr int kDefaultFetchWindow = 128;

class ImapClient;
using AlertEvent = std::function<void(ImapClient& sender, const std::string& alert_msg)>;
// Reports each message FetchAllMessages / FetchAllHeaders has fetched: its number, the number
// of messages in the mailbox, and the load error it kept (empty when it was read whole).
using MessageFetchedEvent =
    std::function<void(std::int32_t number, std::int32_t total, const std::string& load_error)>;
// Called by FetchRange with each answer in turn: the message number and whether its fetch
// succeeded. Returning false stops the range (see FetchRange).
using FetchAnswerEvent = std::function<bool(std::int32_t number, bool fetched)>;

// An IMAP4rev1 client over one TCP connection: connect and log in, select a mailbox, fetch
// whole messages into the message model. One command is in flight at a time, except in the
// fetches of a range of messages, which keep a bounded window of FETCH commands in flight and
// read their answers in order. The client is used from one thread.
//
// A "NO" or "BAD" from the server is a false result or an unchanged state, never an
// exception. Malformed replies, an unexpected BYE, a wrong state and connection failures are
// exceptions of the net::MailError family.
//
// Reads from the server wait as long as the time limit allows (SetTimeout; none by default).
class ImapClient {
 public:
  ImapClient();
  ImapClient(const ImapClient&) = delete;
  ImapClient& operator=(const ImapClient&) = delete;
  // Logs out and closes when still connected; raises nothing.
  virtual ~ImapClient();

  // --- Configuration -------------------------------------------------------------------
  const std::string& Host() const { return host_; }
  void SetHost(std::string host) { host_ = std::move(host); }
  int Port() const { return port_; }  // default 143
  void SetPort(int port) { port_ = port; }
  const std::string& Username() const { return username_; }
  void SetUsername(std::string username) { username_ = std::move(username); }
  // The password, or with smXOAuth2 and smOAuthBearer the OAuth 2.0 access token. Sent in the
  // log-in only; never logged or put into an error text.
  const base::Secret& Password() const { return password_; }
  void SetPassword(base::Secret password) { password_ = std::move(password); }
  // atUserPass (the default): LOGIN, or AUTHENTICATE PLAIN when the server announces
  // LOGINDISABLED and offers AUTH=PLAIN. atSASL: AUTHENTICATE with the first of
  // SASLMechanisms that the server offers (AUTH=<name> in its capabilities).
  ImapAuthType AuthType() const { return auth_type_; }
  void SetAuthType(ImapAuthType type) { auth_type_ = type; }
  const std::vector<SaslMechanism>& SASLMechanisms() const { return sasl_mechanisms_; }
  void SetSASLMechanisms(std::vector<SaslMechanism> mechanisms) {
    sasl_mechanisms_ = std::move(mechanisms);
  }
  // utNoTLSSupport (the default): plain text. utUseImplicitTLS: TLS from the first byte
  // (port 993). utUseExplicitTLS: STARTTLS before LOGIN when the server offers it, plain text
  // when it does not. utUseRequireTLS: STARTTLS before LOGIN, and a server that does not
  // offer it is an error. The server's certificate must lead to a root of the system's trust
  // store and be made out for Host (see net::TlsTransport); any failure of the upgrade is an
  // exception and closes the connection, never a fall-back to plain text.
  TlsUsage UseTLS() const { return use_tls_; }
  void SetUseTLS(TlsUsage usage) { use_tls_ = usage; }
  RetrieveOnSelectMode RetrieveOnSelect() const { return retrieve_on_select_; }
  void SetRetrieveOnSelect(RetrieveOnSelectMode mode) { retrieve_on_select_ = mode; }
  char MailBoxSeparator() const { return mailbox_separator_; }
  void SetMailBoxSeparator(char separator) { mailbox_separator_ = separator; }
  // How long a command waits for stale input before it is sent (default 10 ms).
  int MilliSecsToWaitToClearBuffer() const { return ms_to_wait_to_clear_buffer_; }
  void SetMilliSecsToWaitToClearBuffer(int ms) { ms_to_wait_to_clear_buffer_ = ms; }
  // The time limit of connecting and of each wait for the server to send or take bytes (see
  // net::TcpConnection::SetTimeout); net::kNoTimeout, the default, for none. When it runs out
  // the call raises net::TimeoutError and the connection is closed.
  std::chrono::milliseconds Timeout() const { return connection_.Timeout(); }
  void SetTimeout(std::chrono::milliseconds limit) { connection_.SetTimeout(limit); }
  // Called with the text of each "[ALERT]" the server sends while a mailbox is selected.
  void SetOnAlert(AlertEvent handler) { on_alert_ = std::move(handler); }
  // The most FETCH commands that FetchRange, FetchAllMessages and FetchAllHeaders leave
  // unanswered at a time (default kDefaultFetchWindow); 1 waits for each answer before the
  // next command goes out. Values below 1 are taken as 1.
  int FetchWindow() const { return fetch_window_; }
  void SetFetchWindow(int window) { fetch_window_ = window < 1 ? 1 : window; }
  // Called after every successful fetch of FetchAllMessages and FetchAllHeaders.
  void SetOnMessageFetched(MessageFetchedEvent handler) {
    on_message_fetched_ = std::move(handler);
  }

  // --- State -----------------------------------------------------------------------------
  ImapProtocolState ProtocolState() const { return protocol_state_; }
  // Display name of ProtocolState(); empty for psDroppedByServer.
  std::string_view ProtocolStateName() const;
  std::int32_t TagCounter() const { return tag_counter_; }
  // The greeting's text after its status word (response code included); empty before.
  const std::string& GreetingBanner() const { return greeting_banner_; }
  // Result of the last capability request, and the capability words it listed.
  bool CapabilitiesKnown() const { return capabilities_known_; }
  const std::vector<std::string>& CapabilityList() const { return capability_list_; }
  // The reply of the last command; overwritten by every command.
  const ImapReply& LastReply() const { return last_reply_; }
  // Why the last SignIn left the client unauthenticated; empty after a log-in. The server's
  // own words of its refusal of LOGIN or AUTHENTICATE ("the server answered NO" when it gave
  // none), followed for a token mechanism by the error report it sent during the exchange in
  // parentheses; or a fixed text when no log-in could be sent. Kept apart from LastReply, which
  // the capability request after the refusal overwrites.
  const std::string& SignInRefusal() const { return sign_in_refusal_; }
  // The selected mailbox; filled by OpenMailbox.
  MailBox& Mailbox() { return mailbox_; }
  const MailBox& Mailbox() const { return mailbox_; }
  // The parse of the last FETCH data line.
  const ImapLineRecord& LineRecord() const { return line_record_; }
  // Why loading the last fetched message failed; empty when it did not (see FetchMessage).
  const std::string& LastLoadError() const { return last_load_error_; }
  // True while the connection is open or unread input is buffered.
  bool Connected();

  // --- Commands and replies ----------------------------------------------------------------
  // Adds 1 to TagCounter and returns the tag for it ("C1", "C2", ...).
  std::string NextTag();
  // The tag for the current TagCounter, unchanged.
  std::string CurrentTag() const;
  // Writes `line` and CR LF.
  void WriteCommandLine(std::string_view line);
  // The next line that is not blank, trimmed.
  std::string ReadServerLine();
  // Discards stale input, writes "tag command" and collects the reply up to the completion.
  // Returns the status word. A connection reset while writing sets psDroppedByServer and
  // raises the net::SocketError; other write errors show up when the reply is read.
  std::string SendTaggedCommand(const std::string& tag, std::string_view command,
                                ExpectedWords expected);
  // Reads reply lines until the line that begins with `tag`, a line whose first word is a
  // status word, or (with `stop_on_match`) the first untagged line whose keyword is
  // expected. Fills LastReply and returns its Code. An untagged BYE that `expected` does not
  // list sets psDroppedByServer and raises DisconnectedProbablyIdledOutError.
  std::string CollectReply(const std::string& tag, ExpectedWords expected, bool stop_on_match);
  // Raises ConnectionStateError unless ProtocolState is one of `allowed`.
  void RequireState(std::initializer_list<ImapProtocolState> allowed) const;
  void RequireState(ImapProtocolState allowed) const;
  // Raises InvalidNumberError for a number below 1.
  static void RequirePositiveNumber(std::int32_t number);

  // --- Connection and log-in ---------------------------------------------------------------
  // Connects to Host:Port unless connected, reads the greeting and, with `auto_sign_in`,
  // logs in. Returns true; failures are exceptions. The outcome of the log-in is
  // ProtocolState (psAuthenticated or psNonAuthenticated).
  bool Establish(bool auto_sign_in);
  // Logs in after an "OK" greeting (see AuthType; then CAPABILITY), takes a "PREAUTH" greeting
  // as logged in, and requests the capabilities once more in every case. A refused log-in
  // leaves psNonAuthenticated and says why in SignInRefusal; a user name or password holding
  // CR or LF is never sent in LOGIN. On an exception, Quit runs and its own exception, if any,
  // replaces the first; a net::TimeoutError, after which the connection is closed, passes on as
  // it is. With utUseRequireTLS or utUseExplicitTLS the STARTTLS step (see
  // StartTls) comes first; when it fails, the connection is closed without LOGOUT and its
  // exception passes on as it is.
  //
  // The log-in goes by the capabilities in force at that point, as far as they are known: those
  // the STARTTLS step asked for after the upgrade (those of the plain-text session no longer
  // count), else those of its probe, else those of the greeting's CAPABILITY response code.
  // LOGIN is never sent to a server that announces LOGINDISABLED: AUTHENTICATE PLAIN takes its
  // place when AUTH=PLAIN is offered, else nothing is sent and the log-in counts as refused.
  // With atSASL the capabilities are asked for first when none are known. AUTHENTICATE sends the
  // initial response with the command when the server offers SASL-IR, else in answer to the
  // server's first continuation request (see SaslExchange for the answers to later ones).
  virtual void SignIn();
  // Sends CAPABILITY and fills `list` (or CapabilityList) from the untagged answer, without
  // the word "CAPABILITY". Returns (and stores in CapabilitiesKnown) whether it succeeded.
  bool RefreshCapabilities(std::vector<std::string>& list);
  bool RefreshCapabilities() { return RefreshCapabilities(capability_list_); }
  // Reads the greeting and returns its status word.
  std::string ReadGreeting();
  // Sends LOGOUT (its untagged BYE expected), closes, psNonAuthenticated, empties the
  // capability list. Not connected: raises ClosedSocketError when `raise_if_closed`. When the
  // LOGOUT exchange fails its error passes on and the connection is left as it is.
  void LogOutAndClose(bool notify_peer, bool raise_if_closed);
  // LogOutAndClose(false, true): raises ClosedSocketError "Disconnected." when not connected.
  void Quit();

  // --- Mailbox selection ---------------------------------------------------------------------
  // Asks STATUS (UNSEEN) and then SELECT for `name` (modified UTF-7, quoted). True when the
  // server selected it: Mailbox holds its status with MailboxName = `name` and UnseenCount
  // from STATUS (0 when refused), state psSelected. False on refusal: psAuthenticated,
  // Mailbox unchanged. Requires psAuthenticated or psSelected; in any other state the state
  // becomes psAuthenticated and ConnectionStateError is raised.
  bool OpenMailbox(std::string_view name);
  // The modified UTF-7 form of `name`.
  std::string EncodeMailboxName(std::string_view name) const;
  // Passes `text` to OnAlert when one is set.
  void NotifyAlert(const std::string& text);

  // --- Message fetch -----------------------------------------------------------------------
  // Fetches message `number` of the selected mailbox with its flags into `msg`. The literal
  // goes straight into a private temporary file that is loaded and deleted again. True when
  // the server answered "OK": msg then holds the message, its UID and Flags. False on "NO" or
  // "BAD" (msg untouched) or an answer that is not a FETCH line. When loading the fetched
  // bytes fails with a net::MailError, the rest of the answer is still read, msg keeps what
  // was loaded before the failure plus UID and Flags, the result is true and the error's
  // text is in LastLoadError. Connection and protocol errors raise.
  bool FetchMessage(std::int32_t number, message::Message& msg);
  // FetchMessage with options: `by_uid` sends UID FETCH, `peek` asks for BODY.PEEK[] (the
  // server leaves \Seen alone), `no_decode` loads the body without MIME or transfer decoding.
  bool FetchMessageData(std::int32_t number, bool by_uid, bool peek, bool no_decode,
                        message::Message& msg);
  // Fetches messages 1..Mailbox().MessageCount as FetchMessage does, each into a new item of
  // `collection`, with the commands pipelined as in FetchRange. Stops at the first fetch that
  // returns false (its item stays; the answers to the commands already sent after it are
  // read and dropped) and returns false; null: false, nothing sent.
  bool FetchAllMessages(message::MessageCollection* collection);
  // Fetches the header of message `number` ("RFC822.HEADER"; an answer named "BODY[HEADER]"
  // is taken as well) into msg's Headers and applies them. msg is not cleared first; UID and
  // Flags are not set.
  bool FetchMessageHeader(std::int32_t number, message::Message& msg);
  // FetchAllMessages with FetchMessageHeader.
  bool FetchAllHeaders(message::MessageCollection* collection);

  // Fetches messages `first`..`last` of the selected mailbox read-only (see FetchScope) into
  // `msg`, without waiting for each answer before the next command: up to FetchWindow()
  // commands are unanswered at a time. The commands, their order and their tags are those
  // of one fetch after the other, and the answers are handed on in that order. Commands go
  // out only between responses and are a few dozen bytes each, so the server never waits for
  // us to read while we wait for it to read.
  //
  // Servers may run the fetches in flight side by side and send the data of later ones
  // before the completion of an earlier one, so each literal is put aside as it arrives (in
  // memory up to 1 MiB, and 8 MiB for all fetches in flight; beyond that in a private
  // temporary file) and is loaded once its completion has come. Each answer then comes out as
  // FetchMessageData reads one (msg cleared, then loaded; UID and Flags; LastLoadError; unsolicited
  // FETCH responses passed over); fsHeader loads the header block only, as the loader reads a
  // message's header. msg's NoDecode is left as the caller set it. `on_answer` gets the message
  // number and whether the fetch succeeded; msg is reused for the next answer once it returns. When
  // it returns false, no further command is sent, the answers to the commands already sent are read
  // and dropped, and the result is false. True when every message was answered and handed on;
  // nothing is sent when `last` is below `first`.
  //
  // InvalidNumberError (first below 1) and ConnectionStateError come before anything is
  // sent. Otherwise the exceptions are those of FetchMessageData (and of `on_answer`); the
  // answers to commands already sent are then left unread. A command that cannot be written
  // raises only after the answers already on their way were read, so a server that said BYE
  // and closed is reported as DisconnectedProbablyIdledOutError, as without pipelining.
  bool FetchRange(std::int32_t first, std::int32_t last, FetchScope scope, message::Message& msg,
                  const FetchAnswerEvent& on_answer);

 protected:
  // The connection below, for a subclass that lays TLS over it (net::TcpConnection's
  // WrapTransport).
  net::TcpConnection& Connection() { return connection_; }
  // Called right after connecting with UseTLS utUseImplicitTLS (`implicit` true): the TLS
  // handshake. Called before LOGIN with utUseRequireTLS or utUseExplicitTLS (`implicit`
  // false), after an "OK" greeting only (a PREAUTH session is past the point where an
  // upgrade is allowed): whether STARTTLS is offered comes from the greeting's CAPABILITY
  // response code when it has one, else from a CAPABILITY request; when offered, STARTTLS,
  // the handshake, and the capabilities asked for again, since those of the plain-text
  // session no longer count; what it learns is what the log-in goes by (see SignIn). Each
  // command takes the next tag (tags never repeat on a connection). Raises TlsNotOfferedError
  // (required but not offered), StartTlsRefusedError, net::TlsError or net::TlsVerifyError (the
  // handshake), net::UnexpectedInputError (the server sent more after accepting STARTTLS), or what
  // the exchange itself raises.
  virtual void StartTls(bool implicit);

 private:
  // The data items a fetch asks for.
  enum class FetchItems : std::uint8_t {
    kRfc822,        // "RFC822 FLAGS": the whole message; sets \Seen
    kBodyPeek,      // "BODY.PEEK[] FLAGS": the whole message, read-only
    kRfc822Header,  // "RFC822.HEADER": the header, kept as text in Headers
    kHeaderPeek,    // "BODY.PEEK[HEADER] FLAGS": the header block, loaded like a message's
  };
  struct FetchRequest {
    FetchItems items = FetchItems::kRfc822;
    bool by_uid = false;
    // The NoDecode the message is loaded with; none: the message's own.
    std::optional<bool> no_decode;
  };
  using FetchTarget = std::function<message::Message&(std::int32_t number)>;
  // One FETCH command from the moment it is written until its answer is handed on.
  struct PendingFetch;

  // "FETCH n (...)" or "UID FETCH n (...)", without the tag.
  static std::string FetchCommand(std::int32_t number, const FetchRequest& request);
  // Writes the fetches of `first`..`last`, up to FetchWindow() of them unanswered at a time,
  // and reads the responses as they come; each answer, once its tagged completion is there,
  // is read into target(number) and handed to `on_answer`, in the order of the commands. See
  // FetchRange for stopping and for the errors.
  bool FetchPipelined(std::int32_t first, std::int32_t last, const FetchRequest& request,
                      const FetchTarget& target, const FetchAnswerEvent& on_answer);
  // Reads one response while fetches are pending and files it with the fetch it belongs to.
  // Servers may run pipelined fetches side by side, so the data of later fetches can come
  // before the completion of an earlier one. An untagged FETCH that answers no pending fetch
  // (see FindAnsweredFetch), or any FETCH once `keep_data` is false, is read to its end and
  // passed over, as is any other untagged response; a tagged line completes the fetch with
  // its tag, a bare status line the oldest one still open. An untagged BYE raises
  // DisconnectedProbablyIdledOutError; a tagged line for no pending fetch raises
  // ImapReplyError.
  void ReadFetchResponse(std::deque<PendingFetch>& pending, const FetchRequest& request,
                         bool keep_data);
  // The pending fetch that the untagged FETCH `line` (parsed into `record`) answers: the first
  // without data and completion whose number (by UID: whose UID, unless the line names none
  // before its literal) is the line's, when the line carries a literal or the item asked for.
  // Null for an unsolicited one.
  static PendingFetch* FindAnsweredFetch(std::deque<PendingFetch>& pending,
                                         const FetchRequest& request, std::string_view line,
                                         const ImapLineRecord& record);
  // Reads the literal that `fetch`'s answer announces and the line after it. The literal is
  // held in memory when it is small and, with the `held_elsewhere` bytes the other pending
  // fetches hold, stays within a fixed budget (the header kept as text always is); otherwise
  // it goes into a private temporary file.
  void ReadFetchData(PendingFetch& fetch, const FetchRequest& request, std::size_t held_elsewhere);
  // Turns a fetch whose completion has come into `msg` and returns whether it succeeded, as
  // FetchMessageData does; LineRecord, LastReply and LastLoadError then describe it.
  bool FinishFetch(PendingFetch& fetch, const FetchRequest& request, message::Message& msg);
  // The fetch of one message, read into `msg`; FetchMessageData's result.
  bool FetchOne(std::int32_t number, const FetchRequest& request, message::Message& msg);
  bool FetchAll(message::MessageCollection* collection, bool headers_only);
  // Reads and drops the literal and the rest of an untagged FETCH that is not the answer.
  void SkipFetchResponse(const ImapLineRecord& record);
  // Reads and drops the literals that `line` (and each line after one) announces.
  void SkipLiterals(std::string line);

  // Reads and drops whatever the server sent since the last reply (a late untagged line), which
  // would otherwise be taken for part of the next command's answer.
  void DiscardStaleInput();
  // Writes `line` and CR LF, through a buffer that is wiped afterwards (the line may carry the
  // password). A connection reset sets psDroppedByServer and raises the net::SocketError; other
  // write errors show up when the reply is read.
  void WriteCommand(std::string_view line);
  // Drops stale input, then writes `tag`, a blank and `command`, which holds the password, with
  // the whole line in a wiped buffer.
  void WriteSecretCommand(const std::string& tag, const base::Secret& command);
  // SendTaggedCommand for a command that holds the password.
  std::string SendSecretCommand(const std::string& tag, const base::Secret& command);
  // The log-in step of SignIn after an "OK" greeting (see SignIn): true when the server
  // accepted it; otherwise SignInRefusal says why.
  bool LogIn();
  // AUTHENTICATE with `mechanism`, the initial response with the command when `sasl_ir`. True
  // on "OK"; otherwise SignInRefusal says why.
  bool Authenticate(SaslMechanism mechanism, bool sasl_ir);

  // Configuration.
  std::string host_;
  int port_ = 143;
  std::string username_;
  base::Secret password_;
  ImapAuthType auth_type_ = atUserPass;
  std::vector<SaslMechanism> sasl_mechanisms_;
  TlsUsage use_tls_ = utNoTLSSupport;
  RetrieveOnSelectMode retrieve_on_select_ = rsDisabled;
  char mailbox_separator_ = '/';
  int ms_to_wait_to_clear_buffer_ = 10;
  int fetch_window_ = kDefaultFetchWindow;
  AlertEvent on_alert_;
  MessageFetchedEvent on_message_fetched_;

  // Per connection.
  net::TcpConnection connection_;
  std::int32_t tag_counter_ = 0;
  bool command_sent_on_connection_ = false;
  ImapProtocolState protocol_state_ = psNonAuthenticated;
  std::string greeting_banner_;
  std::string sign_in_refusal_;
  // The capabilities the log-in goes by, when known (see SignIn).
  std::optional<std::vector<std::string>> login_capabilities_;
  bool capabilities_known_ = false;
  std::vector<std::string> capability_list_;
  MailBox mailbox_;

  // Per command.
  ImapReply last_reply_;
  ImapLineRecord line_record_;
  std::string last_load_error_;
  ModifiedUtf7 codec_;
};

}  // namespace imap
