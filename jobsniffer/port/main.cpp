#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusVariant>
#include <QMetaType>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/bus_time_limit.h"
#include "base/standard_options.h"
#include "base/terminal_text.h"
#include "base/watchdog.h"
#include "jobsniffer/port/port_folders.h"
#include "jobsniffer/port/port_options.h"
#include "jobsniffer/port/spool_port.h"
#include "jobsniffer/port_wrapper.h"

namespace {

int Fail(const std::string& text) {
  std::fprintf(stderr, "vellumora-port: %s\n", base::TerminalSafe(text).c_str());
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::string base_folder = jobsniffer::PortBaseFolder();
  const jobsniffer::PortCommandLine command_line =
      jobsniffer::ParsePortCommandLine(arguments, base_folder);
  if (command_line.show_usage) {
    return base::WriteStandardOutput(
        "vellumora-port", std::string(jobsniffer::kPortUsage) + std::string(jobsniffer::kPortHelp));
  }
  if (command_line.show_version) {
    return base::WriteStandardOutput("vellumora-port", base::VersionText("vellumora-port"));
  }
  if (!command_line.options) {
    std::fputs(jobsniffer::kPortUsage.data(), stderr);
    return Fail(command_line.error);
  }
  if (const std::string failure =
          jobsniffer::PreparePortFolders(*command_line.options, base_folder);
      !failure.empty()) {
    return Fail(failure);
  }

  int limit_seconds = 0;
  try {
    limit_seconds = base::BusTimeLimitSeconds();
  } catch (const std::exception& error) {
    return Fail(error.what());
  }

  QCoreApplication application(argc, argv);
  try {
    // Without this the introspection data leaves out GetPath, whose option is a variant.
    qRegisterMetaType<QDBusVariant>();
    jobsniffer::SpoolPort port(*command_line.options);
    // A bus that accepts the connection and never answers holds the connecting thread for
    // ever, and no call of ours can free it.
    base::Watchdog connecting(std::chrono::seconds(limit_seconds),
                              "vellumora-port: the session bus did not answer within " +
                                  std::to_string(limit_seconds) + " s\n",
                              1);
    QDBusConnection bus = QDBusConnection::sessionBus();
    connecting.Disarm();
    if (!bus.isConnected()) {
      return Fail("no session bus: " + bus.lastError().message().toStdString());
    }
    // Taking the name is a call to the bus like any other.
    bus.interface()->setTimeout(limit_seconds * 1000);
    // The object first: once the name is ours, callers may use it at once.
    if (!bus.registerObject(
            QString::fromLatin1(jobsniffer::kPortPath), &port,
            QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals)) {
      return Fail("cannot register " + std::string(jobsniffer::kPortPath));
    }
    if (!bus.registerService(QString::fromLatin1(jobsniffer::kPortService))) {
      return Fail("cannot own " + std::string(jobsniffer::kPortService) + ": " +
                  bus.lastError().message().toStdString());
    }
    // A port outlives no bus: when the bus goes away, so does the port.
    bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"),
                &application, SLOT(quit()));
    return QCoreApplication::exec();
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
}
