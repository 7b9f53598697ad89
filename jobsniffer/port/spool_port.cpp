#include "jobsniffer/port/spool_port.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/terminal_text.h"

namespace jobsniffer {

namespace fs = std::filesystem;

SpoolPort::SpoolPort(PortOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      printer_(QString::fromStdString(options_.printer_name)),
      waiting_(options_.spool_folder) {
  if (!watcher_.addPath(QString::fromStdString(options_.spool_folder))) {
    throw std::runtime_error("cannot watch the folder '" + options_.spool_folder + "'");
  }
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &SpoolPort::SpoolChanged);
  next_document_.setSingleShot(true);
  connect(&next_document_, &QTimer::timeout, this, &SpoolPort::TakeNextDocument);
  next_document_.start(0);
}

QString SpoolPort::GetPrinter() const { return printer_; }

QString SpoolPort::GetDocument() const { return document_; }

QString SpoolPort::GetPath(const QDBusVariant& /*option*/) const { return path_; }

void SpoolPort::SpoolChanged() {
  // A document in progress or the pause after it keeps its timer; the next document is taken
  // when that runs out.
  if (!next_document_.isActive()) {
    next_document_.start(0);
  }
}

void SpoolPort::TakeNextDocument() {
  const std::string name = waiting_.Next();
  if (name.empty()) {
    return;
  }
  const std::string target = (fs::path(options_.output_folder) / name).string();

  document_ = QString::fromStdString(name);
  path_ = QString::fromStdString(target);
  emit StartDocPort();
  const std::string failure =
      MoveDocument((fs::path(options_.spool_folder) / name).string(), target);
  if (!failure.empty()) {
    // A file name may hold any byte but "/", terminal controls included.
    std::fprintf(stderr, "vellumora-port: cannot move '%s': %s\n", base::TerminalSafe(name).c_str(),
                 failure.c_str());
    waiting_.SetAside(name);
    path_.clear();
  }
  emit EndDocPort();
  // The texts stay until the pause is over, so that a listener can read them; then the next
  // document of the batch is taken, or the folder is read again when the batch is done.
  next_document_.start(options_.pause_ms);
}

std::string SpoolPort::MoveDocument(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error == std::errc::cross_device_link) {
    error.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (!error) {
      fs::remove(from, error);
    }
  }
  return error ? error.message() : std::string();
}

}  // namespace jobsniffer
