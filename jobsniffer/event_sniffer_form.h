#pragma once

#include <QDBusConnection>
#include <QWidget>
#include <string>
#include <string_view>

#include "jobsniffer/log_file.h"
#include "jobsniffer/message_reporter.h"
#include "jobsniffer/port_wrapper.h"

class QShowEvent;

namespace jobsniffer {

inline constexpr std::string_view kApplicationTitle = "VellumoraSniffer";
inline constexpr std::string_view kLogNotOpenedText = "log file could not be opened";

// The main window: empty, it listens to the printer port and keeps the job log.
//
// Constructing it connects to the port on `bus` (throws PortError when there is none). The
// first time it is shown it names the log file and either erases the old log (one-shot run,
// `first_argument` not empty) or logs "service start". Every end of a document logs "stop" with
// the port's texts; in a one-shot run the window then closes. `reporter` shows the message box
// and must outlive the window.
class VellumoraEventSnifferForm : public QWidget {
  Q_OBJECT

 public:
  VellumoraEventSnifferForm(std::string first_argument, QDBusConnection bus,
                            MessageReporter& reporter, QWidget* parent = nullptr);
  ~VellumoraEventSnifferForm() override;

  PortWrapper& VellumoraPort() { return vellumora_port_; }
  const std::string& PrinterText() const { return printer_text_; }
  const std::string& DocumentText() const { return document_text_; }
  const std::string& PathText() const { return path_text_; }
  const std::string& LogFileName() const { return log_file_name_; }

  void FormShow();
  void VellumoraPortStartDocPort(PortWrapper& sender);
  void VellumoraPortEndDocPort(PortWrapper& sender);
  bool OpenLogFile();
  void WriteLogLine(std::string_view message);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Reads printer, document and path, in that order. False (and the error shown) when the
  // port could not be read; the texts read before the failure are kept.
  bool ReadPortTexts(PortWrapper& port);

  const std::string first_argument_;
  MessageReporter& reporter_;
  PortWrapper vellumora_port_;
  std::string printer_text_;
  std::string document_text_;
  std::string path_text_;
  std::string log_file_name_;
  LogFile log_file_;
};

}  // namespace jobsniffer
