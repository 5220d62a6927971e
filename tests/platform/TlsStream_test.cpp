/*
 * Checks the client side of TLS against a peer that serves certificates of a test authority. A
 * test starts a peer, connects over loopback, hands the connection to StartTls and compares the
 * outcome: the kind of failure, the reason, the facts about the certificate, and the stream, which
 * is null on failure. What the peer saw is read from it line by line. The certificates are made
 * once and shared by the whole suite.
 */
#include "platform/TlsStream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "support/TlsTestPeer.h"

namespace dorvane::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::TestCertificates;
using testing::TlsTestPeer;

class TlsStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Certificates_ = std::make_unique<TestCertificates>(); }
  static void TearDownTestSuite() { Certificates_.reset(); }

  // A peer serving the named certificate; further arguments go to it as they stand.
  static std::unique_ptr<TlsTestPeer> ServePeer(const std::string& certificate,
                                                std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {"tls", "--cert", Certificates_->Certificate(certificate),
                                          "--key", Certificates_->Key(certificate)};
    // The extra arguments follow the certificate and key, as in "--echo" and "50331648" for the
    // big transfer.
    arguments.insert(arguments.end(), more.begin(), more.end());
    return std::make_unique<TlsTestPeer>(arguments);
  }

  // A failed connect is recorded but does not stop here, because the fatal ASSERT macros need a
  // function that returns void. The caller then gets a connection that is not open, and StartTls
  // reports kSetup.
  static TcpConnection ConnectTo(const TlsTestPeer& peer) {
    TcpConnection connection;
    EXPECT_EQ(connection.Connect("127.0.0.1", peer.Port(), seconds(10)),
              ConnectOutcome::kConnected);
    return connection;
  }

  // Options with the check turned on and the test authority as the trusted one; address says that
  // name is an IP address and is to be matched as one.
  static TlsOptions Trusting(std::string name, bool address = false) {
    return TlsOptions{std::move(name), address, Certificates_->Ca(), true};
  }

  static std::unique_ptr<TestCertificates> Certificates_;
};

std::unique_ptr<TestCertificates> TlsStreamTest::Certificates_;

struct HandshakeCase {
  const char* Name;
  const char* Certificate;  // served by the peer
  TlsOptions Options;       // CaFile "ca" stands for the test authority
  TlsFailureKind Expected;
  const char* Sni;  // the name the peer received; "-" for none, "" when it failed
};

