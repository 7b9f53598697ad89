#include "args/argument_lookup.h"

namespace args {
namespace {

std::string LowerCaseCopy(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return lower;
}

}  // namespace

std::string GetArgumentValue(std::string_view key, std::span<const std::string> arguments) {
  if (key.empty()) {
    return {};
  }
  for (std::size_t i = 0; i < arguments.size() && i < kMaxExaminedArguments; ++i) {
    const std::string& argument = arguments[i];
    // An empty argument stands where the argument list used to end.
    if (argument.empty()) {
      break;
    }
    const std::string lower = LowerCaseCopy(argument);
    const std::size_t at = lower.find(key);
    if (at == std::string::npos) {
      continue;
    }
    // Help requests such as "/?" or "-?" carry no value: they answer with the key itself.
    if (lower.size() <= 2 && key.size() == 1) {
      return std::string(key);
    }
    const std::string_view value =
        std::string_view(argument).substr(at + key.size(), kMaxValueLength);
    std::string result;
    result.reserve(value.size());
    for (const char c : value) {
      if (c != '"') {
        result.push_back(c);
      }
    }
    return result;
  }
  return {};
}

std::string GetNamedArgument(char letter, std::span<const std::string> arguments) {
  const char equals_key[] = {letter, '='};
  std::string value = GetArgumentValue(std::string_view(equals_key, 2), arguments);
  if (value.empty()) {
    const char colon_key[] = {letter, ':'};
    value = GetArgumentValue(std::string_view(colon_key, 2), arguments);
  }
  return value;
}

}  // namespace args
