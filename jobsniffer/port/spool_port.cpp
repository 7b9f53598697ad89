#include "jobsniffer/port/spool_port.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace jobsniffer {

namespace fs = std::filesystem;

SpoolPort::SpoolPort(PortOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      printer_(QString::fromStdString(options_.printer_name)) {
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
  // A document in progress or the pause after it keeps its timer; the folder is read again
  // when that runs out.
  if (!next_document_.isActive()) {
    next_document_.start(0);
  }
}

void SpoolPort::TakeNextDocument() {
  std::vector<std::string> waiting;
  std::error_code error;
  for (fs::directory_iterator it(options_.spool_folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code type_error;
    if (name.empty() || name.front() == '.' || !it->is_regular_file(type_error) ||
        stuck_.count(name) != 0) {
      continue;
    }
    waiting.push_back(name);
  }
  if (waiting.empty()) {
    return;
  }
  std::sort(waiting.begin(), waiting.end());
  const std::string& name = waiting.front();
  const std::string target = (fs::path(options_.output_folder) / name).string();

  document_ = QString::fromStdString(name);
  path_ = QString::fromStdString(target);
  emit StartDocPort();
  const std::string failure =
      MoveDocument((fs::path(options_.spool_folder) / name).string(), target);
  if (!failure.empty()) {
    std::fprintf(stderr, "vellumora-port: cannot move '%s': %s\n", name.c_str(), failure.c_str());
    stuck_.insert(name);
    path_.clear();
  }
  emit EndDocPort();
  // The texts stay until the pause is over, so that a listener can read them; then the folder
  // is read again for the next document.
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
