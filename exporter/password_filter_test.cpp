#include "exporter/password_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace exporter {
namespace {

// The password `pa"ss\word` of alice at imap.test:993 in every form the log-in may have sent,
// and texts a server might send back; the base64 texts were made with another encoder.
TEST(WithoutPasswordTest, HidesEveryFormTheLogInSent) {
  ExportSettings settings;
  settings.user_name = "alice";
  settings.password = R"(pa"ss\word)";
  settings.host = "imap.test";
  settings.port = 993;
  const struct Case {
    const char* what;
    std::string text;
    std::string shown;
  } cases[] = {
      {"nothing of it", "C1 NO [AUTHENTICATIONFAILED] Authentication failed.",
       "C1 NO [AUTHENTICATIONFAILED] Authentication failed."},
      {"as it is", R"(unknown user alice/pa"ss\word)", "unknown user alice/********"},
      {"quoted and escaped as LOGIN sent it", R"(BAD in: LOGIN alice "pa\"ss\\word")",
       R"(BAD in: LOGIN alice "********")"},
      {"escaped without its quotes", R"(near pa\"ss\\word)", "near ********"},
      {"PLAIN's initial response", "BAD AUTHENTICATE PLAIN AGFsaWNlAHBhInNzXHdvcmQ= not accepted",
       "BAD AUTHENTICATE PLAIN ******** not accepted"},
      {"XOAUTH2's", "echo dXNlcj1hbGljZQFhdXRoPUJlYXJlciBwYSJzc1x3b3JkAQE=", "echo ********"},
      {"OAUTHBEARER's",
       "[bixhPWFsaWNlLAFob3N0PWltYXAudGVzdAFwb3J0PTk5MwFhdXRoPUJlYXJlciBwYSJzc1x3b3JkAQE=]",
       "[********]"},
      {"each of several", R"(pa"ss\word, pa"ss\word and AGFsaWNlAHBhInNzXHdvcmQ=)",
       "********, ******** and ********"},
      {"the decoded XOAUTH2 response",
       "user=alice\x01"
       R"(auth=Bearer pa"ss\word)"
       "\x01\x01",
       "user=alice\x01"
       "auth=Bearer ********\x01\x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WithoutPassword(c.text, settings), c.shown);
  }

  // A password that is a piece of the hiding mark, and one inside a longer form of itself: each
  // occurrence is replaced once, and the longer form goes whole.
  settings.password = "*";
  EXPECT_EQ(WithoutPassword("a*b", settings), "a********b");
  settings.user_name = "u";
  settings.password = "dXNl";  // the start of every XOAUTH2 response in base64
  const std::string xoauth2 = "dXNlcj11AWF1dGg9QmVhcmVyIGRYTmwBAQ==";
  EXPECT_EQ(WithoutPassword("x " + xoauth2 + " y dXNl", settings), "x ******** y ********");

  settings.password = base::Secret();
  EXPECT_EQ(WithoutPassword("anything", settings), "anything");
}

}  // namespace
}  // namespace exporter
