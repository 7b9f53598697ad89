#include "jobsniffer/event_sniffer_form.h"

#include <QFont>
#include <QPalette>
#include <QShowEvent>
#include <utility>

#include "base/local_clock.h"
#include "base/temp_folder.h"
#include "jobsniffer/first_argument.h"
#include "jobsniffer/log_line.h"

namespace jobsniffer {

VellumoraEventSnifferForm::VellumoraEventSnifferForm(std::string first_argument,
                                                     QDBusConnection bus, MessageReporter& reporter,
                                                     int bus_timeout_ms, QWidget* parent)
    : QWidget(parent),
      first_argument_(std::move(first_argument)),
      reporter_(reporter),
      vellumora_port_(std::move(bus)) {
  setWindowTitle(QStringLiteral("Vellumora-EventSniffer"));
  resize(278, 71);
  move(0, 0);
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  setAutoFillBackground(true);
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(8);
  setFont(font);

  vellumora_port_.SetTimeoutMs(bus_timeout_ms);
  vellumora_port_.SetAutoConnect(true);
  vellumora_port_.SetConnectKind(ckRunningOrNew);
  vellumora_port_.OnStartDocPort = [this](PortWrapper& sender) {
    VellumoraPortStartDocPort(sender);
  };
  vellumora_port_.OnEndDocPort = [this](PortWrapper& sender) { VellumoraPortEndDocPort(sender); };
  vellumora_port_.Loaded();
}

VellumoraEventSnifferForm::~VellumoraEventSnifferForm() {
  // The handlers point back at this window; no event may reach them while it goes away.
  vellumora_port_.Disconnect();
  vellumora_port_.OnStartDocPort = nullptr;
  vellumora_port_.OnEndDocPort = nullptr;
}

void VellumoraEventSnifferForm::showEvent(QShowEvent* event) {
  // Restoring a minimised window is a spontaneous show; only the program's own show counts.
  if (!event->spontaneous()) {
    FormShow();
  }
  QWidget::showEvent(event);
}

void VellumoraEventSnifferForm::FormShow() {
  log_file_name_ = LogFileNameIn(base::TempFolder());
  log_file_.Assign(log_file_name_);
  printer_text_.clear();
  document_text_.clear();
  path_text_.clear();
  if (IsOneShot(first_argument_)) {
    log_file_.Erase();
  } else {
    WriteLogLine(kServiceStartMessage);
  }
}

void VellumoraEventSnifferForm::VellumoraPortStartDocPort(PortWrapper& sender) {
  if (one_shot_ended_) {
    return;
  }
  if (!ReadPortTexts(sender) && IsOneShot(first_argument_)) {
    EndOneShot(kExitPortNotRead);
  }
}

void VellumoraEventSnifferForm::VellumoraPortEndDocPort(PortWrapper& sender) {
  // Events already queued when the window closed may still be handed out before the loop
  // ends; the run has had its one document (or its failure) by then.
  if (one_shot_ended_) {
    return;
  }
  if (!ReadPortTexts(sender)) {
    if (IsOneShot(first_argument_)) {
      EndOneShot(kExitPortNotRead);
    }
    return;
  }
  const bool written = WriteLogLine(kStopMessage);
  if (IsOneShot(first_argument_)) {
    EndOneShot(written ? 0 : kExitLogNotWritten);
  }
}

bool VellumoraEventSnifferForm::OpenLogFile() { return log_file_.Open(); }

bool VellumoraEventSnifferForm::WriteLogLine(std::string_view message) {
  if (!OpenLogFile()) {
    reporter_.ShowMessage(std::string(kApplicationTitle), std::string(kLogNotOpenedText));
    return false;
  }
  // Two readings of the clock, the date first.
  const std::string date = FormatLogDate(base::LocalNow());
  const std::string time = FormatLogTime(base::LocalNow());
  log_file_.WriteLine(FormatLogLine({.date = date,
                                     .time = time,
                                     .message = message,
                                     .printer = printer_text_,
                                     .document = document_text_,
                                     .path = path_text_,
                                     .result = first_argument_}));
  log_file_.Close();
  return true;
}

bool VellumoraEventSnifferForm::ReadPortTexts(PortWrapper& port) {
  // An error may not leave an event handler: Qt's loop cannot carry exceptions. It is shown as
  // an unhandled error would be, and the program goes on with the next event.
  try {
    printer_text_ = port.GetPrinter();
    document_text_ = port.GetDocument();
    path_text_ = port.GetPath();
    return true;
  } catch (const std::exception& error) {
    reporter_.ShowMessage(std::string(kApplicationTitle), error.what());
    return false;
  }
}

void VellumoraEventSnifferForm::EndOneShot(int exit_code) {
  one_shot_ended_ = true;
  exit_code_ = exit_code;
  close();
}

}  // namespace jobsniffer
