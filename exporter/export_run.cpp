#include "exporter/export_run.h"

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/local_clock.h"
#include "base/run_temp_folder.h"
#include "base/strict_integer.h"
#include "base/terminal_text.h"
#include "exporter/document_file.h"
#include "exporter/export_document.h"
#include "exporter/export_state.h"
#include "exporter/password_filter.h"
#include "exporter/trace_file.h"
#include "imap/imap_client.h"
#include "imap/imap_errors.h"
#include "imap/tls_errors.h"
#include "message/message.h"
#include "message/message_loader.h"

namespace exporter {
namespace {

constexpr std::string_view kProgramName = "postrake";
constexpr std::int32_t kImplicitTlsPort = 993;
constexpr std::string_view kSaveErrorLine = "postrake error: xml-file could not be saved\r\n";
// The run ended normally, but the server refused the log-in or the inbox.
constexpr int kExitRefused = 2;
constexpr std::string_view kNoStartTls =
    "postrake: the server offers no STARTTLS; set POSTRAKE_TLS=plain to allow a log-in in plain "
    "text\n";

// The client's log-in for a POSTRAKE_AUTH choice.
void SetLogIn(imap::ImapClient& client, LogInMechanism log_in) {
  switch (log_in) {
    case LogInMechanism::kLogin:
      client.SetAuthType(imap::atUserPass);
      return;
    case LogInMechanism::kPlain:
      client.SetSASLMechanisms({imap::smPlain});
      break;
    case LogInMechanism::kXOAuth2:
      client.SetSASLMechanisms({imap::smXOAuth2});
      break;
    case LogInMechanism::kOAuthBearer:
      client.SetSASLMechanisms({imap::smOAuthBearer});
      break;
  }
  client.SetAuthType(imap::atSASL);
}

// Outside text (a server's reply, an error quoting one, a message's load error) as it may go
// to the error stream, which is often a terminal: the password hidden, control characters
// made harmless.
std::string Reported(const std::string& text, const ExportSettings& settings) {
  return base::TerminalSafe(WithoutPassword(text, settings));
}

// Best effort: warnings and progress must not end the run when the error stream is gone.
void WriteQuietly(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// One line on the error stream that is rewritten in place and cleared at the end.
class ProgressLine {
 public:
  ProgressLine(std::FILE* stream, bool enabled) : stream_(stream), enabled_(enabled) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ~ProgressLine() { Clear(); }

  void Show(const std::string& text) {
    if (!enabled_) return;
    std::string line = "\r" + text;
    if (text.size() < width_) line.append(width_ - text.size(), ' ');
    width_ = text.size();
    WriteQuietly(stream_, line);
  }

  void Clear() {
    if (!enabled_ || width_ == 0) return;
    WriteQuietly(stream_, "\r" + std::string(width_, ' ') + "\r");
    width_ = 0;
  }

 private:
  std::FILE* stream_;
  bool enabled_;
  std::size_t width_ = 0;
};

// One fetched message on its way from the IMAP side to the document: its number, whether the
// server answered it, its flags, and its bytes as the fetch put them aside.
struct FetchedMessage {
  std::int32_t number = 0;
  bool fetched = false;
  message::MessageFlagSet flags;
  std::unique_ptr<imap::FetchedLiteral> literal;
};

// Reads the fetched messages and writes their blocks on a thread of its own, so that the
// network never waits while a message is parsed and the parser never waits for the network.
// The IMAP side hands messages over in order (Put); they wait in a queue that holds at most
// kQueuedBytes of message text in memory (messages spooled to a file cost none) and kQueued
// messages, so memory stays bounded however far the network runs ahead. The document is the
// writer's from Start to Finish.
class MessageWriter {
 public:
  using WriteOne = std::function<void(FetchedMessage&)>;

  explicit MessageWriter(WriteOne write_one) : write_one_(std::move(write_one)) {}
  MessageWriter(const MessageWriter&) = delete;
  MessageWriter& operator=(const MessageWriter&) = delete;
  // Stops the thread, dropping what has not been written.
  ~MessageWriter() {
    {
      const std::lock_guard lock(mutex_);
      abandoned_ = true;
      closed_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }

  // Queues `message`, waiting while the queue is full. Raises what writing an earlier message
  // raised.
  void Put(FetchedMessage message) {
    const std::size_t bytes = message.literal ? message.literal->HeldBytes() : 0;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return error_ || queue_.empty() || (queue_.size() < kQueued && held_ + bytes <= kQueuedBytes);
    });
    if (error_) std::rethrow_exception(error_);
    held_ += bytes;
    queue_.push_back(std::move(message));
    changed_.notify_all();
  }

  // Waits until every queued message is written and the thread has ended. Raises what writing
  // a message raised.
  void Finish() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  static constexpr std::size_t kQueued = 128;
  static constexpr std::size_t kQueuedBytes = std::size_t{2} << 20;

  void Run() {
    for (;;) {
      FetchedMessage message;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
        if (abandoned_ || queue_.empty()) return;
        message = std::move(queue_.front());
        queue_.pop_front();
        held_ -= message.literal ? message.literal->HeldBytes() : 0;
      }
      changed_.notify_all();
      try {
        write_one_(message);
      } catch (...) {
        const std::lock_guard lock(mutex_);
        error_ = std::current_exception();
        changed_.notify_all();
        return;
      }
    }
  }

