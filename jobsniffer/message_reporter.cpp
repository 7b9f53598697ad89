#include "jobsniffer/message_reporter.h"

#include <QMessageBox>
#include <QString>

namespace jobsniffer {

void MessageBoxReporter::ShowMessage(const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::Ok);
  box.exec();
}

}  // namespace jobsniffer
