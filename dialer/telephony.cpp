#include "dialer/telephony.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QMetaType>
#include <QString>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/bus_time_limit.h"
#include "base/terminal_text.h"
#include "base/watchdog.h"

namespace dialer {
namespace {

constexpr std::string_view kNotDelivered = "the dial request could not be delivered: ";

// Errors with which the bus, not the service, turns a message away.
bool IsDeliveryError(const QString& name) {
  return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
         name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
         name == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
         name == QLatin1String("org.freedesktop.DBus.Error.NoServer") ||
         name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."));
}

// Text from the bus, made one line that cannot drive the terminal.
std::string Shown(const QString& text) { return base::TerminalSafe(text.toStdString()); }

}  // namespace

std::optional<std::string> RequestMakeCall(const DialRequest& request, int limit_seconds) {
  const std::string within = " within " + std::to_string(limit_seconds) + " s";
  // Qt's bus thread goes on handling an error answer after the blocking call below has
  // returned, copying the answer through Qt's table of registered types. Process-wide objects
  // are torn down in the reverse order of their creation, so filling that table before the
  // bus thread exists keeps the table alive until the thread has been stopped; otherwise a
  // program that ends right after the call may find it gone and Qt complains on standard
  // error.
  qRegisterMetaType<QDBusMessage>();
  qRegisterMetaType<QDBusError>();
  // A bus that accepts the connection and never answers holds the connecting thread for ever,
  // and no call of ours can free it: the watchdog ends the program as an undelivered request
  // ends it.
  base::Watchdog connecting(
      std::chrono::seconds(limit_seconds),
      "dialkick: " + std::string(kNotDelivered) + "the session bus did not answer" + within + "\n",
      0);
  const QDBusConnection bus = QDBusConnection::sessionBus();
  connecting.Disarm();
  if (!bus.isConnected()) {
    return std::string(kNotDelivered) + "no session bus: " + Shown(bus.lastError().message());
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QLatin1String(kTelephonyService), QLatin1String(kTelephonyPath),
      QLatin1String(kTelephonyInterface), QStringLiteral("RequestMakeCall"));
  call.setAutoStartService(true);
  call << QString::fromStdString(request.destination_address)
       << QString::fromStdString(request.app_name) << QString::fromStdString(request.called_party)
       << QString::fromStdString(request.comment);
  const QDBusMessage reply = bus.call(call, QDBus::Block, limit_seconds * 1000);
  if (reply.type() != QDBusMessage::ErrorMessage) {
    return std::nullopt;
  }
  if (IsDeliveryError(reply.errorName())) {
    return std::string(kNotDelivered) + Shown(reply.errorMessage());
  }
  if (!base::IsBusNoAnswer(reply.errorName().toStdString())) {
    return std::nullopt;  // the service's own answer: a refusal is not looked at
  }
  // Without an answer, whether the name has an owner now tells a service that hangs from one
  // the bus started that never took its name (the bus holds the request for that one).
  QDBusConnectionInterface* driver = bus.interface();
  driver->setTimeout(limit_seconds * 1000);
  const QDBusReply<bool> owned = driver->isServiceRegistered(QLatin1String(kTelephonyService));
  if (owned.isValid() && !owned.value()) {
    return std::string(kNotDelivered) + "the telephony service was started but did not take " +
           "the name " + kTelephonyService + within;
  }
  return std::string(kNotDelivered) + "the telephony service did not answer" + within;
}

}  // namespace dialer
