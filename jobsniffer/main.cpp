#include <QApplication>
#include <QDBusConnection>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/bus_time_limit.h"
#include "base/standard_options.h"
#include "base/terminal_text.h"
#include "base/watchdog.h"
#include "jobsniffer/event_sniffer_form.h"
#include "jobsniffer/first_argument.h"
#include "jobsniffer/message_reporter.h"

namespace {

int Fail(const std::string& reason) {
  std::fprintf(stderr, "VellumoraSniffer: %s\n", base::TerminalSafe(reason).c_str());
  return 1;
}

}  // namespace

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
  int limit_seconds = 0;
  try {
    limit_seconds = base::BusTimeLimitSeconds();
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
  // A bus that accepts the connection and never answers holds the connecting thread for ever,
  // and no call of ours can free it. The platform plugin may already connect while the
  // application object is made.
  base::Watchdog connecting(std::chrono::seconds(limit_seconds),
                            "VellumoraSniffer: the session bus did not answer within " +
                                std::to_string(limit_seconds) + " s\n",
                            1);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(jobsniffer::kApplicationTitle.data(),
                                                     jobsniffer::kApplicationTitle.size()));
  const QDBusConnection bus = QDBusConnection::sessionBus();
  connecting.Disarm();
  try {
    // A one-shot run is started by a script or a spooler, with nobody to click a message box.
    std::unique_ptr<jobsniffer::MessageReporter> reporter;
    if (jobsniffer::IsOneShot(first_argument)) {
      reporter = std::make_unique<jobsniffer::StandardErrorReporter>();
    } else {
      reporter = std::make_unique<jobsniffer::MessageBoxReporter>();
    }
    jobsniffer::VellumoraEventSnifferForm form(first_argument, bus, *reporter,
                                               limit_seconds * 1000);
    form.show();
    const int loop_result = QApplication::exec();
    return loop_result != 0 ? loop_result : form.ExitCode();
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
}
