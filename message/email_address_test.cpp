#include "message/email_address.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "message/errors.h"

namespace message {
namespace {

TEST(EmailAddressText, ParsesOneAddressAndComposesItBack) {
  struct Case {
    const char* text;
    const char* name;
    const char* address;
    const char* composed;
  };
  const Case cases[] = {
      {"John Doe <j@x.y>", "John Doe", "j@x.y", "John Doe <j@x.y>"},
      {"  John   Doe   <j@x.y>  ", "John Doe", "j@x.y", "John Doe <j@x.y>"},
      {"Ann\t<a@x.y>", "Ann", "a@x.y", "Ann <a@x.y>"},
      {"a@x.y", "", "a@x.y", "a@x.y"},
      {"<a@x.y>", "", "a@x.y", "a@x.y"},
      {"plainaddress", "", "plainaddress", "plainaddress"},
      {"john.doe@x.y", "", "john.doe@x.y", "john.doe@x.y"},
      {"a@x.y (Alice)", "", "a@x.y", "a@x.y"},
      {"Alice (work) <a@x.y>", "Alice", "a@x.y", "Alice <a@x.y>"},
      {"Ann (x (y) z) <a@x.y>", "Ann", "a@x.y", "Ann <a@x.y>"},
      {"<a(comment)@x.y>", "", "a@x.y", "a@x.y"},
      {"<a@x.y> (trailing comment)", "", "a@x.y", "a@x.y"},
      {"<a@x.y> ignored", "", "a@x.y", "a@x.y"},
      {"\"Doe, John\" <j@x.y>", "Doe, John", "j@x.y", "\"Doe, John\" <j@x.y>"},
      {"\"J. Doe\" <j@x.y>", "J. Doe", "j@x.y", "\"J. Doe\" <j@x.y>"},
      {"\"Quote \\\" In\" <q@x.y>", "Quote \"In", "q@x.y", "\"Quote \\\"In\" <q@x.y>"},
      {"<\"a b\"@x.y>", "", "a b@x.y", "<\"a b\"@x.y>"},
      {"<a @ x . y>", "", "a @x.y", "<\"a \"@x.y>"},
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"<>", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EmailAddressItem item("old", "old");
    item.SetText(c.text);
    EXPECT_EQ(item.Name(), c.name);
    EXPECT_EQ(item.Address(), c.address);
    EXPECT_EQ(item.Text(), c.composed);
  }
}

TEST(EmailAddressText, GluedOpeningQuoteKeepsItsText) {
  EmailAddressItem item;
  item.SetText("ab\"cd\" <a@x.y>");
  EXPECT_EQ(item.Name(), "abcd");
  EXPECT_EQ(item.Address(), "a@x.y");
}

TEST(EmailAddressText, InputMayBeTheItemsOwnText) {
  EmailAddressItem item("a@x.y", "Ann <b@x.y>");
  item.SetText(item.Name());
  EXPECT_EQ(item.Name(), "Ann");
  EXPECT_EQ(item.Address(), "b@x.y");
  item.SetDomain(item.Address());
  EXPECT_EQ(item.Address(), "b@b@x.y");

  EmailAddressList list;
  list.Add().SetName("c@x.y, d@x.y");
  list.ParseAddresses(list[0].Name());
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1].Address(), "d@x.y");
}

TEST(EmailAddressText, AtAfterClosingBracketFails) {
  EmailAddressItem item;
  try {
    item.SetText("Ann <a@x.y> b@z.w");
    FAIL() << "no error";
  } catch (const EmailParseError& e) {
    EXPECT_STREQ(e.what(), "@ Outside address");
  }
  // What was gathered before the error stays.
  EXPECT_EQ(item.Name(), "Ann");
  EXPECT_EQ(item.Address(), "a@x.y");
}

TEST(EmailAddressCompose, FormatAddressAndText) {
  struct Case {
    const char* address;
    const char* name;
    const char* format;
    const char* text;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"", "Ann", "<>", "Ann <>"},
      {"a@x.y", "", "a@x.y", "a@x.y"},
      {"a@x.y", "A@X.Y", "<a@x.y>", "<a@x.y>"},  // a name that is the address upper-cased
      {"a@x.y", "a@x.y", "<a@x.y>", "\"a@x.y\" <a@x.y>"},
      {"a\"b@x.y", "", "<\"a\\\"b\"@x.y>", "<\"a\\\"b\"@x.y>"},
      {"a\\b@x.y", "N", "<\"a\\\\b\"@x.y>", "N <\"a\\\\b\"@x.y>"},
      {"a.b c@x", "", "a.b c@x", "a.b c@x"},  // only the first odd byte is judged
      {"a b@c@d", "", "<\"a b@c\"@d>", "<\"a b@c\"@d>"},
      {"nodomain", "Bob", "<nodomain>", "Bob <nodomain>"},
      {"~x!#$%&'*+-/=?_`{|}@y", "", "~x!#$%&'*+-/=?_`{|}@y", "~x!#$%&'*+-/=?_`{|}@y"},
      {"a^b@y", "", "<\"a^b\"@y>", "<\"a^b\"@y>"},
      {"a@x.y", "Back\\slash", "<a@x.y>", "\"Back\\\\slash\" <a@x.y>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " / " + c.name);
    EmailAddressItem item(c.address, c.name);
    EXPECT_EQ(item.FormatAddress(), c.format);
    EXPECT_EQ(item.Text(), c.text);
  }
}

