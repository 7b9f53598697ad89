/*
 * Presents a port object on the session bus as a C++ object with three blocking text getters and
 * two callbacks. Each getter goes through CallForText, which connects on demand, makes one method
 * call and turns a failure into PortError. Connecting has a fixed order: ObtainObject makes sure
 * the name has an owner, Subscribe hooks up the signals, TakeInterface confirms both with the bus.
 * Signals come back through the private slots into DispatchEvent, which runs the handlers.
 */
#include "jobsniffer/port_wrapper.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QVariant>
#include <utility>

#include "base/bus_time_limit.h"

namespace jobsniffer {

namespace {

QString Service() { return QString::fromLatin1(kPortService); }
QString Path() { return QString::fromLatin1(kPortPath); }
QString Interface() { return QString::fromLatin1(kPortInterface); }

// The bus's own text wins; the fallback only fills in when that text is empty. Callers sort out
// timeouts first, because those get the NoAnswer wording instead.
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
  // Only Disconnect clears this flag, so once connected, later getters skip the bus queries below.
  if (connected_) {
    return;
  }
  ObtainObject();
  if (!Subscribe()) {
    // One of the two subscriptions may have succeeded, so it is cancelled before the throw.
    Unsubscribe();
    throw PortError("cannot subscribe to the events of " + std::string(kPortService));
  }
  TakeInterface();
  // Set last: when a step above throws, the flag stays false and the next call starts again from
  // the beginning.
  connected_ = true;
}

void PortWrapper::Disconnect() {
  Unsubscribe();
  connected_ = false;
}

std::string PortWrapper::GetPrinter() { return CallForText(QStringLiteral("GetPrinter"), {}); }

std::string PortWrapper::GetDocument() { return CallForText(QStringLiteral("GetDocument"), {}); }

// The double wrapping decides the wire type: a QDBusVariant is sent as a D-Bus variant, a bare
// QString would go out as a string.
std::string PortWrapper::GetPath() {
  // The option is omitted: the port takes a variant holding the empty string for that.
  return CallForText(QStringLiteral("GetPath"),
                     {QVariant::fromValue(QDBusVariant(QVariant(QString(""))))});
}

void PortWrapper::DispatchEvent(int event_id) {
  if (event_id == kStartDocPortEvent) {
    // Calling an empty std::function would throw std::bad_function_call.
    if (OnStartDocPort) {
      OnStartDocPort(*this);
    }
  } else if (event_id == kEndDocPortEvent) {
    if (OnEndDocPort) {
      OnEndDocPort(*this);
    }
  }
}

// Both slots are looked up by their text in SLOT(), so a rename here must be repeated in Subscribe
// and Unsubscribe.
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
  // Every question to the bus below waits no longer than a call of the port.
  driver->setTimeout(timeout_ms_);
  const QDBusReply<bool> running = driver->isServiceRegistered(Service());
  if (!running.isValid()) {
    if (base::IsBusNoAnswer(running.error().name().toStdString())) {
      throw PortError(NoAnswer("the session bus did not answer"));
    }
    Fail(running.error(), "the session bus does not answer");
  }
  if (running.value()) {
    return;
  }
  if (connect_kind_ == ckRunningInstance) {
    throw PortError("the name " + std::string(kPortService) + " has no owner");
  }
  // The bus answers once the port it started owns the name, or when starting it failed.
  const QDBusReply<void> started = driver->startService(Service());
  if (!started.isValid()) {
    if (base::IsBusNoAnswer(started.error().name().toStdString())) {
      throw PortError(NoAnswer("the printer port was started but did not take the name " +
                               std::string(kPortService)));
    }
    Fail(started.error(), "the printer port could not be started");
  }
}

bool PortWrapper::Subscribe() {
  // Subscribed by the well-known name: only signals from its current owner are delivered.
  const bool start = bus_.connect(Service(), Path(), Interface(), QStringLiteral("StartDocPort"),
                                  this, SLOT(StartDocPortArrived()));
  const bool end = bus_.connect(Service(), Path(), Interface(), QStringLiteral("EndDocPort"), this,
                                SLOT(EndDocPortArrived()));
  // True even for half a success: if StartDocPort connects and EndDocPort does not, this is true
  // while the result is false, and Unsubscribe then still does its work.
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

void PortWrapper::TakeInterface() {
  // A round trip to the bus: once its answer is back, the bus has also applied the
  // subscription sent before it, so no event can slip past; and the name still has an owner.
  const QDBusReply<QString> owner = bus_.interface()->serviceOwner(Service());
  if (!owner.isValid()) {
    const QDBusError error = owner.error();
    // Connect has no cleanup after this step, so the subscription is cancelled here before either
    // throw.
    Unsubscribe();
    if (base::IsBusNoAnswer(error.name().toStdString())) {
      throw PortError(NoAnswer("the session bus did not answer"));
    }
    Fail(error, "the printer port has gone");
  }
}

std::string PortWrapper::CallForText(const QString& method, const QVariantList& arguments) {
  Connect();
  QDBusMessage call = QDBusMessage::createMethodCall(Service(), Path(), Interface(), method);
  call.setArguments(arguments);
  // QDBus::Block waits without running the event loop, so the event handlers do not run in the
  // middle of a getter.
  const QDBusMessage reply = bus_.call(call, QDBus::Block, timeout_ms_);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    if (base::IsBusNoAnswer(reply.errorName().toStdString())) {
      throw PortError(NoAnswer("the printer port did not answer " + method.toStdString()));
    }
    const QString message = reply.errorMessage();
    throw PortError(message.isEmpty() ? method.toStdString() + " failed" : message.toStdString());
  }
  const QVariantList values = reply.arguments();
  if (values.isEmpty()) {
    throw PortError(method.toStdString() + " returned no text");
  }
  // Only the first value counts; one that QVariant cannot convert to text gives an empty string,
  // not an error.
  return values.first().toString().toUtf8().toStdString();
}

// Whole seconds are shortened: 2000 gives "within 2 s", 1500 gives "within 1500 ms".
std::string PortWrapper::NoAnswer(const std::string& what) const {
  const std::string limit = timeout_ms_ % 1000 == 0 ? std::to_string(timeout_ms_ / 1000) + " s"
                                                    : std::to_string(timeout_ms_) + " ms";
  return what + " within " + limit;
}

}  // namespace jobsniffer
