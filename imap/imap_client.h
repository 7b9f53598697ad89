#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "imap/fetch_pipeline.h"
#include "imap/imap_line_record.h"
#include "imap/imap_protocol_state.h"
#include "imap/imap_reply.h"
#include "imap/mailbox_status.h"
#include "imap/modified_utf7.h"
#include "imap/protocol_trace.h"
#include "imap/response_framer.h"
#include "imap/sasl.h"
#include "net/tcp_connection.h"

// The message model is needed only by the fetches into it (FetchMessage, FetchAllMessages,
// FetchMessageHeader, FetchAllHeaders, RetrieveOnSelect), which live in a library of their own
// (vellumora_imap_model): the client itself moves bytes.
namespace message {
class Message;
class MessageCollection;
}  // namespace message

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

  // The messages RetrieveOnSelect fetched; empty until then. (With the fetches into the message
  // model, vellumora_imap_model.)
  message::MessageCollection& RetrievedMessages();
  const message::MessageCollection& RetrievedMessages() const;

  // Puts every status field back to its initial value and empties RetrievedMessages.
  void Reset();

 private:
  // Made on first use, so that a client that never retrieves needs no message model.
  std::shared_ptr<message::MessageCollection> retrieved_messages_;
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
// Called by FetchRange with each answer in turn, in the order of the commands. The answer may be
// taken apart (its literal moved out). Returning false stops the range (see FetchRange).
using FetchAnswerEvent = std::function<bool(FetchAnswer& answer)>;

// An IMAP4rev1 client over one TCP connection: connect and log in, select a mailbox, fetch
// messages. One command is in flight at a time, except in the fetches of a range of messages,
// which keep a bounded window of FETCH commands in flight and read their answers in order. The
// client is used from one thread.
//
// Everything the server sends goes through one framer (ResponseFramer), which cuts it into
// responses, lines and literals; what one command may collect is bounded (see
// kUntaggedBudget), and so is every line.
//
// A "NO" or "BAD" from the server is a false result or an unchanged state, never an
// exception. Malformed replies, an unexpected BYE, a wrong state and connection failures are
// exceptions of the net::MailError family.
//
// Reads from the server wait as long as the time limit allows (SetTimeout; none by default).
// With a limit, it also bounds how long one reply line, and each 64 KiB of a literal, may take
// to arrive, so a server that trickles cannot hold the client for ever.
class ImapClient {
 public:
  // The most bytes of untagged responses one command collects (a greeting, CAPABILITY, LOGIN,
  // AUTHENTICATE, STATUS, SELECT): far more than any server sends for them. Past it the reply
  // is taken for an attack and ImapReplyError is raised.
  static constexpr std::size_t kUntaggedBudget = std::size_t{1} << 20;
  // The same for a SEARCH, whose answer is one line with a number per message, and the longest
  // line its reply may hold: room for about two million UIDs.
  static constexpr std::size_t kSearchBudget = std::size_t{16} << 20;
  // How many bytes of a literal must arrive within the time limit, at the least.
  static constexpr std::int64_t kLiteralUnit = 65536;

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
  // (With the fetches into the message model, vellumora_imap_model.)
  void SetRetrieveOnSelect(RetrieveOnSelectMode mode);
  char MailBoxSeparator() const { return mailbox_separator_; }
  void SetMailBoxSeparator(char separator) { mailbox_separator_ = separator; }
  // How long a command waits for stale input before it is sent (default 10 ms).
  int MilliSecsToWaitToClearBuffer() const { return ms_to_wait_to_clear_buffer_; }
  void SetMilliSecsToWaitToClearBuffer(int ms) { ms_to_wait_to_clear_buffer_ = ms; }
  // The time limit of connecting and of each wait for the server to send or take bytes (see
  // net::TcpConnection::SetTimeout), and of each reply line and each kLiteralUnit bytes of a
  // literal to arrive; net::kNoTimeout, the default, for none. When it runs out the call raises
  // net::TimeoutError and the connection is closed.
  std::chrono::milliseconds Timeout() const { return connection_.Timeout(); }
  void SetTimeout(std::chrono::milliseconds limit) { connection_.SetTimeout(limit); }
  // Called with the text of each "[ALERT]" the server sends while a mailbox is selected.
  void SetOnAlert(AlertEvent handler) { on_alert_ = std::move(handler); }
  // The most FETCH commands that FetchRange, FetchAllMessages and FetchAllHeaders leave
  // unanswered at a time (default kDefaultFetchWindow); 1 waits for each answer before the
  // next command goes out. Values below 1 are taken as 1.
  int FetchWindow() const { return fetch_window_; }
  void SetFetchWindow(int window) { fetch_window_ = window < 1 ? 1 : window; }
  // Where the conversation is shown line by line (see ProtocolTrace), or null (the default) for
  // nowhere. The trace must outlive the client or be unset first.
  void SetTrace(ProtocolTrace* trace) { trace_ = trace; }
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
  // The next response that is not blank, trimmed, as one line: a literal in it is shown as a
  // quoted string (control bytes as blanks), so that a mailbox name sent as a literal reads as
  // it would have as a quoted string. Counts against the budget of the command being read.
  std::string ReadServerLine();
  // Discards stale input, writes "tag command" and collects the reply up to the completion.
  // Returns the status word. A connection reset while writing sets psDroppedByServer and
  // raises the net::SocketError; other write errors show up when the reply is read.
  std::string SendTaggedCommand(const std::string& tag, std::string_view command,
                                ExpectedWords expected);
  // Reads reply lines until the line that begins with `tag`, a line whose first word is a
  // status word, or (with `stop_on_match`) the first untagged line whose keyword is
  // expected. Fills LastReply and returns its Code. An untagged BYE that `expected` does not
  // list sets psDroppedByServer and raises DisconnectedProbablyIdledOutError. More than the
  // command's budget of untagged data raises ImapReplyError.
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

