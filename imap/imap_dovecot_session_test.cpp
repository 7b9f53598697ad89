// ImapClient against a real Dovecot: log-in, capabilities, selection and counts.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imap/imap_client.h"
#include "message/message.h"
#include "message/message_collection.h"
#include "testing/dovecot_server.h"
#include "testing/recording_proxy.h"

namespace imap {
namespace {

using test_support::DovecotServer;
using test_support::RecordingProxy;
using Lines = std::vector<std::string>;

// Fills an inbox and a draft folder with numbered messages, then checks what the client reports
// about log-in, capabilities and the selected mailbox. One test connects directly and uses the
// same client twice, first with a wrong password; the other goes through a recording proxy to
// compare the commands as well. The number given to a message appears in its sender, subject and
// body.
std::string Message(int n) {
  return "From: Sender " + std::to_string(n) +
         " <sender@example.org>\r\n"
         "To: alice@example.org\r\n"
         "Subject: message " +
         std::to_string(n) +
         "\r\n"
         "\r\n"
         "Body of message " +
         std::to_string(n) + ".\r\n";
}

class DovecotSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string reason = DovecotServer::UnavailableReason(); !reason.empty()) {
      GTEST_SKIP() << reason;
    }
    dovecot_ = std::make_unique<DovecotServer>();
    test_support::Maildir inbox = dovecot_->Inbox("alice");
    // Only the first of the three has S, so the inbox holds two unseen messages and the first of
    // them is number 2.
    inbox.AddMessage(Message(1), "S");
    inbox.AddMessage(Message(2), "FR");
    inbox.AddMessage(Message(3), "", /*in_new=*/true);
    // The on-disk name in modified UTF-7: u-umlaut is U+00FC, whose bytes 00 FC become "APw"
    // between "&" and "-". Of its two drafts only the second is seen, which leaves one unseen.
    test_support::Maildir drafts = inbox.Folder("Entw&APw-rfe");
    drafts.AddMessage(Message(4), "D");
    drafts.AddMessage(Message(5), "DS");
  }

  std::unique_ptr<DovecotServer> dovecot_;
};

TEST_F(DovecotSessionTest, RefusesAWrongPasswordAndAcceptsTheRightOne) {
  ImapClient client;
  client.SetHost(dovecot_->Host());
  client.SetPort(dovecot_->Port());
  client.SetUsername("alice");
  client.SetPassword("wrong");
  client.Establish(true);
  EXPECT_EQ(client.ProtocolState(), psNonAuthenticated) << dovecot_->Log();
  EXPECT_EQ(client.LastReply().Code(), "OK");  // the capability request after the refusal
  client.Quit();

  // Host, port and user name are kept across Quit, so only the password has to be set again.
  client.SetPassword("secret");
  client.Establish(true);
  EXPECT_EQ(client.ProtocolState(), psAuthenticated) << dovecot_->Log();
  EXPECT_FALSE(client.GreetingBanner().empty());
  // Must end the test when the list is empty, as front() below would then be undefined.
  ASSERT_FALSE(client.CapabilityList().empty());
  EXPECT_EQ(client.CapabilityList().front(), "IMAP4rev1");
  client.Quit();
  EXPECT_EQ(client.ProtocolState(), psNonAuthenticated);
}

TEST_F(DovecotSessionTest, SelectsInboxAndAFolderWithAnEightBitName) {
  RecordingProxy proxy(dovecot_->Host(), dovecot_->Port());
  ImapClient client;
  client.SetHost(proxy.Host());
  client.SetPort(proxy.Port());
  client.SetUsername("alice");
  client.SetPassword("secret");
  client.Establish(true);
  ASSERT_EQ(client.ProtocolState(), psAuthenticated) << dovecot_->Log();

  ASSERT_TRUE(client.OpenMailbox("inbox")) << dovecot_->Log();
  EXPECT_EQ(client.ProtocolState(), psSelected);
  EXPECT_EQ(client.Mailbox().MailboxName, "inbox");
  EXPECT_EQ(client.Mailbox().MessageCount, 3);
  EXPECT_EQ(client.Mailbox().UnseenCount, 2);
  // A sequence number, not a count: message 1 is seen, so the first unseen one is 2.
  EXPECT_EQ(client.Mailbox().FirstUnseen, 2);
  EXPECT_FALSE(client.Mailbox().UidValidity.empty());
  // Dovecot names READ-WRITE only in the tagged completion, which is not searched.
  EXPECT_TRUE(client.Mailbox().IsReadOnly);
  // These are the flags the mailbox knows, not those in use: no message in this inbox is a draft.
  EXPECT_TRUE(client.Mailbox().MailboxFlags.Contains(message::flDraft));

  // The folder's name is Latin-1 bytes here; on the wire and on disk it is modified UTF-7.
  ASSERT_TRUE(client.OpenMailbox("Entw\xFCrfe"));
  EXPECT_EQ(client.Mailbox().MessageCount, 2);
  EXPECT_EQ(client.Mailbox().UnseenCount, 1);
  EXPECT_FALSE(client.OpenMailbox("no such folder"));
  // A failed SELECT leaves no mailbox selected, so the folder opened before is not kept and the
  // state falls back from selected to authenticated.
  EXPECT_EQ(client.ProtocolState(), psAuthenticated);
  client.Quit();

  // A mailbox is left simply by selecting the next one, with no CLOSE between. For the missing
  // folder SELECT is still sent after STATUS, so the refusal of C8 alone does not end the attempt.
  EXPECT_EQ(proxy.ClientLines(), (Lines{
                                     "C1 LOGIN alice secret",
                                     "C2 CAPABILITY",
                                     "C3 CAPABILITY",
                                     "C4 STATUS \"inbox\" (UNSEEN)",
                                     "C5 SELECT \"inbox\"",
                                     "C6 STATUS \"Entw&APw-rfe\" (UNSEEN)",
                                     "C7 SELECT \"Entw&APw-rfe\"",
                                     "C8 STATUS \"no such folder\" (UNSEEN)",
                                     "C9 SELECT \"no such folder\"",
                                     "C10 LOGOUT",
                                 }));
}

}  // namespace
}  // namespace imap