// Rows three to seven each spoil one thing: the authority, the name, the address, the dates, or a
// name that stands only in the CN, which does not count as a match. The last three rows repeat
// such certificates with Verify off and must connect. The SNI loses the final dot of "localhost.",
// and an address is not sent as SNI at all.
TEST_F(TlsStreamTest, ChecksTrustNameAndDatesUnlessTurnedOff) {
  // clang-format off
  const std::vector<HandshakeCase> cases = {
      {"trusted name",        "good",       {"localhost", false, "ca", true},  TlsFailureKind::kNone,         "localhost"},
      {"trusted address",     "good",       {"127.0.0.1", true,  "ca", true},  TlsFailureKind::kNone,         "-"},
      {"unknown authority",   "good",       {"localhost", false, "",   true},  TlsFailureKind::kUntrusted,    ""},
      {"wrong name",          "wrong_name", {"localhost", false, "ca", true},  TlsFailureKind::kNameMismatch, ""},
      {"wrong address",       "good",       {"127.0.0.2", true,  "ca", true},  TlsFailureKind::kNameMismatch, ""},
      {"expired",             "expired",    {"localhost", false, "ca", true},  TlsFailureKind::kExpired,      ""},
      {"name only in the CN", "cn_only",    {"localhost", false, "ca", true},  TlsFailureKind::kNameMismatch, ""},
      {"name with final dot", "good",       {"localhost.", false, "ca", true}, TlsFailureKind::kNone,         "localhost"},
      {"unchecked authority", "good",       {"localhost", false, "",   false}, TlsFailureKind::kNone,         "localhost"},
      {"unchecked name",      "wrong_name", {"localhost", false, "ca", false}, TlsFailureKind::kNone,         "localhost"},
      {"unchecked dates",     "expired",    {"localhost", false, "ca", false}, TlsFailureKind::kNone,         "localhost"},
  };
  // clang-format on
  for (HandshakeCase test : cases) {
    SCOPED_TRACE(test.Name);
    // The loop works on a copy of the row, so the mark can be replaced by the real path here.
    if (test.Options.CaFile == "ca") {
      test.Options.CaFile = Certificates_->Ca();
    }
    // Declared before the outcome, so that the stream is destroyed before the peer it talks to.
    const auto peer = ServePeer(test.Certificate);
    TlsOutcome outcome = StartTls(ConnectTo(*peer), test.Options, seconds(10));

    EXPECT_EQ(outcome.Failure, test.Expected) << outcome.Reason;
    // Subject and issuer must be filled in after a failed check too, as the reason is compared
    // with them below.
    EXPECT_NE(outcome.Facts.Subject.find("CN="), std::string::npos) << outcome.Facts.Subject;
    EXPECT_NE(outcome.Facts.Issuer.find("CN=Dorvane Test CA"), std::string::npos)
        << outcome.Facts.Issuer;
    if (test.Expected != TlsFailureKind::kNone) {
      EXPECT_EQ(outcome.Stream, nullptr);
      // The reason names the certificate that failed, for the user to look at.
      EXPECT_NE(outcome.Reason.find(outcome.Facts.Subject), std::string::npos) << outcome.Reason;
      EXPECT_NE(outcome.Reason.find(outcome.Facts.Issuer), std::string::npos) << outcome.Reason;
      // rfind from position 0 can match only at the start, so this checks a prefix and lets the
      // peer add its own details.
      EXPECT_EQ(peer->NextLine().rfind("handshake failed", 0), 0u);
      continue;
    }
    ASSERT_NE(outcome.Stream, nullptr);
    EXPECT_EQ(peer->NextLine(), std::string("handshake sni ") + test.Sni);
    EXPECT_TRUE(outcome.Facts.Version == "TLSv1.2" || outcome.Facts.Version == "TLSv1.3")
        << outcome.Facts.Version;
    EXPECT_FALSE(outcome.Facts.Cipher.empty());
    EXPECT_EQ(outcome.Facts.Verified, test.Options.Verify);
    // Unchecked, the stream still says what the check would have found.
    EXPECT_EQ(outcome.Facts.Unverified.empty(), test.Options.Verify) << outcome.Facts.Unverified;
  }
}

// The system's store is read as a hashed folder; SSL_CERT_DIR points it at one that
// holds the test authority.
TEST_F(TlsStreamTest, SystemStoreIsTrustedWithoutCaFile) {
  // The variable acts on the whole process, so it is removed again right after the handshake,
  // before a check can end the test.
  setenv("SSL_CERT_DIR", Certificates_->Store().c_str(), 1);
  const auto peer = ServePeer("good");
  const TlsOutcome outcome =
      StartTls(ConnectTo(*peer), TlsOptions{"localhost", false, "", true}, seconds(10));
  unsetenv("SSL_CERT_DIR");
  EXPECT_EQ(outcome.Failure, TlsFailureKind::kNone) << outcome.Reason;
  EXPECT_TRUE(outcome.Facts.Verified);
}

TEST_F(TlsStreamTest, UnusableCaFileOrConnectionIsASetupFailure) {
  const auto peer = ServePeer("good");
  TlsOptions options = Trusting("localhost");
  options.CaFile = Certificates_->Key("good");  // a key, not a certificate
  const TlsOutcome outcome = StartTls(ConnectTo(*peer), options, seconds(10));
  EXPECT_EQ(outcome.Failure, TlsFailureKind::kSetup);
  // The reason has to name the file, so that the user knows which setting to look at.
  EXPECT_NE(outcome.Reason.find(options.CaFile), std::string::npos) << outcome.Reason;
  EXPECT_EQ(outcome.Stream, nullptr);

  // This connection was never opened, so the failure must come from the setup and not from the
  // time limit.
  const TlsOutcome unconnected = StartTls(TcpConnection(), Trusting("localhost"), seconds(1));
  EXPECT_EQ(unconnected.Failure, TlsFailureKind::kSetup);
  EXPECT_EQ(unconnected.Stream, nullptr);
}