  WriteOne write_one_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<FetchedMessage> queue_;
  std::size_t held_ = 0;
  bool closed_ = false;
  bool abandoned_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

// The objects of one run, released in reverse order of their creation: the message being
// written (deleting its attachment files), the client (logging out quietly if still
// connected), then the document and its file (removed unless saved).
class ExportRun {
 public:
  ExportRun(const ExportSettings& settings, const ExportStreams& streams)
      : settings_(settings),
        streams_(streams),
        file_(settings.file_name),
        document_(file_),
        progress_(streams.error, streams.progress) {
    client_.SetPassword(settings.password);
    client_.SetUsername(settings.user_name);
    client_.SetHost(settings.host);
    client_.SetPort(settings.port);
    // Port 993 speaks TLS from the first byte; elsewhere STARTTLS comes first, and a server
    // that does not offer it gets nothing after the question, unless plain text is allowed.
    if (settings.port == kImplicitTlsPort) {
      client_.SetUseTLS(imap::utUseImplicitTLS);
    } else {
      client_.SetUseTLS(settings.tls == TlsPolicy::kPlainAllowed ? imap::utUseExplicitTLS
                                                                 : imap::utUseRequireTLS);
    }
    client_.SetTimeout(settings.timeout);
    SetLogIn(client_, settings.log_in);
    if (settings.fetch_window > 0) client_.SetFetchWindow(settings.fetch_window);
    current_.SetNoDecode(false);
    current_.SetNoEncode(true);
    // Both before anything goes to the server: a state that cannot be read, or a trace that
    // cannot be written, ends the run before it starts.
    if (!settings.state_file.empty()) state_ = ReadExportState(settings.state_file);
    if (!settings.trace_file.empty()) {
      trace_ = std::make_unique<TraceFile>(settings.trace_file, PasswordFilter(settings_));
      client_.SetTrace(trace_.get());
    }
  }

  int Run() {
    // The date first, then the time, both before the connection attempt.
    const std::string date = FormatDocumentDate(base::LocalNow());
    const std::string time = FormatDocumentTime(base::LocalNow());
    document_.AppendHead(date, time);

    // Logging out is part of leaving the connection section on every way out. When the
    // section failed, the log-out usually fails too ("Disconnected." after a refused
    // connection); the report belongs to the first error, which says what went wrong.
    std::exception_ptr first_error;
    try {
      ConnectionSection();
    } catch (...) {
      first_error = std::current_exception();
    }
    progress_.Clear();
    try {
      client_.Quit();
    } catch (...) {
      if (!first_error) first_error = std::current_exception();
    }
    if (first_error) std::rethrow_exception(first_error);

    document_.AppendEnd();
    const bool saved = Save();
    // The state moves on only once the document that holds the messages is in place: after any
    // other end, the next run exports the same messages again.
    if (saved && next_state_) SaveExportState(settings_.state_file, *next_state_);
    if (!refusal_.empty()) {
      WriteQuietly(streams_.error,
                   std::string(kProgramName) + ": " + Reported(refusal_, settings_) + "\n");
      return kExitRefused;
    }
    return 0;
  }

