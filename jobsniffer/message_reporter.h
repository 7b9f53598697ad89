#pragma once

#include <string>

namespace jobsniffer {

// Tells the user something that needs no answer but an OK. The window speaks through this so
// that tests can record what a person would have been shown.
class MessageReporter {
 public:
  virtual ~MessageReporter() = default;

  // Shows `text` under `title` with a single OK button; returns once it has been acknowledged.
  virtual void ShowMessage(const std::string& title, const std::string& text) = 0;
};

// The desktop's message box, for a run with a person in front of the window.
class MessageBoxReporter final : public MessageReporter {
 public:
  void ShowMessage(const std::string& title, const std::string& text) override;
};

// One line "<title>: <text>" on standard error, for a run that nobody watches: it returns at
// once, where a message box would wait for a click that never comes. The text may come from a
// bus peer, so its control characters are shown as '?'.
class StandardErrorReporter final : public MessageReporter {
 public:
  void ShowMessage(const std::string& title, const std::string& text) override;
};

}  // namespace jobsniffer