TEST(EmailAddressParts, DomainAndUser) {
  struct Case {
    const char* address;
    const char* domain;
    const char* user;
  };
  const Case reads[] = {{"u@d.x", "d.x", "u"}, {"a@b@c", "c", "a@b"}, {"noat", "", ""}};
  for (const Case& c : reads) {
    SCOPED_TRACE(c.address);
    EmailAddressItem item(c.address, "");
    EXPECT_EQ(item.Domain(), c.domain);
    EXPECT_EQ(item.User(), c.user);
  }

  struct Write {
    const char* address;
    const char* value;
    const char* after_domain;
    const char* after_user;
  };
  const Write writes[] = {
      {"u@d.x", "e.y", "u@e.y", "e.y@d.x"},
      {"u", "e.y", "u@e.y", "e.y@u"},
      {"a@b@c", "z", "a@z", "z@b@c"},
      {"", "z", "@z", "z@"},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.address);
    EmailAddressItem item(w.address, "");
    item.SetDomain(w.value);
    EXPECT_EQ(item.Address(), w.after_domain);
    item.SetAddress(w.address);
    item.SetUser(w.value);
    EXPECT_EQ(item.Address(), w.after_user);
  }
  EmailAddressItem item("d.x", "");
  item.SetUser("v");
  EXPECT_EQ(item.Address(), "v@d.x");
}

using Pairs = std::vector<std::pair<std::string, std::string>>;  // name, address

Pairs Collect(const EmailAddressList& list) {
  Pairs out;
  for (int i = 0; i < list.Count(); ++i) out.emplace_back(list[i].Name(), list[i].Address());
  return out;
}

TEST(EmailAddressList, ParseAddresses) {
  struct Case {
    const char* value;
    Pairs items;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"a@x.y", {{"", "a@x.y"}}},
      {"  a@x.y", {{"", "a@x.y"}}},
      {"\"Doe, John\" <j@x.y>, a@x.y", {{"Doe, John", "j@x.y"}, {"", "a@x.y"}}},
      {"friends: a@x.y, b@x.y;", {{"", "a@x.y"}, {"", "b@x.y"}}},
      {"undisclosed-recipients:;", {}},
      {"a, , b", {{"", "a"}, {"", "b"}}},
      {"a@x.y; b@x.y", {{"", "a@x.y"}, {"", "b@x.y"}}},
      {"a@x.y,\tb@x.y", {{"", "a@x.y"}, {"", "b@x.y"}}},
      {"Ann (Smith, A) <a@x.y>, b@x.y", {{"Ann", "a@x.y"}, {"", "b@x.y"}}},
      {"\"a\\\"b\" <c@x.y>, d@x.y", {{"a\"b", "c@x.y"}, {"", "d@x.y"}}},
      {"\"a:b;c\" <c@x.y>", {{"a:b;c", "c@x.y"}}},
      {"(a\\) b, c) x@y.z", {{"", "x@y.z"}}},
      {"<>, a@x.y, <>", {{"", "a@x.y"}}},
      {"<>", {{"", ""}}},  // a lone entry is taken as it is, even when it composes to nothing
      {"Team: Ann <a@x.y>, \"B, C\" <b@x.y>;, d@x.y",
       {{"Ann", "a@x.y"}, {"B, C", "b@x.y"}, {"", "d@x.y"}}},
      {"a@x.y,", {{"", "a@x.y"}}},
      {",,,", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EmailAddressList list;
    list.Add().SetAddress("stale");
    list.ParseAddresses(c.value);
    EXPECT_EQ(Collect(list), c.items);
  }
}

TEST(EmailAddressList, ComposedTextOfParsedItems) {
  EmailAddressList list;
  list.ParseAddresses("\"Doe, John\" <j@x.y>, a@x.y, John Doe <j@x.y>");
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0].Text(), "\"Doe, John\" <j@x.y>");
  EXPECT_EQ(list[1].Text(), "a@x.y");
  EXPECT_EQ(list[2].Text(), "John Doe <j@x.y>");
  EXPECT_EQ(list[2].Domain(), "x.y");
}

TEST(EmailAddressList, ParseErrorKeepsItemsMadeSoFar) {
  EmailAddressList list;
  EXPECT_THROW(list.ParseAddresses("a@x.y, <b@x.y> c@z.w, d@x.y"), EmailParseError);
  EXPECT_EQ(Collect(list), (Pairs{{"", "a@x.y"}, {"", "b@x.y"}}));
  // A failing item that gathered nothing is not kept.
  EXPECT_THROW(list.ParseAddresses("a@x.y, <> @z.w"), EmailParseError);
  EXPECT_EQ(Collect(list), (Pairs{{"", "a@x.y"}}));
}

TEST(EmailAddressList, AssignCopiesAndIndexIsChecked) {
  EmailAddressList source;
  source.ParseAddresses("A <a@x.y>, b@x.y");
  EmailAddressList copy;
  copy.Add();
  copy.Assign(source);
  EXPECT_EQ(Collect(copy), Collect(source));
  copy.Delete(0);
  EXPECT_EQ(Collect(copy), (Pairs{{"", "b@x.y"}}));
  EXPECT_THROW(copy.Items(1), std::out_of_range);
  EXPECT_THROW(copy.Delete(-1), std::out_of_range);
}

}  // namespace
}  // namespace message
