#include "testing/fake_port.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMetaType>
#include <QMutexLocker>
#include <atomic>
#include <stdexcept>
#include <utility>

#include "jobsniffer/port_wrapper.h"
#include "testing/private_bus.h"

namespace test_support {

using jobsniffer::kPortInterface;
using jobsniffer::kPortPath;
using jobsniffer::kPortService;

namespace {

QString NewConnectionName() {
  static std::atomic<int> counter{0};
  return QStringLiteral("jobsniffer-fake-port-%1").arg(++counter);
}

}  // namespace

QString FakePortObject::GetPrinter() {
  QMutexLocker lock(&state_.mutex);
  return Answer(QStringLiteral("GetPrinter"), QStringLiteral("GetPrinter"), state_.printer);
}

QString FakePortObject::GetDocument() {
  QMutexLocker lock(&state_.mutex);
  return Answer(QStringLiteral("GetDocument"), QStringLiteral("GetDocument"), state_.document);
}

QString FakePortObject::GetPath(const QDBusVariant& option) {
  const QVariant value = option.variant();
  const QString call = QStringLiteral("GetPath(%1:%2)")
                           .arg(QString::fromLatin1(value.metaType().name()), value.toString());
  QMutexLocker lock(&state_.mutex);
  return Answer(call, QStringLiteral("GetPath"), state_.path);
}

QString FakePortObject::Answer(const QString& call, const QString& method, const QString& text) {
  state_.calls.append(call);
  if (state_.silent_method == method) {
    setDelayedReply(true);  // and no reply follows
  } else if (state_.failing_method == method) {
    sendErrorReply(QStringLiteral("org.vellumora.Port1.Error.Failed"),
                   QStringLiteral("the port cannot tell its ") + method.mid(3).toLower());
  }
  return text;
}

FakePort::FakePort(QString address)
    : address_(std::move(address)), connection_name_(NewConnectionName()) {
  qRegisterMetaType<QDBusVariant>();
  start();
  QMutexLocker lock(&ready_mutex_);
  while (ready_ == 0) {
    if (!ready_changed_.wait(&ready_mutex_, kWaitMs)) break;
  }
  if (ready_ != 1) {
    lock.unlock();
    quit();
    wait();
    throw std::runtime_error("the fake port could not take its name");
  }
}

FakePort::~FakePort() {
  quit();
  wait();
}

void FakePort::SetTexts(const QString& printer, const QString& document, const QString& path) {
  QMutexLocker lock(&state_.mutex);
  state_.printer = printer;
  state_.document = document;
  state_.path = path;
}

void FakePort::FailMethod(const QString& method) {
  QMutexLocker lock(&state_.mutex);
  state_.failing_method = method;
}

void FakePort::SilenceMethod(const QString& method) {
  QMutexLocker lock(&state_.mutex);
  state_.silent_method = method;
}

QStringList FakePort::Calls() {
  QMutexLocker lock(&state_.mutex);
  return state_.calls;
}

void FakePort::Emit(const QString& member, const QVariantList& arguments) {
  QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPortPath),
                                                   QString::fromLatin1(kPortInterface), member);
  signal.setArguments(arguments);
  QDBusConnection(connection_name_).send(signal);
}

void FakePort::Flush() {
  // The bus handles a connection's messages in order: the answer to this call comes after the
  // signals sent before it have been routed.
  QDBusConnection(connection_name_)
      .interface()
      ->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
}

void FakePort::run() {
  FakePortObject object(state_);
  bool owned = false;
  {
    QDBusConnection bus = QDBusConnection::connectToBus(address_, connection_name_);
    owned =
        bus.isConnected() &&
        bus.registerObject(QString::fromLatin1(kPortPath), &object,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
        bus.registerService(QString::fromLatin1(kPortService));
  }
  {
    QMutexLocker lock(&ready_mutex_);
    ready_ = owned ? 1 : -1;
    ready_changed_.wakeAll();
  }
  if (owned) {
    exec();
  }
  QDBusConnection::disconnectFromBus(connection_name_);
}

}  // namespace test_support
