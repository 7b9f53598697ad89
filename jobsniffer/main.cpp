#include <QApplication>
#include <QDBusConnection>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/standard_options.h"
#include "jobsniffer/event_sniffer_form.h"
#include "jobsniffer/first_argument.h"
#include "jobsniffer/message_reporter.h"

int main(int argc, char* argv[]) {
  // Answered before QApplication exists: it needs no display and no bus, and Qt would take
  // some options of its own out of argv.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  switch (base::FindStandardOption(arguments)) {
    case base::StandardOption::kVersion:
      return base::WriteStandardOutput(jobsniffer::kApplicationTitle,
                                       base::VersionText(jobsniffer::kApplicationTitle));
    case base::StandardOption::kHelp:
      return base::WriteStandardOutput(jobsniffer::kApplicationTitle, jobsniffer::kSnifferHelp);
    case base::StandardOption::kNone:
      break;
  }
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
