#include "dialer/telephony.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QMetaType>
#include <QString>

namespace dialer {
namespace {

// Long enough for the bus to start the service on demand.
constexpr int kReplyTimeoutMs = 10000;

// Errors with which the bus, not the service, turns a message away.
bool IsDeliveryError(const QString& name) {
  return name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
         name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
         name == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
         name == QLatin1String("org.freedesktop.DBus.Error.NoServer") ||
         name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."));
}

std::string OneLine(const QString& text) {
  std::string line = text.toStdString();
  for (char& c : line) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return line;
}

}  // namespace

std::optional<std::string> RequestMakeCall(const DialRequest& request) {
  // Qt's bus thread goes on handling an error answer after the blocking call below has
  // returned, copying the answer through Qt's table of registered types. Process-wide objects
  // are torn down in the reverse order of their creation, so filling that table before the
  // bus thread exists keeps the table alive until the thread has been stopped; otherwise a
  // program that ends right after the call may find it gone and Qt complains on standard
  // error.
  qRegisterMetaType<QDBusMessage>();
  qRegisterMetaType<QDBusError>();
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    return "no session bus: " + OneLine(bus.lastError().message());
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QLatin1String(kTelephonyService), QLatin1String(kTelephonyPath),
      QLatin1String(kTelephonyInterface), QStringLiteral("RequestMakeCall"));
  call.setAutoStartService(true);
  call << QString::fromStdString(request.destination_address)
       << QString::fromStdString(request.app_name) << QString::fromStdString(request.called_party)
       << QString::fromStdString(request.comment);
  const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
  if (reply.type() == QDBusMessage::ErrorMessage && IsDeliveryError(reply.errorName())) {
    return "the dial request could not be delivered: " + OneLine(reply.errorMessage());
  }
  return std::nullopt;
}

}  // namespace dialer
