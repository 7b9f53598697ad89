// A stand-in telephony service for dialkick's tests. It owns the service name on the session
// bus and appends one line per RequestMakeCall it receives to a record file: the method name
// and the four texts, separated by tabs. Anything else it receives is recorded as
// "unexpected ..." and refused.
//
//   telephony_stand_in serve RECORD
//       Serve until the first call has been answered (for start-up by the bus).
//   telephony_stand_in idle
//       Connect to the bus and never take the name, until the bus goes away: a service that
//       the bus starts but that never comes up.
//   telephony_stand_in run RECORD OUT ERR [--no-name] [--refuse | --silent] -- PROGRAM [ARGS...]
//       Own the name (unless --no-name), run PROGRAM with its standard output and error in
//       OUT and ERR, serve calls meanwhile, and end with PROGRAM's exit code. With --refuse,
//       each RequestMakeCall is recorded and then answered with an error; with --silent it is
//       recorded and never answered.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kExitUsage = 120;
constexpr int kExitNoBus = 121;
constexpr int kExitNameTaken = 122;
constexpr int kExitProgramDidNotStart = 123;
constexpr int kExitTimedOut = 124;
constexpr int kExitProgramCrashed = 125;
constexpr int kSafetyTimeoutMs = 30000;

class Recorder : public QDBusVirtualObject {
 public:
  enum class Answer { kReply, kRefuse, kNone };

  Recorder(std::string record_path, Answer answer, std::function<void()> on_call)
      : record_path_(std::move(record_path)), answer_(answer), on_call_(std::move(on_call)) {}

  QString introspect(const QString& /*path*/) const override {
    return QStringLiteral(
        "<interface name=\"org.vellumora.Telephony1\">"
        "<method name=\"RequestMakeCall\">"
        "<arg direction=\"in\" type=\"s\"/><arg direction=\"in\" type=\"s\"/>"
        "<arg direction=\"in\" type=\"s\"/><arg direction=\"in\" type=\"s\"/>"
        "<arg direction=\"out\" type=\"i\"/>"
        "</method></interface>");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage) {
      return false;
    }
    if (message.interface() == QLatin1String("org.vellumora.Telephony1") &&
        message.member() == QLatin1String("RequestMakeCall") &&
        message.signature() == QLatin1String("ssss")) {
      std::string line = "RequestMakeCall";
      for (const QVariant& argument : message.arguments()) {
        line += '\t' + argument.toString().toStdString();
      }
      Record(line);
      if (answer_ == Answer::kRefuse) {
        connection.send(
            message.createErrorReply(QStringLiteral("org.vellumora.Telephony1.Error.Refused"),
                                     QStringLiteral("the line is busy")));
      } else if (answer_ == Answer::kReply) {
        connection.send(message.createReply(QVariant::fromValue<int>(0)));
      }
      on_call_();
      return true;
    }
    Record("unexpected " + message.interface().toStdString() + "." +
           message.member().toStdString() + "(" + message.signature().toStdString() + ")");
    connection.send(message.createErrorReply(QDBusError::UnknownMethod, "not a telephony call"));
    return true;
  }

 private:
  void Record(const std::string& line) {
    std::ofstream out(record_path_, std::ios::app | std::ios::binary);
    out << line << '\n';
  }

  std::string record_path_;
  Answer answer_;
  std::function<void()> on_call_;
};

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  QCoreApplication application(argc, argv);
  if (arguments.size() == 1 && arguments[0] == "idle") {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
      return kExitNoBus;
    }
    bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"),
                &application, SLOT(quit()));
    QTimer::singleShot(kSafetyTimeoutMs, &application,
                       [] { QCoreApplication::exit(kExitTimedOut); });
    return application.exec();
  }
  if (arguments.size() < 2 || (arguments[0] != "serve" && arguments[0] != "run")) {
    std::fputs(
        "usage: telephony_stand_in serve RECORD | idle | run RECORD OUT ERR [--no-name] "
        "[--refuse | --silent] -- ...\n",
        stderr);
    return kExitUsage;
  }
  const bool serve = arguments[0] == "serve";
  const std::string& record_path = arguments[1];

  QStringList program;
  bool own_name = true;
  Recorder::Answer answer = Recorder::Answer::kReply;
  QString out_path;
  QString err_path;
  if (!serve) {
    std::size_t i = 4;
    if (arguments.size() < 6) {
      return kExitUsage;
    }
    out_path = QString::fromStdString(arguments[2]);
    err_path = QString::fromStdString(arguments[3]);
    for (; i < arguments.size() && arguments[i] != "--"; ++i) {
      if (arguments[i] == "--no-name") {
        own_name = false;
      } else if (arguments[i] == "--refuse") {
        answer = Recorder::Answer::kRefuse;
      } else if (arguments[i] == "--silent") {
        answer = Recorder::Answer::kNone;
      } else {
        return kExitUsage;
      }
    }
    if (i >= arguments.size() || arguments[i] != "--") {
      return kExitUsage;
    }
    for (++i; i < arguments.size(); ++i) {
      program << QString::fromStdString(arguments[i]);
    }
    if (program.isEmpty()) {
      return kExitUsage;
    }
  }

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "telephony_stand_in: no session bus\n");
    return kExitNoBus;
  }
  Recorder recorder(record_path, answer, [&] {
    // Leave the reply time to leave before the connection goes away.
    if (serve) {
      QTimer::singleShot(200, &application, [] { QCoreApplication::exit(0); });
    }
  });
  bus.registerVirtualObject(QStringLiteral("/org/vellumora/Telephony"), &recorder);
  if (own_name && !bus.registerService(QStringLiteral("org.vellumora.Telephony"))) {
    std::fprintf(stderr, "telephony_stand_in: the service name is taken\n");
    return kExitNameTaken;
  }

  QTimer::singleShot(kSafetyTimeoutMs, &application, [] { QCoreApplication::exit(kExitTimedOut); });
  if (serve) {
    return application.exec();
  }

  QProcess process;
  process.setStandardOutputFile(out_path);
  process.setStandardErrorFile(err_path);
  process.setProgram(program.takeFirst());
  process.setArguments(program);
  QObject::connect(
      &process, &QProcess::finished, &application, [](int exit_code, QProcess::ExitStatus status) {
        QCoreApplication::exit(status == QProcess::NormalExit ? exit_code : kExitProgramCrashed);
      });
  process.start();
  if (!process.waitForStarted(10000)) {
    return kExitProgramDidNotStart;
  }
  const int exit_code = application.exec();
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(5000);
  }
  return exit_code;
}
