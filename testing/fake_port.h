#pragma once

#include <QDBusContext>
#include <QDBusVariant>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantList>
#include <QWaitCondition>

namespace test_support {

// What the fake port answers and what it was asked; shared by the test and the port's thread.
struct FakePortState {
  QMutex mutex;
  QString printer;
  QString document;
  QString path;
  // A method named here answers with an error instead of its text.
  QString failing_method;
  // A method named here never answers, as a port that hangs.
  QString silent_method;
  // Every call in the order received: "GetPrinter", "GetDocument", "GetPath(<type>:<value>)".
  QStringList calls;
};

// org.vellumora.Port1 answering from FakePortState.
class FakePortObject : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.vellumora.Port1")

 public:
  explicit FakePortObject(FakePortState& state) : state_(state) {}

 public slots:
  QString GetPrinter();
  QString GetDocument();
  QString GetPath(const QDBusVariant& option);

 signals:
  void StartDocPort();
  void EndDocPort();

 private:
  QString Answer(const QString& call, const QString& method, const QString& text);

  FakePortState& state_;
};

// A printer port scripted by the test. It owns org.vellumora.Port on the bus at `address` and
// answers on a thread of its own, so that code under test may block on its answers while the
// test's thread waits.
class FakePort : private QThread {
 public:
  // Returns once the name is owned; throws when that does not happen in time.
  explicit FakePort(QString address);
  ~FakePort() override;

  void SetTexts(const QString& printer, const QString& document, const QString& path);
  void FailMethod(const QString& method);
  void SilenceMethod(const QString& method);
  QStringList Calls();

  // Sends a signal of the port interface from the name's owner.
  void Emit(const QString& member, const QVariantList& arguments = {});

  // Returns once the bus has passed on every signal sent so far.
  void Flush();

 private:
  void run() override;

  const QString address_;
  const QString connection_name_;
  FakePortState state_;
  QMutex ready_mutex_;
  QWaitCondition ready_changed_;
  int ready_ = 0;  // 1 when the name is owned, -1 when registering failed.
};

}  // namespace test_support
