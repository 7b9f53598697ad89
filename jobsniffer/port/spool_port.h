#pragma once

#include <QDBusVariant>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <string>

#include "jobsniffer/port/port_options.h"
#include "jobsniffer/port/spool_queue.h"

namespace jobsniffer {

// The stand-in printer port behind org.vellumora.Port1: every regular file that appears in the
// spool folder is one print document. For each it emits StartDocPort, moves the file into the
// output folder and emits EndDocPort. Until the next document starts, GetDocument reports the
// file's name and GetPath the path it was moved to (empty when the move failed). Files whose
// names begin with "." are left alone, so a writer can fill one and rename it when complete.
// Documents are taken in batches (SpoolQueue): those waiting when the folder is read, in name
// order, then those that arrived meanwhile.
class SpoolPort : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.vellumora.Port1")

 public:
  // Starts watching the spool folder; both folders must be ready (PreparePortFolders). Throws
  // std::runtime_error when the spool folder cannot be watched. Documents already waiting are
  // taken at the next turn of the event loop.
  explicit SpoolPort(PortOptions options, QObject* parent = nullptr);

 public slots:
  Q_SCRIPTABLE QString GetPrinter() const;
  Q_SCRIPTABLE QString GetDocument() const;
  Q_SCRIPTABLE QString GetPath(const QDBusVariant& option) const;

 signals:
  Q_SCRIPTABLE void StartDocPort();
  Q_SCRIPTABLE void EndDocPort();

 private slots:
  void SpoolChanged();
  void TakeNextDocument();

 private:
  // Moves `from` to `to`, replacing a file of that name; copies when the folders lie on
  // different file systems. Returns an error text, empty on success.
  static std::string MoveDocument(const std::string& from, const std::string& to);

  PortOptions options_;
  QFileSystemWatcher watcher_;
  QTimer next_document_;
  QString printer_;
  QString document_;
  QString path_;
  // Files that could not be moved are set aside there; they are not taken again.
  SpoolQueue waiting_;
};

}  // namespace jobsniffer
