#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace message {

// One e-mail address: the stored Address and display Name, the composed Text, and Domain and
// User derived from Address. An item lives either inside an EmailAddressList or on its own.
class EmailAddressItem {
 public:
  EmailAddressItem() = default;
  EmailAddressItem(std::string address, std::string name)
      : address_(std::move(address)), name_(std::move(name)) {}
  EmailAddressItem(const EmailAddressItem&) = delete;
  EmailAddressItem& operator=(const EmailAddressItem&) = delete;

  // Copies Address and Name.
  void Assign(const EmailAddressItem& other);

  const std::string& Address() const { return address_; }
  void SetAddress(std::string address) { address_ = std::move(address); }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // The composed line: FormatAddress alone when Name is empty or equals Address upper-cased;
  // otherwise Name (in double quotes with backslash escapes unless every byte is an atom
  // character or a blank), a blank, and FormatAddress.
  std::string Text() const;
  // Parses one address text into Name and Address (both replaced). Comments are dropped and
  // a quoted name loses its quotes. Throws EmailParseError ("@ Outside address") for an "@"
  // after the closing ">"; Name and Address then hold what was gathered before it.
  void SetText(std::string_view text);

  // The address part of Text: "" (or "<>" when only Name is set); the bare address when Name
  // is empty; "<address>" otherwise. A local part with a byte outside the atom characters
  // (other than a dot as the first such byte) is written quoted, always inside "<" ">".
  std::string FormatAddress() const;

  // The text after the last "@" of Address ("" without "@"). Writing replaces everything from
  // the first "@" on by "@" + value, or appends "@" + value when there is no "@".
  std::string Domain() const;
  void SetDomain(std::string_view domain);
  // The text before the last "@" of Address ("" without "@"). Writing replaces everything up
  // to and including the first "@" by value + "@", or puts value + "@" in front.
  std::string User() const;
  void SetUser(std::string_view user);

 private:
  std::string address_;
  std::string name_;
};

// The addresses of one header, in the order they appear.
class EmailAddressList {
 public:
  EmailAddressList() = default;
  EmailAddressList(const EmailAddressList&) = delete;
  EmailAddressList& operator=(const EmailAddressList&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // Index from 0 to Count() - 1; std::out_of_range otherwise.
  EmailAddressItem& Items(int index);
  const EmailAddressItem& Items(int index) const;
  EmailAddressItem& operator[](int index) { return Items(index); }
  const EmailAddressItem& operator[](int index) const { return Items(index); }

  // Appends a new empty item and returns it; the reference stays valid until the item is
  // deleted or the list cleared.
  EmailAddressItem& Add();
  void Delete(int index);
  void Clear() { items_.clear(); }
  // Replaces the items by copies of the items of `other`.
  void Assign(const EmailAddressList& other);

  // Clears the list and refills it from a header value: addresses separated by commas, groups
  // ("name: a, b;") reduced to their members, quotes and comments respected. Entries that
  // compose to nothing or to "<>" are dropped. On EmailParseError the list keeps the items
  // made so far, the failing one included with what it had gathered unless that composes to
  // nothing.
  void ParseAddresses(std::string_view value);

 private:
  std::vector<std::unique_ptr<EmailAddressItem>> items_;
};

}  // namespace message
