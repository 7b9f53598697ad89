#include <QApplication>
#include <QDBusConnection>
#include <cstdio>
#include <exception>
#include <string>

#include "jobsniffer/event_sniffer_form.h"
#include "jobsniffer/first_argument.h"
#include "jobsniffer/message_reporter.h"

int main(int argc, char* argv[]) {
  // Taken before QApplication, which removes the options it knows from argv.
  const std::string first_argument = jobsniffer::FirstArgument(argc, argv);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(jobsniffer::kApplicationTitle.data(),
                                                     jobsniffer::kApplicationTitle.size()));
  try {
    jobsniffer::MessageBoxReporter reporter;
    jobsniffer::VellumoraEventSnifferForm form(first_argument, QDBusConnection::sessionBus(),
                                               reporter);
    form.show();
    return QApplication::exec();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "VellumoraSniffer: %s\n", error.what());
    return 1;
  }
}