 private:
  void ConnectionSection() {
    if (!client_.Establish(true)) {
      document_.AppendConnection(false);
      return;
    }
    document_.AppendConnection(true);
    if (client_.ProtocolState() != imap::psAuthenticated) {
      refusal_ = "log-in refused: " + client_.SignInRefusal();
      return;
    }
    if (settings_.compress) client_.StartCompression();
    if (!client_.OpenMailbox(settings_.mailbox)) {
      refusal_ = (base::EqualsIgnoreCase(settings_.mailbox, "inbox")
                      ? std::string("inbox")
                      : "mailbox \"" + settings_.mailbox + "\"") +
                 " could not be opened: " + imap::RefusalText(client_.LastReply());
      return;
    }
    document_.AppendMailboxCounts(client_.Mailbox().MessageCount, client_.Mailbox().UnseenCount);

    if (!settings_.state_file.empty()) {
      ExportNewMessages();
      return;
    }
    const std::int32_t total = client_.Mailbox().MessageCount;
    if (total <= 0) {
      document_.AppendNoMessages();
      return;
    }
    MessageWriter writer([this, total](FetchedMessage& fetched) { WriteMessage(fetched, total); });
    writer.Start();
    client_.FetchRange(1, total, imap::fsMessage, [&](imap::FetchAnswer& answer) {
      return Hand(writer, answer, static_cast<std::int32_t>(answer.number));
    });
    writer.Finish();
  }

  // With a state file: the messages whose UID is above the one it records, when it is the
  // state of this mailbox with this UIDVALIDITY; every message otherwise. Each keeps its
  // number in the mailbox in the document.
  void ExportNewMessages() {
    const std::optional<std::int64_t> validity =
        base::ParseStrictInteger(client_.Mailbox().UidValidity, 1, 4294967295LL);
    if (!validity) {
      throw StateFileError(
          "the server named no UIDVALIDITY for the mailbox, without which POSTRAKE_STATE cannot "
          "tell what is new");
    }
    ExportState next{settings_.mailbox, static_cast<std::uint32_t>(*validity), 0};
    if (state_ && state_->mailbox == next.mailbox && state_->uid_validity == next.uid_validity) {
      next.last_uid = state_->last_uid;
    }
    const std::uint32_t after = next.last_uid;
    std::optional<std::vector<std::uint32_t>> uids;
    if (client_.Mailbox().MessageCount > 0) {
      uids = after == 4294967295U ? std::vector<std::uint32_t>{}
                                  : client_.SearchUids("UID " + std::to_string(after + 1) + ":*");
      if (!uids) {
        throw imap::ImapReplyError("the server would not search the mailbox: " +
                                   imap::RefusalText(client_.LastReply()));
      }
      // "n:*" always takes in the last message, also when its UID is below n.
      std::erase_if(*uids, [after](std::uint32_t uid) { return uid <= after; });
    }
    if (!uids || uids->empty()) {
      document_.AppendNoMessages();
      next_state_ = next;
      return;
    }
    const auto total = static_cast<std::int32_t>(uids->size());
    MessageWriter writer([this, total](FetchedMessage& fetched) { WriteMessage(fetched, total); });
    writer.Start();
    std::int32_t previous = 0;
    client_.FetchUids(*uids, [&](imap::FetchAnswer& answer) {
      const std::optional<std::int64_t> number =
          base::ParseStrictInteger(answer.record.SeqNumber, 1, 2147483647);
      if (answer.completion.Code() == "OK" && !answer.has_data) return true;  // gone meanwhile
      // A refused fetch names no number; it is the one after the message written before.
      previous = number ? static_cast<std::int32_t>(*number) : previous + 1;
      if (answer.Succeeded())
        next.last_uid = std::max(next.last_uid, static_cast<std::uint32_t>(answer.number));
      return Hand(writer, answer, previous);
    });
    writer.Finish();
    next_state_ = next;
  }