TEST_F(TlsStreamTest, PeerThatNeverSpeaksTlsEndsTheHandshake) {
  struct PeerCase {
    const char* Mode;
    TlsFailureKind Expected;
  };
  for (const PeerCase test : {PeerCase{"silent", TlsFailureKind::kTimedOut},
                              PeerCase{"plain", TlsFailureKind::kHandshake}}) {
    SCOPED_TRACE(test.Mode);
    TlsTestPeer peer({test.Mode});
    // The silent peer uses up the whole 700 ms; the plain one must be told apart as a failed
    // handshake, not as a time-out.
    const TlsOutcome outcome = StartTls(ConnectTo(peer), Trusting("localhost"), milliseconds(700));
    EXPECT_EQ(outcome.Failure, test.Expected) << outcome.Reason;
    EXPECT_EQ(outcome.Stream, nullptr);
    EXPECT_FALSE(outcome.Reason.empty());
    // The connection was let go: the peer saw the client leave.
    EXPECT_EQ(peer.NextLine(), "closed");
  }
}

// Many megabytes each way through a 64 KiB window, as the transport sends them, come
// back byte for byte; then an idle receive times out, and Close says close_notify.
TEST_F(TlsStreamTest, BigTransferBothWaysThenCloseNotify) {
  // 48 << 20 is 50331648 bytes, which makes 768 blocks of 64 KiB.
  constexpr std::size_t kSize = 48 << 20;
  constexpr std::size_t kBlock = 64 << 10;
  const auto peer = ServePeer("good", {"--echo", std::to_string(kSize)});
  TlsOutcome outcome = StartTls(ConnectTo(*peer), Trusting("localhost"), seconds(10));
  ASSERT_NE(outcome.Stream, nullptr) << outcome.Reason;
  ByteStream& stream = *outcome.Stream;

  std::string sent(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) {
    // Takes bits 13 to 20 of the product: byte 0 is 0, byte 1 is 0xBB. The pattern repeats only
    // after 2 MiB, or 32 blocks, so a lost, doubled or swapped neighbouring block shows in the
    // comparison.
    sent[i] = static_cast<char>((i * 2654435761u) >> 13);
  }
  // Nothing is received until everything is sent, so a peer that waited for its echo to be taken
  // before reading on would stall this loop.
  for (std::size_t at = 0; at < kSize; at += kBlock) {
    ASSERT_TRUE(stream.SendAll(std::string_view(sent).substr(at, kBlock), seconds(30)));
  }
  std::string received;
  std::vector<char> buffer(kBlock);
  while (received.size() < kSize) {
    const ReceiveResult result = stream.Receive(buffer.data(), buffer.size(), seconds(30));
    ASSERT_EQ(result.Status, ReceiveStatus::kData) << received.size();
    // A receive may give fewer bytes than the buffer holds, so only Count bytes are taken and the
    // loop goes by the total.
    received.append(buffer.data(), result.Count);
  }
  EXPECT_TRUE(received == sent);  // not printed: 48 MiB

  EXPECT_EQ(stream.Receive(buffer.data(), buffer.size(), milliseconds(100)).Status,
            ReceiveStatus::kTimedOut);
  // Running out of time does not end the stream; the caller may receive again.
  EXPECT_TRUE(stream.IsOpen());
  stream.Close();
  EXPECT_FALSE(stream.IsOpen());
  // The peer's lines come in the order it wrote them, so the handshake line has to be taken before
  // the closing one.
  EXPECT_EQ(peer->NextLine(), "handshake sni localhost");
  EXPECT_EQ(peer->NextLine(), "closed clean");
}

}  // namespace
}  // namespace dorvane::platform