  // Turns compression on (COMPRESS DEFLATE, RFC 4978) when the capabilities the client knows
  // (those asked for after the log-in) offer COMPRESS=DEFLATE. True when the server accepted:
  // everything from then on is compressed in both directions. False when it is not offered or
  // the server refused (nothing changes). Raises net::UnexpectedInputError when the server sent
  // more behind its OK before it was asked, and what the exchange raises.
  bool StartCompression();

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

  // --- Message fetch into the message model (vellumora_imap_model) --------------------------
  // Fetches message `number` of the selected mailbox with its flags into `msg`. The literal
  // goes into memory or a private spool file and is loaded from there. True when the server
  // answered "OK": msg then holds the message, its UID and Flags. False on "NO" or "BAD" (msg
  // untouched) or an answer that is not a FETCH line. When the message could not be read
  // whole, msg keeps what could be read plus UID and Flags, the result is true and the fault's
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

  // --- Search --------------------------------------------------------------------------------
  // Sends "UID SEARCH <criteria>" in the selected mailbox and returns the UIDs the server found,
  // ascending and each once; nullopt when the server refused (LastReply says why). The answer
  // may be long (a number per message): it may hold up to kSearchBudget bytes.
  std::optional<std::vector<std::uint32_t>> SearchUids(std::string_view criteria);

