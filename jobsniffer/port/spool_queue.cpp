#include "jobsniffer/port/spool_queue.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace jobsniffer {

namespace fs = std::filesystem;

std::string SpoolQueue::Next() {
  bool read = false;
  for (;;) {
    if (next_ == batch_.size()) {
      if (read) {
        return {};
      }
      ReadBatch();
      read = true;
    }
    while (next_ < batch_.size()) {
      std::string name = std::move(batch_[next_++]);
      std::error_code error;
      if (set_aside_.count(name) == 0 && fs::is_regular_file(fs::path(folder_) / name, error)) {
        return name;
      }
    }
  }
}

void SpoolQueue::ReadBatch() {
  batch_.clear();
  next_ = 0;
  std::error_code error;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    std::error_code type_error;
    if (name.empty() || name.front() == '.' || !it->is_regular_file(type_error) ||
        set_aside_.count(name) != 0) {
      continue;
    }
    batch_.push_back(std::move(name));
  }
  std::sort(batch_.begin(), batch_.end());
}

}  // namespace jobsniffer
