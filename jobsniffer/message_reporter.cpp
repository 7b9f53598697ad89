#include "jobsniffer/message_reporter.h"

#include <unistd.h>

#include <QMessageBox>
#include <QString>

#include "base/file_descriptor.h"
#include "base/terminal_text.h"

namespace jobsniffer {

void MessageBoxReporter::ShowMessage(const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
}

void StandardErrorReporter::ShowMessage(const std::string& title, const std::string& text) {
  // Nothing is left to tell when standard error cannot be written.
  base::WriteAll(STDERR_FILENO, base::TerminalSafe(title) + ": " + base::TerminalSafe(text) + "\n");
}

}  // namespace jobsniffer
