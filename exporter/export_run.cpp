#include "exporter/export_run.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/local_clock.h"
#include "base/run_temp_folder.h"
#include "base/terminal_text.h"
#include "exporter/document_file.h"
#include "exporter/export_document.h"
#include "exporter/password_filter.h"
#include "imap/imap_client.h"
#include "imap/tls_errors.h"
#include "message/message.h"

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

// What the document's message head needs of a message, kept from the collection pass to the
// export pass: the message's number is its index + 1. Whole messages are not kept, so the
// memory of a run does not grow with the mailbox beyond these few bytes per message.
struct MessageHead {
  message::MessagePriority priority = message::mpNormal;
  message::MessageFlagSet flags;
  std::string subject;
  // Why loading the header failed (warned about once), or empty.
  std::string load_error;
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
    Save();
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
    if (!client_.OpenMailbox("inbox")) {
      refusal_ = "inbox could not be opened: " + imap::RefusalText(client_.LastReply());
      return;
    }
    document_.AppendMailboxCounts(client_.Mailbox().MessageCount, client_.Mailbox().UnseenCount);

    const std::vector<MessageHead> heads = CollectHeads();
    if (heads.empty()) {
      document_.AppendNoMessages();
      return;
    }
    ExportMessages(heads);
  }

  // The collection pass: the header and the flags of every message, read-only. A list cut
  // short by a refused fetch still holds that message, with what was read of it (usually
  // nothing: Normal, no flags, no subject), and every message in it gets a block.
  std::vector<MessageHead> CollectHeads() {
    std::vector<MessageHead> heads;
    const std::int32_t total = client_.Mailbox().MessageCount;
    message::Message msg;
    client_.FetchRange(1, total, imap::fsHeader, msg, [&](std::int32_t number, bool fetched) {
      MessageHead& head = heads.emplace_back();
      head.priority = msg.Priority();
      head.flags = msg.Flags();
      head.subject = msg.Subject();
      msg.Clear();  // each message starts from nothing, the refused one too
      if (!fetched) return false;
      if (!client_.LastLoadError().empty()) {
        head.load_error = client_.LastLoadError();
        Warn(number, head.load_error);
      }
      progress_.Show("postrake: fetching message " + std::to_string(number) + " of " +
                     std::to_string(total));
      return true;
    });
    return heads;
  }

  // The export pass: each message fetched whole, read-only, and written with its head from
  // the collection pass. A refused fetch leaves the message's block with its head lines only.
  void ExportMessages(const std::vector<MessageHead>& heads) {
    const auto count = static_cast<std::int32_t>(heads.size());
    current_.SetNoDecode(false);
    current_.SetNoEncode(true);
    client_.FetchRange(1, count, imap::fsMessage, current_, [&](std::int32_t number, bool fetched) {
      progress_.Show("postrake: exporting message " + std::to_string(number) + " of " +
                     std::to_string(count));
      const MessageHead& head = heads[static_cast<std::size_t>(number) - 1];
      document_.AppendMessageHead(number, head.priority, head.flags, head.subject);
      if (fetched) {
        // The same failure was most likely reported by the first pass already.
        const std::string& error = client_.LastLoadError();
        if (!error.empty() && error != head.load_error) Warn(number, error);
        document_.AppendMessageDetails(current_);
      }
      document_.AppendMessageEnd();
      return true;
    });
  }

  void Warn(int number, const std::string& error) {
    progress_.Clear();
    WriteQuietly(streams_.error,
                 std::string(kProgramName) + ": warning: message " + std::to_string(number) +
                     " could not be read whole: " + Reported(error, settings_) + "\n");
  }

  void Save() {
    try {
      file_.Commit();
      return;
    } catch (const std::exception&) {
      // Reported by the fixed line below; the run still ends normally.
    }
    if (std::fwrite(kSaveErrorLine.data(), 1, kSaveErrorLine.size(), streams_.output) !=
            kSaveErrorLine.size() ||
        std::fflush(streams_.output) != 0) {
      throw std::system_error(errno, std::generic_category(), "cannot write to standard output");
    }
  }

  const ExportSettings& settings_;
  const ExportStreams& streams_;
  DocumentFile file_;
  ExportDocument document_;
  imap::ImapClient client_;
  message::Message current_;
  ProgressLine progress_;
  // Why the server would not let the run at the inbox ("log-in refused: ..."), or empty.
  std::string refusal_;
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
