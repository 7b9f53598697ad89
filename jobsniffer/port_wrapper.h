#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "base/bus_time_limit.h"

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

// Connecting to the port or calling it failed, or it did not answer in time; the text is the
// bus's explanation or names what took too long.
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

  // How long each call on the bus may take, the port's and the bus's own; calls that take
  // longer fail with PortError. Set it before connecting.
  int TimeoutMs() const { return timeout_ms_; }
  void SetTimeoutMs(int value) { timeout_ms_ = value; }

  bool AutoConnect() const { return auto_connect_; }
  void SetAutoConnect(bool value) { auto_connect_ = value; }
  ConnectKind GetConnectKind() const { return connect_kind_; }
  void SetConnectKind(ConnectKind value) { connect_kind_ = value; }

  // Called by the owner once the properties are set: connects at once when AutoConnect is on.
  void Loaded();

  // Does nothing while connected. Otherwise obtains the port object (asking the bus to start
  // the port when the name has no owner and the kind allows it), subscribes to its events,
  // then takes the port's interface. Throws PortError when there is no object, or when the bus
  // or a port being started does not answer within TimeoutMs(); nothing stays subscribed then.
  void Connect();

  // Cancels the subscription and lets go of the interface.
  void Disconnect();

  bool Connected() const { return connected_; }

  // The port's three texts as the port reports them (UTF-8 bytes). Each connects first when
  // needed and throws PortError when the call fails or gets no answer within TimeoutMs().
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
  void TakeInterface();
  std::string CallForText(const QString& method, const QVariantList& arguments);
  // "<what> within <n> s", for a call that got no answer in time.
  std::string NoAnswer(const std::string& what) const;

  QDBusConnection bus_;
  int timeout_ms_ = base::kDefaultBusTimeLimitSeconds * 1000;
  bool auto_connect_ = false;
  ConnectKind connect_kind_ = ckRunningOrNew;
  bool subscribed_ = false;
  bool connected_ = false;
};

}  // namespace jobsniffer
