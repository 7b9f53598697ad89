#pragma once

#include <string>
#include <string_view>

namespace test_support {

// `bytes` in padded base64, made with OpenSSL's encoder: what the tests compare the client's
// wire bytes with, and write into servers' files.
std::string Base64Text(std::string_view bytes);

}  // namespace test_support
