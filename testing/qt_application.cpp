// One QApplication for the whole test program, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusVariant>
#include <QMetaType>
#include <memory>

#include "jobsniffer/event_sniffer_form.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    application_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setApplicationName(QString::fromUtf8(jobsniffer::kApplicationTitle.data(),
                                                       jobsniffer::kApplicationTitle.size()));
    // A one-shot window closes itself; the test program goes on.
    QApplication::setQuitOnLastWindowClosed(false);
    qRegisterMetaType<QDBusVariant>();
  }

  void TearDown() override { application_.reset(); }

 private:
  int argc_ = 1;
  char name_[20] = "jobsniffer_bus_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> application_;
};

// Google Test takes ownership of the environment.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<QtEnvironment>().release());

}  // namespace
