#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusVariant>
#include <QMetaType>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/standard_options.h"
#include "jobsniffer/port/port_folders.h"
#include "jobsniffer/port/port_options.h"
#include "jobsniffer/port/spool_port.h"
#include "jobsniffer/port_wrapper.h"

namespace {

int Fail(const std::string& text) {
  std::fprintf(stderr, "vellumora-port: %s\n", text.c_str());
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

  QCoreApplication application(argc, argv);
  try {
    // Without this the introspection data leaves out GetPath, whose option is a variant.
    qRegisterMetaType<QDBusVariant>();
    jobsniffer::SpoolPort port(*command_line.options);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      return Fail("no session bus: " + bus.lastError().message().toStdString());
    }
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