  // --- Message fetch as bytes ----------------------------------------------------------------
  // Fetches messages `first`..`last` of the selected mailbox read-only (see FetchScope)
  // without waiting for each answer before the next command: up to FetchWindow() commands are
  // unanswered at a time. The commands, their order and their tags are those of one fetch after
  // the other, and the answers are handed to `on_answer` in that order, each once its tagged
  // completion has come: the number asked for, the FETCH line's flags and UID, the literal
  // (held in memory when small, else in a private spool file that goes with the answer), and
  // the completion. Unsolicited FETCH responses are passed over. Commands go out only between
  // responses and are a few dozen bytes each, so the server never waits for us to read while
  // we wait for it to read.
  //
  // When `on_answer` returns false, no further command is sent, the answers to the commands
  // already sent are read and dropped, and the result is false. True when every message was
  // answered and handed on; nothing is sent when `last` is below `first`.
  //
  // InvalidNumberError (first below 1) and ConnectionStateError come before anything is
  // sent. Otherwise the exceptions are those of reading replies (and of `on_answer`); the
  // answers to commands already sent are then left unread. A command that cannot be written
  // raises only after the answers already on their way were read, so a server that said BYE
  // and closed is reported as DisconnectedProbablyIdledOutError, as without pipelining.
  bool FetchRange(std::int32_t first, std::int32_t last, FetchScope scope,
                  const FetchAnswerEvent& on_answer);
  // FetchRange for the messages with the UIDs `uids` (UID FETCH, each message whole, read-only):
  // each answer's number is the UID asked for, its record's SeqNumber the message's number in
  // the mailbox. A UID that no longer exists is answered OK without data.
  bool FetchUids(const std::vector<std::uint32_t>& uids, const FetchAnswerEvent& on_answer);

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
  };
  // Writes the fetches of `numbers` (message numbers, or UIDs with by_uid), up to FetchWindow()
  // of them unanswered at a time, and reads the responses as they come; each answer, once its
  // tagged completion is there, is handed to `on_answer`, in the order of the commands. See
  // FetchRange for stopping and for the errors.
  bool FetchPipelined(const std::vector<std::int64_t>& numbers, const FetchRequest& request,
                      const FetchAnswerEvent& on_answer);
  // Turns `answer` into `msg` as one FetchMessageData reads it and returns its result: LastReply,
  // LineRecord and LastLoadError then describe it. (With the message model.)
  bool FinishFetch(FetchAnswer& answer, FetchItems items, std::optional<bool> no_decode,
                   message::Message& msg);
  // FetchAllMessages and FetchAllHeaders.
  bool FetchAll(message::MessageCollection* collection, bool headers_only);
  // The fetch of one message, into `msg`.
  bool FetchOne(std::int64_t number, const FetchRequest& request, std::optional<bool> no_decode,
                message::Message& msg);

  // "FETCH n (...)" or "UID FETCH n (...)", without the tag.
  static std::string FetchCommand(std::int64_t number, const FetchRequest& request);

  // The next piece of what the server sends, read from the connection as the framer needs it,
  // each line and each kLiteralUnit bytes of a literal within the time limit.
  ResponseFramer::Piece NextPiece();
  // The next whole response as one line (see ReadServerLine), untrimmed, charged to the reply's
  // budget.
  std::string ReadResponseText();
  // Closes the connection and forgets what was read from it.
  void CloseConnection();
  // Show a line, and a literal once it is complete, in the trace.
  void TraceLine(const ResponseFramer::Piece& piece);
  void TraceLiteral(const ResponseFramer::Piece& piece);
  // Reads and drops whatever the server sent since the last reply (a late untagged line), which
  // would otherwise be taken for part of the next command's answer.
  void DiscardStaleInput();
  // Starts the budget of untagged data for the next command's reply.
  void StartReply(std::size_t budget = kUntaggedBudget);
  // Writes `line` and CR LF, through a buffer that is wiped afterwards (the line may carry the
  // password); the trace shows `shown` (or the line itself when none is given). A connection
  // reset sets psDroppedByServer and raises the net::SocketError; other write errors show up
  // when the reply is read.
  void WriteCommand(std::string_view line, std::optional<std::string_view> shown = std::nullopt);
  // Drops stale input, then writes `tag`, a blank and `command`, which holds the password, with
  // the whole line in a wiped buffer; the trace shows `tag`, a blank and `shown`.
  void WriteSecretCommand(const std::string& tag, const base::Secret& command,
                          std::string_view shown);
  // SendTaggedCommand for a command that holds the password.
  std::string SendSecretCommand(const std::string& tag, const base::Secret& command,
                                std::string_view shown);
  // Shows `what` in the trace, when there is one.
  void Note(std::string_view what);
  // The log-in step of SignIn after an "OK" greeting (see SignIn): true when the server
  // accepted it; otherwise SignInRefusal says why.
  bool LogIn();
  // AUTHENTICATE with `mechanism`, the initial response with the command when `sasl_ir`. True
  // on "OK"; otherwise SignInRefusal says why.
  bool Authenticate(SaslMechanism mechanism, bool sasl_ir);
  // The connection's transport is to be replaced (TLS): what the server sent after the answer
  // that allowed it came in plain text and must not be read as if it came through the new
  // channel, so it is refused (net::UnexpectedInputError).
  void RequireNoPendingInput();

  // Configuration.
  std::string host_;
  int port_ = 143;
  std::string username_;
  base::Secret password_;
  ImapAuthType auth_type_ = atUserPass;
  std::vector<SaslMechanism> sasl_mechanisms_;
  TlsUsage use_tls_ = utNoTLSSupport;
  RetrieveOnSelectMode retrieve_on_select_ = rsDisabled;
  // What a successful selection does with RetrieveOnSelect; set together with it.
  void (*retrieve_on_select_step_)(ImapClient& client) = nullptr;
  char mailbox_separator_ = '/';
  int ms_to_wait_to_clear_buffer_ = 10;
  int fetch_window_ = kDefaultFetchWindow;
  AlertEvent on_alert_;
  MessageFetchedEvent on_message_fetched_;

  ProtocolTrace* trace_ = nullptr;

  // Per connection.
  net::TcpConnection connection_;
  ResponseFramer framer_;
  // The time by which the line or literal piece being read must be in (see NextPiece).
  std::optional<std::chrono::steady_clock::time_point> unit_deadline_;
  std::int64_t literal_unit_left_ = 0;
  // The literal being shown in the trace: its size and its first line so far.
  std::int64_t traced_literal_size_ = -1;
  std::string traced_literal_line_;
  bool traced_literal_line_done_ = false;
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
  std::size_t reply_budget_ = kUntaggedBudget;
  std::size_t reply_budget_limit_ = kUntaggedBudget;
  ImapLineRecord line_record_;
  std::string last_load_error_;
  ModifiedUtf7 codec_;
};

}  // namespace imap
