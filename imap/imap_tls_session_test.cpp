// The STARTTLS decisions of ImapClient with a scripted server: when the upgrade is asked
// for, what happens when the server does not offer it or refuses it, and the tags around it.
// The TLS sessions themselves are tested against Dovecot.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imap/imap_client.h"
#include "imap/imap_errors.h"
#include "imap/tls_errors.h"
#include "net/net_errors.h"
#include "testing/scripted_imap_server.h"

namespace imap {
namespace {

using test_support::ScriptedImapServer;
using Lines = std::vector<std::string>;

enum class Outcome { kLoggedIn, kPreauth, kNotOffered, kRefused, kUpgradeFailed };

TEST(ImapTlsSessionTest, StartTlsDecisions) {
  struct Case {
    const char* name;
    TlsUsage usage;
    const char* transcript;
    Outcome outcome;
    Lines client_lines;
  };
  const Case cases[] = {
      {"explicit, not in the greeting's capabilities: plain text as before",
       utUseExplicitTLS,
       R"(
         S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready
         C: C1 LOGIN alice secret
         S: C1 OK Logged in
         C: C2 CAPABILITY
         S: * CAPABILITY IMAP4rev1
         S: C2 OK done
         C: C3 CAPABILITY
         S: * CAPABILITY IMAP4rev1
         S: C3 OK done
       )",
       Outcome::kLoggedIn,
       {"C1 LOGIN alice secret", "C2 CAPABILITY", "C3 CAPABILITY"}},
      {"explicit, a greeting without capabilities: the probe takes C1, LOGIN the next tag",
       utUseExplicitTLS,
       R"(
         S: * OK ready
         C: C1 CAPABILITY
         S: * CAPABILITY IMAP4rev1 LOGIN-REFERRALS
         S: C1 OK done
         C: C2 LOGIN alice secret
         S: C2 OK Logged in
         C: C3 CAPABILITY
         S: * CAPABILITY IMAP4rev1
         S: C3 OK done
         C: C4 CAPABILITY
         S: * CAPABILITY IMAP4rev1
         S: C4 OK done
       )",
       Outcome::kLoggedIn,
       {"C1 CAPABILITY", "C2 LOGIN alice secret", "C3 CAPABILITY", "C4 CAPABILITY"}},
      {"explicit, PREAUTH: nothing to upgrade before log-in",
       utUseExplicitTLS,
       R"(
         S: * PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] logged in as alice
         C: C1 CAPABILITY
         S: * CAPABILITY IMAP4rev1
         S: C1 OK done
       )",
       Outcome::kPreauth,
       {"C1 CAPABILITY"}},
      {"required, not in the greeting's capabilities",
       utUseRequireTLS,
       "S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready",
       Outcome::kNotOffered,
       {}},
      {"required, not in the probe's answer",
       utUseRequireTLS,
       R"(
         S: * OK ready
         C: C1 CAPABILITY
         S: * CAPABILITY IMAP4rev1 STARTTLSX
         S: C1 OK done
       )",
       Outcome::kNotOffered,
       {"C1 CAPABILITY"}},
      {"required, a refused probe",
       utUseRequireTLS,
       R"(
         S: * OK ready
         C: C1 CAPABILITY
         S: C1 BAD not now
       )",
       Outcome::kNotOffered,
       {"C1 CAPABILITY"}},
      {"required, PREAUTH",
       utUseRequireTLS,
       "S: * PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] logged in",
       Outcome::kNotOffered,
       {}},
      {"explicit, offered but refused",
       utUseExplicitTLS,
       R"(
         S: * OK [CAPABILITY IMAP4rev1 STARTTLS] ready
         C: C1 STARTTLS
         S: C1 NO not today
       )",
       Outcome::kRefused,
       {"C1 STARTTLS"}},
      {"required, offered in the probe but refused",
       utUseRequireTLS,
       R"(
         S: * OK ready
         C: C1 CAPABILITY
         S: * CAPABILITY IMAP4rev1 starttls
         S: C1 OK done
         C: C2 STARTTLS
         S: C2 BAD no
       )",
       Outcome::kRefused,
       {"C1 CAPABILITY", "C2 STARTTLS"}},
      // Whether the injected line is still buffered when the upgrade starts (refused before
      // the handshake) or is read as the server's first TLS record, the upgrade fails.
      {"accepted, then plain text",
       utUseExplicitTLS,
       R"(
         S: * OK [CAPABILITY IMAP4rev1 STARTTLS] ready
         C: C1 STARTTLS
         S: C1 OK Begin TLS negotiation now.
         S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] injected in the clear
       )",
       Outcome::kUpgradeFailed,
       {"C1 STARTTLS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedImapServer server(c.transcript);
    ImapClient client;
    client.SetHost(server.Host());
    client.SetPort(server.Port());
    client.SetUsername("alice");
    client.SetPassword("secret");
    client.SetUseTLS(c.usage);
    switch (c.outcome) {
      case Outcome::kLoggedIn:
      case Outcome::kPreauth:
        EXPECT_TRUE(client.Establish(true));
        EXPECT_EQ(client.ProtocolState(), psAuthenticated);
        EXPECT_EQ(client.CapabilityList(), Lines{"IMAP4rev1"});
        break;
      case Outcome::kNotOffered:
        EXPECT_THROW(client.Establish(true), TlsNotOfferedError);
        break;
      case Outcome::kRefused:
        EXPECT_THROW(client.Establish(true), StartTlsRefusedError);
        break;
      case Outcome::kUpgradeFailed:
        EXPECT_THROW(client.Establish(true), net::MailError);
        break;
    }
    if (c.outcome != Outcome::kLoggedIn && c.outcome != Outcome::kPreauth) {
      // The connection is closed without another word in the clear, and the error is the
      // one reported: the clean-up's Quit has nothing left to log out.
      EXPECT_EQ(client.ProtocolState(), psNonAuthenticated);
      EXPECT_FALSE(client.Connected());
      EXPECT_THROW(client.Quit(), ClosedSocketError);
    }
    ASSERT_TRUE(server.WaitDone());
    EXPECT_EQ(server.Failure(), "");
    Lines lines = server.ClientLines();
    if (c.outcome == Outcome::kUpgradeFailed) {
      // The client's TLS hello followed STARTTLS; that is binary, and no command.
      for (const std::string& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos);
      lines.resize(std::min(lines.size(), c.client_lines.size()));
    }
    EXPECT_EQ(lines, c.client_lines);
  }
}

}  // namespace
}  // namespace imap
