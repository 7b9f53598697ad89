#include "jobsniffer/port_wrapper.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariant>
#include <utility>

namespace jobsniffer {

namespace {

QString Service() { return QString::fromLatin1(kPortService); }
QString Path() { return QString::fromLatin1(kPortPath); }
QString Interface() { return QString::fromLatin1(kPortInterface); }

[[noreturn]] void Fail(const QDBusError& error, const char* fallback) {
  const QString message = error.message();
  throw PortError(message.isEmpty() ? std::string(fallback) : message.toStdString());
}

}  // namespace

PortWrapper::PortWrapper(QDBusConnection bus, QObject* owner)
    : QObject(owner), bus_(std::move(bus)) {}

PortWrapper::~PortWrapper() { Disconnect(); }

void PortWrapper::Loaded() {
  if (auto_connect_) {
    Connect();
  }
}

void PortWrapper::Connect() {
  if (port_) {
    return;
  }
  ObtainObject();
  if (!Subscribe()) {
    Unsubscribe();
    throw PortError("cannot subscribe to the events of " + std::string(kPortService));
  }
  // Taking the interface is a round trip to the object; once it has come back, the bus has
  // also applied the subscription sent before it, so no event can slip past.
  auto port = std::make_unique<QDBusInterface>(Service(), Path(), Interface(), bus_);
  if (!port->isValid()) {
    const QDBusError error = port->lastError();
    Unsubscribe();
    Fail(error, "the printer port does not offer its interface");
  }
  port_ = std::move(port);
}

void PortWrapper::Disconnect() {
  Unsubscribe();
  port_.reset();
}

std::string PortWrapper::GetPrinter() { return CallForText(QStringLiteral("GetPrinter"), {}); }

std::string PortWrapper::GetDocument() { return CallForText(QStringLiteral("GetDocument"), {}); }

std::string PortWrapper::GetPath() {
  // The option is omitted: the port takes a variant holding the empty string for that.
  return CallForText(QStringLiteral("GetPath"),
                     {QVariant::fromValue(QDBusVariant(QVariant(QString(""))))});
}

void PortWrapper::DispatchEvent(int event_id) {
  if (event_id == kStartDocPortEvent) {
    if (OnStartDocPort) {
      OnStartDocPort(*this);
    }
  } else if (event_id == kEndDocPortEvent) {
    if (OnEndDocPort) {
      OnEndDocPort(*this);
    }
  }
}

void PortWrapper::StartDocPortArrived() { DispatchEvent(kStartDocPortEvent); }

void PortWrapper::EndDocPortArrived() { DispatchEvent(kEndDocPortEvent); }

void PortWrapper::ObtainObject() {
  if (!bus_.isConnected()) {
    Fail(bus_.lastError(), "not connected to the session bus");
  }
  QDBusConnectionInterface* driver = bus_.interface();
  if (driver == nullptr) {
    throw PortError("the session bus does not answer");
  }
  const QDBusReply<bool> running = driver->isServiceRegistered(Service());
  if (!running.isValid()) {
    Fail(running.error(), "the session bus does not answer");
  }
  if (running.value()) {
    return;
  }
  if (connect_kind_ == ckRunningInstance) {
    throw PortError("the name " + std::string(kPortService) + " has no owner");
  }
  const QDBusReply<void> started = driver->startService(Service());
  if (!started.isValid()) {
    Fail(started.error(), "the printer port could not be started");
  }
}

bool PortWrapper::Subscribe() {
  // Subscribed by the well-known name: only signals from its current owner are delivered.
  const bool start = bus_.connect(Service(), Path(), Interface(), QStringLiteral("StartDocPort"),
                                  this, SLOT(StartDocPortArrived()));
  const bool end = bus_.connect(Service(), Path(), Interface(), QStringLiteral("EndDocPort"), this,
                                SLOT(EndDocPortArrived()));
  subscribed_ = start || end;
  return start && end;
}

void PortWrapper::Unsubscribe() {
  if (!subscribed_) {
    return;
  }
  bus_.disconnect(Service(), Path(), Interface(), QStringLiteral("StartDocPort"), this,
                  SLOT(StartDocPortArrived()));
  bus_.disconnect(Service(), Path(), Interface(), QStringLiteral("EndDocPort"), this,
                  SLOT(EndDocPortArrived()));
  subscribed_ = false;
}

std::string PortWrapper::CallForText(const QString& method, const QVariantList& arguments) {
  Connect();
  const QDBusMessage reply = port_->callWithArgumentList(QDBus::Block, method, arguments);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    const QString message = reply.errorMessage();
    throw PortError(message.isEmpty() ? method.toStdString() + " failed" : message.toStdString());
  }
  const QVariantList values = reply.arguments();
  if (values.isEmpty()) {
    throw PortError(method.toStdString() + " returned no text");
  }
  return values.first().toString().toUtf8().toStdString();
}

}  // namespace jobsniffer
