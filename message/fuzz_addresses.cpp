// Feeds arbitrary header values to the address-list parser and composes every item again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message/email_address.h"
#include "message/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  message::EmailAddressList list;
  try {
    list.ParseAddresses(value);
  } catch (const message::EmailParseError&) {
    // The items made before the error stay and must compose like any other.
  }
  for (int i = 0; i < list.Count(); ++i) {
    const message::EmailAddressItem& item = list[i];
    const std::string text = item.Text();
    (void)item.Domain();
    (void)item.User();
    // Composing and parsing again must not fail in a way other than the typed error.
    message::EmailAddressItem again;
    try {
      again.SetText(text);
    } catch (const message::EmailParseError&) {
    }
    (void)again.Text();
  }
  message::EmailAddressItem single;
  try {
    single.SetText(value);
  } catch (const message::EmailParseError&) {
  }
  (void)single.Text();
  return 0;
}
