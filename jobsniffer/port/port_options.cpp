#include "jobsniffer/port/port_options.h"

#include <charconv>

namespace jobsniffer {

namespace {

bool ParsePause(std::string_view text, int& pause_ms) {
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < 0 || value > 60000) {
    return false;
  }
  pause_ms = value;
  return true;
}

}  // namespace

std::string PortFolderIn(std::string_view base_folder) {
  std::string folder(base_folder);
  if (folder.empty() || folder.back() != '/') {
    folder.push_back('/');
  }
  folder.append("vellumora-port");
  return folder;
}

PortOptions DefaultPortOptions(std::string_view base_folder) {
  const std::string own_folder = PortFolderIn(base_folder);
  PortOptions options;
  options.spool_folder = own_folder + "/spool";
  options.output_folder = own_folder + "/output";
  options.printer_name = "Vellumora";
  return options;
}

PortCommandLine ParsePortCommandLine(const std::vector<std::string>& arguments,
                                     std::string_view base_folder) {
  PortCommandLine result;
  PortOptions options = DefaultPortOptions(base_folder);
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      result.show_usage = true;
      return result;
    }
    if (argument == "--version") {
      result.show_version = true;
      return result;
    }
    std::string_view name = argument;
    std::string value;
    bool has_value = false;
    if (const size_t equals = argument.find('=');
        argument.starts_with("--") && equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      value = std::string(argument.substr(equals + 1));
      has_value = true;
    }
    std::string* target = nullptr;
    if (name == "--spool") {
      target = &options.spool_folder;
    } else if (name == "--output") {
      target = &options.output_folder;
    } else if (name == "--printer") {
      target = &options.printer_name;
    } else if (name != "--pause") {
      result.error = "unknown argument '" + std::string(argument) + "'";
      return result;
    }
    if (!has_value) {
      if (i + 1 == arguments.size()) {
        result.error = "missing value after '" + std::string(name) + "'";
        return result;
      }
      value = arguments[++i];
    }
    if (target != nullptr) {
      if (target != &options.printer_name && value.empty()) {
        result.error = "empty folder after '" + std::string(name) + "'";
        return result;
      }
      *target = value;
    } else if (!ParsePause(value, options.pause_ms)) {
      result.error = "'" + value + "' is not a pause in milliseconds (0 to 60000)";
      return result;
    }
  }
  result.options = std::move(options);
  return result;
}

}  // namespace jobsniffer
