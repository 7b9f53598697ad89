#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class QDBusInterface;

namespace jobsniffer {

// Where the printer port's object lives on the session bus.
inline constexpr char kPortService[] = "org.vellumora.Port";
inline constexpr char kPortPath[] = "/org/vellumora/Port";
inline constexpr char kPortInterface[] = "org.vellumora.Port1";

// How the wrapper finds the port object. On the bus only two ways differ: with
// ckRunningInstance the name must already have an owner; every other kind takes the owner when
// there is one and otherwise asks the bus to start the service.
enum ConnectKind : std::uint8_t {
  ckRunningOrNew,
  ckNewInstance,
  ckRunningInstance,
  ckRemote,
  ckAttachToInterface,
};

// Connecting to the port or calling it failed; the text is the bus's explanation.
class PortError : public std::runtime_error {
 public:
  explicit PortError(const std::string& message) : std::runtime_error(message) {}
};

// The printer port's automation object and its two events. Lives on the thread that runs the
// event loop; the events are delivered there, one at a time, through that loop.
class PortWrapper : public QObject {
  Q_OBJECT

 public:
  // A plain notification; the argument is always the wrapper that raised it.
  using NotifyEvent = std::function<void(PortWrapper& sender)>;

  // The port's event numbers.
  static constexpr int kStartDocPortEvent = 1;
  static constexpr int kEndDocPortEvent = 2;

  explicit PortWrapper(QDBusConnection bus, QObject* owner = nullptr);
  ~PortWrapper() override;  // Disconnects.

  bool AutoConnect() const { return auto_connect_; }
  void SetAutoConnect(bool value) { auto_connect_ = value; }
  ConnectKind GetConnectKind() const { return connect_kind_; }
  void SetConnectKind(ConnectKind value) { connect_kind_ = value; }

  // Called by the owner once the properties are set: connects at once when AutoConnect is on.
  void Loaded();

  // Does nothing while connected. Otherwise obtains the port object, subscribes to its events,
  // then takes its interface. Throws PortError when there is no object or it lacks the
  // interface; nothing stays subscribed then.
  void Connect();

  // Cancels the subscription and lets go of the interface.
  void Disconnect();

  bool Connected() const { return port_ != nullptr; }

  // The port's three texts as the port reports them (UTF-8 bytes). Each connects first when
  // needed and throws PortError when the call fails.
  std::string GetPrinter();
  std::string GetDocument();
  std::string GetPath();

  // Raises OnStartDocPort for event 1 and OnEndDocPort for event 2 when a handler is set;
  // every other number is ignored.
  void DispatchEvent(int event_id);

  NotifyEvent OnStartDocPort;
  NotifyEvent OnEndDocPort;

 private slots:
  void StartDocPortArrived();
  void EndDocPortArrived();

 private:
  void ObtainObject();
  bool Subscribe();
  void Unsubscribe();
  std::string CallForText(const QString& method, const QVariantList& arguments);

  QDBusConnection bus_;
  bool auto_connect_ = false;
  ConnectKind connect_kind_ = ckRunningOrNew;
  bool subscribed_ = false;
  std::unique_ptr<QDBusInterface> port_;
};

}  // namespace jobsniffer
