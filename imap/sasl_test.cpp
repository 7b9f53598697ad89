/*
 * Checks the client's side of SASL log-in against fixed texts: the first response of each
 * mechanism, base64 in both directions, whole AUTHENTICATE exchanges, and the list of forms a
 * password takes on the wire. Secrets are revealed into plain strings so that they can be
 * compared. The exchange test plays a list of challenges in order against one SaslExchange,
 * because each answer depends on the state the earlier ones left.
 */
#include "imap/sasl.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace imap {
namespace {

using namespace std::string_literals;

// Keeps "no response" apart from an empty response, which a plain string could not do.
std::optional<std::string> Shown(const std::optional<base::Secret>& secret) {
  return secret ? std::optional<std::string>(secret->Reveal()) : std::nullopt;
}

// The example exchanges of the mechanisms' own descriptions, byte for byte; the base64 texts
// were made with another encoder (Python's).
TEST(SaslTest, InitialResponses) {
  const struct Case {
    const char* what;
    SaslMechanism mechanism;
    std::string user;
    std::string secret;
    std::string host;
    int port;
    // Nothing here means that the values cannot be carried. The texts are split after \x01 where
    // "auth" follows, since a hex escape would take in the "a" as one more digit, and those
    // holding a NUL need the s suffix to keep their full length.
    std::optional<std::string> response;
    // Null skips the base64 checks for the row.
    const char* base64;
  } cases[] = {
      {"plain", smPlain, "alice", "s3cr3t!", "h", 143, "\0alice\0s3cr3t!"s, "AGFsaWNlAHMzY3IzdCE="},
      {"xoauth2", smXOAuth2, "someuser@example.com",
       "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg", "imap.gmail.com", 993,
       "user=someuser@example.com\x01"
       "auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg\x01\x01",
       "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNrQmhkSFJ"
       "o"
       "ZG1semRHRXVZMjl0Q2cBAQ=="},
      {"oauthbearer", smOAuthBearer, "user@example.com",
       "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==", "server.example.com", 143,
       "n,a=user@example.com,\x01host=server.example.com\x01port=143\x01"
       "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01",
       "bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9MTQzAWF1dGg9QmVhcmVyIHZ"
       "G"
       "OWRmdDRxbVRjMk52YjNSbGNrQmhiSFJoZG1semRHRXVZMjl0Q2c9PQEB"},
      {"oauthbearer escapes the user name", smOAuthBearer, "a,b=c", "t", "h", 993,
       "n,a=a=2Cb=3Dc,\x01host=h\x01port=993\x01"
       "auth=Bearer t\x01\x01",
       nullptr},
      {"plain carries line breaks", smPlain, "u", "a\r\nb", "h", 1, "\0u\0a\r\nb"s, nullptr},
      {"plain cannot carry a NUL", smPlain, "u", "a\0b"s, "h", 1, std::nullopt, nullptr},
      {"nor in the user name", smPlain, "u\0v"s, "pw", "h", 1, std::nullopt, nullptr},
      {"a token with a field end", smXOAuth2, "u",
       "tok\x01"
       "auth=x",
       "h", 1, std::nullopt, nullptr},
      {"a user name with a line break", smXOAuth2, "u\n", "tok", "h", 1, std::nullopt, nullptr},
      {"a token with DEL", smOAuthBearer, "u", "tok\x7F", "h", 1, std::nullopt, nullptr},
      {"a host with a control character", smOAuthBearer, "u", "tok", "h\x01x", 1, std::nullopt,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<base::Secret> response =
        SaslInitialResponse(c.mechanism, c.user, c.secret, c.host, c.port);
    EXPECT_EQ(Shown(response), c.response);
    // Encoding and decoding are each held against the fixed text, so an error that both share
    // cannot cancel itself out.
    if (c.base64 != nullptr && response) {
      EXPECT_EQ(EncodeBase64(response->Reveal()).Reveal(), c.base64);
      EXPECT_EQ(DecodeBase64(c.base64), c.response);
    }
  }
  EXPECT_EQ(SaslMechanismName(smPlain), "PLAIN");
  EXPECT_EQ(SaslMechanismName(smXOAuth2), "XOAUTH2");
  EXPECT_EQ(SaslMechanismName(smOAuthBearer), "OAUTHBEARER");
}

TEST(SaslTest, Base64BothWays) {
  // The test vectors of the base64 standard, and every byte value.
  const std::pair<std::string, std::string> known[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\x01", "AQ=="},
      {"\xFB\xFF", "+/8="},
  };
  for (const auto& [bytes, text] : known) {
    SCOPED_TRACE(text);
    EXPECT_EQ(EncodeBase64(bytes).Reveal(), text);
    EXPECT_EQ(DecodeBase64(text), bytes);
  }
  std::string every;
  for (int i = 0; i < 256; ++i) every += static_cast<char>(i);
  // 37 is one more than a multiple of three, so the lengths 0, 37, 74 and on pass through all
  // three remainders: no padding, "==" and "=".
  for (std::size_t length = 0; length <= every.size(); length += 37) {
    const std::string bytes = every.substr(0, length);
    EXPECT_EQ(DecodeBase64(EncodeBase64(bytes).Reveal()), bytes);
  }
  // Trimming comes before the length check, so the four characters left are a whole group.
  EXPECT_EQ(DecodeBase64("  Zm9v \r"), "foo");
  // "Zm9" and the unpadded JSON text (22 characters) fail on length, "Z===" and "====" on more
  // than two padding characters. "Zg=a" has the right length, but its "=" stands before the last
  // character and so counts as data outside the alphabet.
  for (const char* bad : {"Zm9", "Zm9v=", "Z===", "====", "Zg=a", "Zm 9v", "Zm9\x01", "Zm9-",
                          "eyJzdGF0dXMiOiI0MDEifQ", "not base64 at all"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(DecodeBase64(bad), std::nullopt);
  }
}

// One exchange as the client plays it: what it writes first, then its answer to each
// continuation request the server sends, and the error report it kept.
TEST(SaslTest, Exchanges) {
  const std::string json =
      R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})";
  const std::string json_base64 =
      "eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8i"
      "fQ==";
  const struct Case {
    const char* what;
    SaslMechanism mechanism;
    // True stands for a server with SASL-IR: the credentials go with the command, and the first
    // challenge already finds them sent.
    bool on_command;
    std::vector<std::string> challenges;
    std::string command;
    // One answer for each challenge, in the same order.
    std::vector<std::string> answers;  // "(raises)" for SaslCancelIgnoredError
    std::string server_error;
  } cases[] = {
      {"plain with SASL-IR", smPlain, true, {}, "AUTHENTICATE PLAIN AGFsaWNlAHB3", {}, ""},
      {"plain without", smPlain, false, {""}, "AUTHENTICATE PLAIN", {"AGFsaWNlAHB3"}, ""},
      {"plain asked once more is cancelled",
       smPlain,
       true,
       {"", "again"},
       "AUTHENTICATE PLAIN AGFsaWNlAHB3",
       {"*", "(raises)"},
       ""},
      {"a first challenge with text still gets the credentials",
       smPlain,
       false,
       {"Ready for credentials"},
       "AUTHENTICATE PLAIN",
       {"AGFsaWNlAHB3"},
       ""},
      {"xoauth2 refused: the error report is answered with an empty line",
       smXOAuth2,
       true,
       {json_base64},
       "AUTHENTICATE XOAUTH2 dXNlcj1hbGljZQFhdXRoPUJlYXJlciBwdwEB",
       {""},
       json},
      {"xoauth2 without SASL-IR",
       smXOAuth2,
       false,
       {"", json_base64, "more"},
       "AUTHENTICATE XOAUTH2",
       {"dXNlcj1hbGljZQFhdXRoPUJlYXJlciBwdwEB", "", "*"},
       json},
      {"oauthbearer refused: the error report is answered with ^A",
       smOAuthBearer,
       true,
       {json_base64},
       "AUTHENTICATE OAUTHBEARER bixhPWFsaWNlLAFob3N0PWgBcG9ydD0xNDMBYXV0aD1CZWFyZXIgcHcBAQ==",
       {"AQ=="},
       json},
      {"oauthbearer without SASL-IR, a report that is not base64",
       smOAuthBearer,
       false,
       {"", "Token expired"},
       "AUTHENTICATE OAUTHBEARER",
       {"bixhPWFsaWNlLAFob3N0PWgBcG9ydD0xNDMBYXV0aD1CZWFyZXIgcHcBAQ==", "AQ=="},
       "Token expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same values in every row, so each mechanism's base64 text recurs in the table wherever
    // its credentials are sent.
    std::optional<base::Secret> response =
        SaslInitialResponse(c.mechanism, "alice", "pw", "h", 143);
    ASSERT_TRUE(response);
    SaslExchange exchange(c.mechanism, std::move(*response), c.on_command);
    EXPECT_EQ(exchange.Command().Reveal(), c.command);
    // Checked before the loop, which indexes both lists with one counter.
    ASSERT_EQ(c.challenges.size(), c.answers.size());
    // In "xoauth2 without SASL-IR" the first challenge draws the credentials, the second is kept
    // as the error report and answered with an empty line, and the third is cancelled with "*". In
    // "plain asked once more" the cancel comes first, so the next challenge raises.
    for (std::size_t i = 0; i < c.challenges.size(); ++i) {
      if (c.answers[i] == "(raises)") {
        EXPECT_THROW(exchange.Respond(c.challenges[i]), SaslCancelIgnoredError);
      } else {
        EXPECT_EQ(exchange.Respond(c.challenges[i]).Reveal(), c.answers[i]);
      }
    }
    // "Token expired" has 13 characters, no multiple of four, so it fails to decode and is kept as
    // it came. A challenge after the report does not overwrite it.
    EXPECT_EQ(exchange.ServerError(), c.server_error);
  }
  // An empty response on the command still needs a sign of its own, or it would look like a
  // command sent without one.
  SaslExchange empty(smPlain, base::Secret(), true);
  EXPECT_EQ(empty.Command().Reveal(), "AUTHENTICATE PLAIN =");
}

TEST(SaslTest, PasswordWireForms) {
  const auto shown = [](const std::vector<base::Secret>& forms) {
    std::vector<std::string> texts;
    for (const base::Secret& form : forms) texts.emplace_back(form.Reveal());
    return texts;
  };
  // "pw" has nothing to escape, so the list holds the raw form and then the three base64 responses
  // in the order of the mechanisms.
  EXPECT_EQ(
      shown(PasswordWireForms("alice", "pw", "h", 143)),
      (std::vector<std::string>{"pw", "AGFsaWNlAHB3", "dXNlcj1hbGljZQFhdXRoPUJlYXJlciBwdwEB",
                                "bixhPWFsaWNlLAFob3N0PWgBcG9ydD0xNDMBYXV0aD1CZWFyZXIgcHcBAQ=="}));
  // Quoted for LOGIN, the escapes are what the server saw.
  const std::vector<std::string> quoted = shown(PasswordWireForms("u", "a\"b\\c", "h", 1));
  // Stops the test here when the list is too short for the two indexes below.
  ASSERT_GE(quoted.size(), 2u);
  EXPECT_EQ(quoted[0], "a\"b\\c");
  // The quote and the backslash each gain a backslash, five characters becoming seven; the
  // enclosing quotes are not part of the form.
  EXPECT_EQ(quoted[1], "a\\\"b\\\\c");
  // A blank needs the quotes but no escape: the raw form covers it.
  EXPECT_EQ(shown(PasswordWireForms("u", "a b", "h", 1)).size(), 4u);
  // Only PLAIN carries a control character.
  EXPECT_EQ(shown(PasswordWireForms("u", "a\x01", "h", 1)).size(), 2u);
  // No forms at all, not even the base64 responses, which would still hold the user name.
  EXPECT_TRUE(PasswordWireForms("u", "", "h", 1).empty());
}

}  // namespace
}  // namespace imap
