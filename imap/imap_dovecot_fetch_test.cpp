// Fetching from a real Dovecot: every message with its flags, the exact commands, and no
// temporary file left behind.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "imap/imap_client.h"
#include "message/message.h"
#include "message/message_collection.h"
#include "testing/dovecot_server.h"
#include "testing/private_temp_dir.h"
#include "testing/recording_proxy.h"

namespace imap {
namespace {

using message::flAnswered;
using message::flDeleted;
using message::flDraft;
using message::flFlagged;
using message::flSeen;
using message::MessageFlagSet;
using test_support::DovecotServer;
using test_support::PrivateTempDir;
using test_support::RecordingProxy;
using Lines = std::vector<std::string>;

// Stores four messages with different flags in alice's inbox, fetches them all through a recording
// proxy, and compares subjects, flags, bodies and the client's commands. The messages must be in
// place before the mailbox is opened, as the counts are read then. The client quits before the
// recorded lines are compared, so that LOGOUT is among them.
TEST(DovecotFetchTest, FetchesEveryMessageWithItsFlags) {
  if (const std::string reason = DovecotServer::UnavailableReason(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  DovecotServer dovecot;
  test_support::Maildir inbox = dovecot.Inbox("alice");
  struct Stored {
    const char* subject;
    // Maildir's own letters, in alphabetical order: D draft, F flagged, R answered, S seen, T
    // trashed, which Dovecot reports as deleted.
    const char* maildir_flags;
    bool in_new;
  } stored[] = {
      {"plain unread", "", true},
      {"read and answered", "RS", false},
      {"flagged draft", "DF", false},
      {"deleted", "T", false},
  };
  for (const Stored& s : stored) {
    inbox.AddMessage(std::string("From: Ann <ann@example.org>\nTo: alice@example.org\nSubject: ") +
                         s.subject + "\n\nBody of " + s.subject + ".\n",
                     s.maildir_flags, s.in_new);
  }

  RecordingProxy proxy(dovecot.Host(), dovecot.Port());
  ImapClient client;
  client.SetHost(proxy.Host());
  client.SetPort(proxy.Port());
  client.SetUsername("alice");
  client.SetPassword("secret");
  client.Establish(true);
  ASSERT_EQ(client.ProtocolState(), psAuthenticated) << dovecot.Log();
  ASSERT_TRUE(client.OpenMailbox("inbox"));
  EXPECT_EQ(client.Mailbox().MessageCount, 4);
  // Only "read and answered" carries S, so 4 - 1 = 3 are unseen; being a draft or deleted does not
  // make a message seen.
  EXPECT_EQ(client.Mailbox().UnseenCount, 3);

  message::MessageCollection collection;
  ASSERT_TRUE(client.FetchAllMessages(&collection));
  ASSERT_EQ(collection.Count(), 4);
  // Fetching RFC822 marks a message seen, and the server reports the flags as they are now.
  const MessageFlagSet expected[] = {
      {flSeen}, {flSeen, flAnswered}, {flSeen, flDraft, flFlagged}, {flSeen, flDeleted}};
  // The stored, expected and fetched messages are matched by index, so a new entry in one table
  // needs its partner in the other and a new count here.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(stored[i].subject);
    const message::Message& msg = collection.Messages(i);
    EXPECT_EQ(msg.Subject(), stored[i].subject);
    // The server may add the recent flag, above all for the message delivered to "new". Clearing
    // that one bit leaves the others to be compared exactly.
    EXPECT_EQ(msg.Flags().Bits() & ~(1u << message::flRecent), expected[i].Bits());
    EXPECT_EQ(msg.UID(), "");  // not asked for
    ASSERT_FALSE(msg.Body().Empty());
    EXPECT_EQ(msg.Body()[0], std::string("Body of ") + stored[i].subject + ".");
  }
  EXPECT_EQ(client.LastLoadError(), "");
  client.Quit();

  // STATUS comes before SELECT because it gives the number of unseen messages, which SELECT does
  // not. Each message then gets its own FETCH by sequence number, 1 to 4.
  EXPECT_EQ(proxy.ClientLines(), (Lines{
                                     "C1 LOGIN alice secret",
                                     "C2 CAPABILITY",
                                     "C3 CAPABILITY",
                                     "C4 STATUS \"inbox\" (UNSEEN)",
                                     "C5 SELECT \"inbox\"",
                                     "C6 FETCH 1 (RFC822 FLAGS)",
                                     "C7 FETCH 2 (RFC822 FLAGS)",
                                     "C8 FETCH 3 (RFC822 FLAGS)",
                                     "C9 FETCH 4 (RFC822 FLAGS)",
                                     "C10 LOGOUT",
                                 }));
  // The collection is still alive here, so the check also covers temporary files that fetched
  // messages might hold on to.
  EXPECT_EQ(PrivateTempDir::LeftoverFiles(), Lines{});
}

}  // namespace
}  // namespace imap
