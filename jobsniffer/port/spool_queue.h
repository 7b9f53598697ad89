#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace jobsniffer {

// The documents waiting in a spool folder, handed out one at a time. The folder is read once
// per batch: the regular files in it (links followed; names that begin with "." left out, so a
// writer can fill one and rename it when complete) are listed and sorted by name, and are then
// handed out in that order. Files that arrive meanwhile wait for the next batch, which is read
// when the current one is used up. So a spool of n files costs one listing and one sort, not n:
// reading the whole folder again for every document made a full spool take quadratic time.
class SpoolQueue {
 public:
  explicit SpoolQueue(std::string folder) : folder_(std::move(folder)) {}

  // The name of the next document: the next one of the current batch that is still a regular
  // file in the folder (one that went away in the meantime is passed over). When the batch is
  // used up, the folder is read again for a new one, at most once per call. Empty when nothing
  // waits, or when the folder cannot be read.
  std::string Next();

  // Leaves `name` out of every later batch: a document that could not be moved would
  // otherwise come back in each of them.
  void SetAside(const std::string& name) { set_aside_.insert(name); }

 private:
  void ReadBatch();

  const std::string folder_;
  std::vector<std::string> batch_;
  std::size_t next_ = 0;
  std::set<std::string> set_aside_;
};

}  // namespace jobsniffer
