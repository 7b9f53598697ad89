#pragma once

#include <QDBusConnection>
#include <QWidget>
#include <string>
#include <string_view>

#include "base/bus_time_limit.h"
#include "jobsniffer/log_file.h"
#include "jobsniffer/message_reporter.h"
#include "jobsniffer/port_wrapper.h"

class QShowEvent;

namespace jobsniffer {

inline constexpr std::string_view kApplicationTitle = "VellumoraSniffer";
inline constexpr std::string_view kLogNotOpenedText = "log file could not be opened";

// How a one-shot run ends when it could not log its document (0 when it did). The program ends
// with 1 when it finds no port or no session bus at start.
inline constexpr int kExitLogNotWritten = 2;
inline constexpr int kExitPortNotRead = 3;

// The main window: empty, it listens to the printer port and keeps the job log.
//
// Constructing it connects to the port on `bus` (throws PortError when there is none, or when
// the bus or a port being started does not answer within `bus_timeout_ms`; the same limit
// holds for every later call). The first time it is shown it names the log file and either
// erases the old log (one-shot run, `first_argument` not empty) or logs "service start". Every
// end of a document logs "stop" with the port's texts; in a one-shot run the window then
// closes and later events are ignored. `reporter` shows what went wrong and must outlive the
// window.
//
// A run with a person in front of the window tells of a failure (a log that cannot be opened,
// port texts that cannot be read) through `reporter` and goes on with the next event. A
// one-shot run has nobody to click a message box away (the program gives it a reporter that
// writes to standard error): it tells of the failure and closes the window at once, with
// ExitCode() saying what failed.
class VellumoraEventSnifferForm : public QWidget {
  Q_OBJECT

 public:
  VellumoraEventSnifferForm(std::string first_argument, QDBusConnection bus,
                            MessageReporter& reporter,
                            int bus_timeout_ms = base::kDefaultBusTimeLimitSeconds * 1000,
                            QWidget* parent = nullptr);
  ~VellumoraEventSnifferForm() override;

  PortWrapper& VellumoraPort() { return vellumora_port_; }
  const std::string& PrinterText() const { return printer_text_; }
  const std::string& DocumentText() const { return document_text_; }
  const std::string& PathText() const { return path_text_; }
  const std::string& LogFileName() const { return log_file_name_; }
  // 0, kExitLogNotWritten or kExitPortNotRead: how the program is to end once the window has
  // closed.
  int ExitCode() const { return exit_code_; }

  void FormShow();
  void VellumoraPortStartDocPort(PortWrapper& sender);
  void VellumoraPortEndDocPort(PortWrapper& sender);
  bool OpenLogFile();
  // False (and the failure told) when the log could not be opened; whether the line itself
  // reached the disk is not examined.
  bool WriteLogLine(std::string_view message);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Reads printer, document and path, in that order. False (and the error shown) when the
  // port could not be read; the texts read before the failure are kept.
  bool ReadPortTexts(PortWrapper& port);
  // Closes the window of a one-shot run, with `exit_code` for the program.
  void EndOneShot(int exit_code);

  const std::string first_argument_;
  MessageReporter& reporter_;
  PortWrapper vellumora_port_;
  std::string printer_text_;
  std::string document_text_;
  std::string path_text_;
  std::string log_file_name_;
  LogFile log_file_;
  bool one_shot_ended_ = false;
  int exit_code_ = 0;
};

}  // namespace jobsniffer