  // Hands an answer to the writer as message `number`; whether the list goes on.
  bool Hand(MessageWriter& writer, imap::FetchAnswer& answer, std::int32_t number) {
    FetchedMessage fetched;
    fetched.number = number;
    fetched.fetched = answer.Succeeded();
    if (fetched.fetched) fetched.flags = answer.record.FlagSet;
    fetched.literal = std::move(answer.literal);
    writer.Put(std::move(fetched));
    return answer.Succeeded();
  }

  // Reads one fetched message and writes its block (on the writer's thread).
  void WriteMessage(FetchedMessage& fetched, std::int32_t total) {
    progress_.Show("postrake: exporting message " + std::to_string(fetched.number) + " of " +
                   std::to_string(total));
    current_.Clear();
    std::string fault;
    if (fetched.literal) {
      try {
        const std::unique_ptr<net::ByteStream> stream = fetched.literal->OpenForReading();
        message::LoadMessageStream(current_, *stream);
        fault = current_.ReadFault();
      } catch (const net::MailError& e) {
        fault = e.what();
      }
      fetched.literal.reset();
    }
    if (!fault.empty()) Warn(fetched.number, fault);
    document_.AppendMessageHead(fetched.number, current_.Priority(), fetched.flags,
                                current_.Subject());
    if (fetched.fetched) document_.AppendMessageDetails(current_);
    document_.AppendMessageEnd();
  }

  void Warn(int number, const std::string& error) {
    progress_.Clear();
    WriteQuietly(streams_.error,
                 std::string(kProgramName) + ": warning: message " + std::to_string(number) +
                     " could not be read whole: " + Reported(error, settings_) + "\n");
  }

  // Whether the document was saved.
  bool Save() {
    try {
      file_.Commit();
      return true;
    } catch (const std::exception&) {
      // Reported by the fixed line below; the run still ends normally.
    }
    if (std::fwrite(kSaveErrorLine.data(), 1, kSaveErrorLine.size(), streams_.output) !=
            kSaveErrorLine.size() ||
        std::fflush(streams_.output) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot write to standard output");
    }
    return false;
  }

  const ExportSettings& settings_;
  const ExportStreams& streams_;
  DocumentFile file_;
  ExportDocument document_;
  // Before the client, which writes to it up to its last log-out.
  std::unique_ptr<TraceFile> trace_;
  imap::ImapClient client_;
  message::Message current_;
  ProgressLine progress_;
  // Why the server would not let the run at the inbox ("log-in refused: ..."), or empty.
  std::string refusal_;
  // POSTRAKE_STATE: the state the run started from, and the one to save after the document.
  std::optional<ExportState> state_;
  std::optional<ExportState> next_state_;
};

}  // namespace

int RunExport(const ExportSettings& settings, const ExportStreams& streams) {
  try {
    // Every temporary file of the run (fetched messages, attachment content) goes into a
    // private folder, which no way out of the run leaves behind.
    const base::RunTempFolder temp_folder("postrake-");
    ExportRun run(settings, streams);
    return run.Run();
  } catch (const imap::TlsNotOfferedError&) {
    WriteQuietly(streams.error, kNoStartTls);
    return 1;
  } catch (const std::exception& error) {
    WriteQuietly(streams.error,
                 std::string(kProgramName) + ": " + Reported(error.what(), settings) + "\n");
    return 1;
  }
}

int RunExport(const ExportSettings& settings) {
  ExportStreams streams;
  streams.progress = ::isatty(STDERR_FILENO) == 1;
  return RunExport(settings, streams);
}

}  // namespace exporter
