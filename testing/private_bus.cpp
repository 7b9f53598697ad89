#include "testing/private_bus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <stdexcept>

#include "testing/temp_dir.h"

namespace test_support {

namespace {

std::string BusConfiguration(const std::string& work_folder, const std::string& service_folder) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:tmpdir=" +
         work_folder +
         "</listen>\n"
         "  <servicedir>" +
         service_folder +
         "</servicedir>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (condition()) return true;
    if (clock.hasExpired(timeout_ms)) return false;
    QThread::msleep(5);
  }
}

PrivateBus::PrivateBus(const std::string& work_folder, const std::string& service_folder) {
  const std::string configuration = work_folder + "/bus.conf";
  WriteFile(configuration, BusConfiguration(work_folder, service_folder));
  process_.setProgram(QStringLiteral("dbus-run-session"));
  // The child prints the address and then waits for the end of our pipe; when it ends,
  // dbus-run-session stops the bus.
  process_.setArguments(
      {QStringLiteral("--config-file=") + QString::fromStdString(configuration),
       QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
       QStringLiteral("echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null")});
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start();
  if (!process_.waitForStarted(kWaitMs)) {
    throw std::runtime_error("dbus-run-session did not start");
  }
  QElapsedTimer clock;
  clock.start();
  while (!process_.canReadLine()) {
    if (clock.hasExpired(kWaitMs) || process_.state() != QProcess::Running) {
      throw std::runtime_error("the private bus did not tell its address");
    }
    process_.waitForReadyRead(100);
  }
  address_ = QString::fromUtf8(process_.readLine()).trimmed();
  if (address_.isEmpty()) {
    throw std::runtime_error("the private bus has no address");
  }
}

PrivateBus::~PrivateBus() {
  for (const QString& name : connection_names_) {
    QDBusConnection::disconnectFromBus(name);
  }
  process_.closeWriteChannel();
  if (!process_.waitForFinished(kWaitMs)) {
    process_.kill();
    process_.waitForFinished(kWaitMs);
  }
}

QDBusConnection PrivateBus::Connect() {
  static std::atomic<int> counter{0};
  const QString name = QStringLiteral("jobsniffer-test-%1").arg(++counter);
  connection_names_.append(name);
  return QDBusConnection::connectToBus(address_, name);
}

bool PrivateBus::HasOwner(const QString& name) {
  if (observer_name_.isEmpty()) {
    observer_name_ = Connect().name();
  }
  const QDBusReply<bool> reply =
      QDBusConnection(observer_name_).interface()->isServiceRegistered(name);
  return reply.isValid() && reply.value();
}

}  // namespace test_support
