// The message step of MailSubmission over the scripted peer: the listed files, opened
// before connecting and sent as they were opened, the boundary, and the size MAIL FROM
// declares against the bytes the server receives.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/Base64.h"
#include "support/SubmissionRun.h"

namespace dorvane {
namespace {

using namespace testing;  // the scripted peer, its steps and the mail runner

class SubmissionMessageTest : public SubmissionTest {
 protected:
  void SetUp() override {
    SubmissionTest::SetUp();
    Folder = std::filesystem::temp_directory_path() /
             ("dorvane-submission-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(Folder);
  }
  void TearDown() override {
    std::filesystem::remove_all(Folder);
    SubmissionTest::TearDown();
  }
  Bytes File(const std::string& name, const std::string& content) const {
    const auto path = Folder / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::filesystem::path Folder;
};

TEST_F(SubmissionMessageTest, UnreadableOrMissingFileFailsWithoutConnecting) {
  const Bytes good = File("report.txt", "data");
  std::vector<std::pair<Bytes, Bytes>> cases = {
      {(Folder / "missing.txt").string(), "no such file"},
      {Folder.string(), "not a regular file"},
  };
#ifndef _WIN32
  const Bytes fifo = (Folder / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // would block a plain open for ever
  cases.emplace_back(fifo, "not a regular file");
  cases.emplace_back("/dev/zero", "not a regular file");
#endif
  for (const auto& [bad, why] : cases) {
    ScriptedSmtpPeer peer;
    MailValues values = To(peer);
    values.Files = std::vector<Bytes>{good, bad};
    const MailRun run = RunMail(values);
    EXPECT_EQ(peer.Sessions(), 0) << bad;
    EXPECT_EQ(run.BreakText, "Break from ATTACHMENT") << bad;
    EXPECT_TRUE(run.Statuses.empty()) << bad;
    EXPECT_EQ(run.Kind, FailureKind::kInput) << bad;
    EXPECT_EQ(run.Reason, bad + ": " + why);
  }
}

TEST_F(SubmissionMessageTest, BlankNamesAreSkippedAndNamesAreTrimmed) {
  const Bytes file = File("notes.txt", "some notes");
  {
    ScriptedSmtpPeer peer;
    MailValues values = To(peer);
    values.Files = std::vector<Bytes>{"", "  "};
    const MailRun run = RunMail(values);
    EXPECT_TRUE(run.Accepted);
    // Listed, if empty, names still make a multipart message, with the body part alone.
    ASSERT_FALSE(run.Boundary.empty());
    EXPECT_EQ(peer.DataContent().find("Content-Disposition"), std::string::npos);
  }
  {
    ScriptedSmtpPeer peer;
    MailValues values = To(peer);
    values.Files = std::vector<Bytes>{"", "  " + file + " "};
    const MailRun run = RunMail(values);
    EXPECT_TRUE(run.Accepted);
    ASSERT_FALSE(run.Boundary.empty());
    const std::string& data = peer.DataContent();
    EXPECT_NE(data.find("--" + run.Boundary + "\r\n"), std::string::npos);
    EXPECT_NE(data.find(Base64Encode("some notes")), std::string::npos);
    EXPECT_TRUE(data.ends_with("--" + run.Boundary + "--\r\n"));
  }
}

TEST_F(SubmissionMessageTest, FileThatShrankInsideDataAbortsWithoutEndingTheMessage) {
  const Bytes file = File("shrinking.txt", "soon shorter");
  ScriptedSmtpPeer peer;
  MailValues values = To(peer);
  values.Files = std::vector<Bytes>{file};
  const MailRun run = RunMail(values, [&file](const Bytes& status) {
    if (status == "Send head")
      std::filesystem::resize_file(file, 4);  // cut after the check, before its part
  });
  EXPECT_EQ(run.BreakText, "Break from ATTACHMENT");
  EXPECT_FALSE(run.Accepted);
  // Neither "." nor QUIT: inside DATA either would only end the message.
  EXPECT_EQ(peer.Lines().back(), "DATA");
  EXPECT_EQ(peer.DataContent().find("QUIT"), std::string::npos);
  EXPECT_EQ(run.ServerText, "354 go ahead\r\n");
}

TEST_F(SubmissionMessageTest, FileThatGrewIsSentAsItWasOpenedAndTheTraceSaysSo) {
  setenv("DORVANE_TRACE", "1", 1);
  const Bytes file = File("growing.log", "first lines");
  ScriptedSmtpPeer peer;
  MailValues values = To(peer);
  values.Files = std::vector<Bytes>{file};
  ::testing::internal::CaptureStderr();
  const MailRun run = RunMail(values, [&file](const Bytes& status) {
    if (status == "Send head") std::ofstream(file, std::ios::app) << " and more written later";
  });
  const std::string trace = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(run.Accepted);
  EXPECT_NE(peer.DataContent().find("\r\n" + Base64Encode("first lines") + "\r\n--"),
            std::string::npos);
  EXPECT_NE(trace.find("the file grew after it was opened; sent as it was then: " + file),
            std::string::npos)
      << trace;
}

#ifndef _WIN32  // FIFOs and links to devices are POSIX
// The file opened at the check is the one sent: a name that points to a FIFO or to an
// endless device by the time the part is written changes nothing.
TEST_F(SubmissionMessageTest, FileReplacedAfterTheCheckIsSentAsItWasOpened) {
  for (const std::string replacement : {"fifo", "/dev/zero"}) {
    const Bytes file =
        File(replacement == "fifo" ? "to-fifo.txt" : "to-zero.txt", "the checked content");
    ScriptedSmtpPeer peer;
    MailValues values = To(peer);
    values.Files = std::vector<Bytes>{file};
    const MailRun run = RunMail(values, [&](const Bytes& status) {
      if (status != "Send head") return;
      std::filesystem::remove(file);
      if (replacement == "fifo") {
        ::mkfifo(file.c_str(), 0600);
      } else {
        std::filesystem::create_symlink(replacement, file);
      }
    });
    EXPECT_TRUE(run.Accepted) << replacement;
    EXPECT_NE(peer.DataContent().find(Base64Encode("the checked content") + "\r\n--"),
              std::string::npos)
        << replacement;
  }
}
#endif

// The figure after " SIZE=" in a MAIL line; -1 without one.
long long DeclaredSize(const std::string& mailLine) {
  const std::size_t at = mailLine.find(" SIZE=");
  return at == std::string::npos ? -1 : std::stoll(mailLine.substr(at + 6));
}

// The bytes of a message as received, without the dots that stuffing doubled.
long long UnstuffedSize(const std::string& content) {
  long long size = static_cast<long long>(content.size());
  for (std::size_t pos = 0; pos < content.size();) {
    if (content[pos] == '.') --size;
    const std::size_t end = content.find('\n', pos);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return size;
}

// SIZE=n is the exact count of bytes between DATA's reply and the final ".", without the
// dots that stuffing doubled (RFC 1870), whatever the message holds and however its body
// goes out.
TEST_F(SubmissionMessageTest, DeclaredSizeIsTheBytesTheServerReceives) {
  struct Case {
    const char* Name;
    Lines Offered;
    Bytes Subject, Body;
    std::vector<Bytes> Files;
  };
  const Bytes umlauts =
      "Gr\xC3\xBC\xC3\x9F"
      "e aus K\xC3\xB6ln\n";
  const std::vector<Case> cases = {
      {"plain", {}, "Hello", "Hi Bob", {}},
      {"dots and bare line feeds", {}, "Hello", ".\n..x\r\n.\nend", {}},
      {"8-bit body as 8bit",
       {"8BITMIME"},
       "Gr\xC3\xBC\xC3\x9F"
       "e",
       umlauts + umlauts,
       {}},
      {"8-bit body quoted-printable", {}, "Hello", umlauts + Bytes(1500, 'x') + "\n", {}},
      {"long subject, pipelined", {"PIPELINING"}, Bytes(40, 'w') + " " + Bytes(900, 'y'), "Hi", {}},
      {"attachments",
       {"8BITMIME", "PIPELINING"},
       "Files",
       umlauts,
       {File("empty.bin", ""), File("odd.bin", Bytes(57 * 4 + 2, '\xFF')),
        File("r\xC3\xA9sum\xC3\xA9.txt", "line\n")}},
  };
  for (const Case& test : cases) {
    Lines offered = test.Offered;
    offered.push_back("SIZE 10485760");
    ScriptedSmtpPeer peer({{"EHLO", {Offers(offered)}}});
    MailValues values = To(peer);
    values.Subject = test.Subject;
    values.Body = test.Body;
    if (!test.Files.empty()) values.Files = test.Files;
    const MailRun run = RunMail(values);
    EXPECT_TRUE(run.Accepted) << test.Name;
    ASSERT_GE(peer.Lines().size(), 2u) << test.Name;
    EXPECT_EQ(DeclaredSize(peer.Lines()[1]), UnstuffedSize(peer.DataContent()))
        << test.Name << ": " << peer.Lines()[1];
  }
}

TEST_F(SubmissionMessageTest, BoundaryNeverOccursInTheBody) {
  const Bytes file = File("a.bin", "x");
  ScriptedSmtpPeer peer;
  MailValues values = To(peer);
  values.Files = std::vector<Bytes>{file};
  values.Body.clear();
  for (int number = 0; number < 65536; ++number) {
    values.Body += "QUORV_" + std::to_string(number) + " ";
  }
  const MailRun run = RunMail(values);
  EXPECT_TRUE(run.Accepted);
  ASSERT_FALSE(run.Boundary.empty());
  EXPECT_EQ(values.Body.find(run.Boundary), Bytes::npos) << run.Boundary;
}

}  // namespace
}  // namespace dorvane
