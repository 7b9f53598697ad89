#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

namespace test_support {

// How long any test waits for one thing to happen before it gives up.
inline constexpr int kWaitMs = 30000;

// A session bus of the test's own, run by dbus-run-session with a configuration whose only
// service folder is `service_folder`. The bus lives until this object goes, or until the test
// process dies: it waits on a pipe from this process and ends when that pipe closes.
class PrivateBus {
 public:
  PrivateBus(const std::string& work_folder, const std::string& service_folder);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const QString& Address() const { return address_; }

  // A new connection of this process to the bus; closed when the bus object goes.
  QDBusConnection Connect();

  // Whether `name` has an owner on the bus.
  bool HasOwner(const QString& name);

 private:
  QProcess process_;
  QString address_;
  QStringList connection_names_;
  QString observer_name_;
};

// Runs the event loop until `condition` holds; false when `timeout_ms` passed first.
bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = kWaitMs);

}  // namespace test_support
