/*
 * Checks the message header as it goes on the wire: the order of the fields, their encoding and
 * folding, the date and the message id. The tests take SampleHead, change some fields, write into
 * a StringSink and compare the text, in full where it is fixed and in pieces where the date or id
 * is made during the call. One test puts a whole multipart message together from the separate
 * writers, which share nothing but the sink and the boundary they are given. Dates depend on the
 * time zone of the process, so TimeZone changes it for one case at a time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/Base64.h"
#include "mime/MimeComposer.h"
#include "mime/MimeEncodings.h"
#include "support/MailTestSupport.h"
#include "support/SampleMessageHead.h"

namespace dorvane {
namespace {

using testing::kSampleHeadLines;
using testing::SampleHead;

TEST(WriteHead, PlainMessageOnTheWire) {
  StringSink sink;
  WriteHead(sink, SampleHead());
  // An empty boundary writes the body without a part head. The bare LF becomes CR LF and the
  // missing last line end is added, but the leading dot stays single: doubling it is not this
  // writer's work.
  WriteBodyPart(sink, "", "UTF-8", TransferEncoding::k7Bit, "Line one\n.hidden\r\nend");
  EXPECT_EQ(sink.Text, kSampleHeadLines +
                           "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
                           "\r\n"
                           "Line one\r\n.hidden\r\nend\r\n");
}

TEST(WriteHead, EightBitTextIsDeclaredAndHeaderValuesStayOnTheirLines) {
  MessageHead head = SampleHead();
  // Line ends are dropped and nothing takes their place, so "Bcc:" sticks to the address in the
  // expected text and cannot begin a header line of its own.
  head.From = "a@b.c\r\nBcc: evil@x.y";
  head.To = {"d@e.f\n"};
  head.Subject = "\xCF\xF0\xE8\r\n\xE2\xE5\xF2";  // Windows-1251, broken by a line end
  head.Charset = "Windows-1251";
  head.MessageId = "<id@b.c>\r\nX-Injected: 1";
  head.BodyEncoding = TransferEncoding::k8Bit;
  StringSink sink;
  WriteHead(sink, head);
  // The subject's line end goes before the encoding: the six remaining bytes make the eight
  // characters z/Do4uXy. An 8-bit body also adds the Content-Transfer-Encoding line, which the
  // plain 7-bit message above does not have.
  EXPECT_EQ(sink.Text,
            "From: a@b.cBcc: evil@x.y\r\n"
            "To: d@e.f\r\n"
            "Subject: =?Windows-1251?B?z/Do4uXy?=\r\n"
            "Date: Wed, 16 Dec 2026 01:41:31 +0000\r\n"
            "Message-ID: <id@b.c>X-Injected: 1\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=\"Windows-1251\"\r\n"
            "Content-Transfer-Encoding: 8bit\r\n"
            "\r\n");
}

TEST(WriteHead, MakesDateAndMessageIdWhenNotGiven) {
  MessageHead head = SampleHead();
  // An empty Date or MessageId asks WriteHead to make one.
  head.Date.clear();
  head.MessageId.clear();
  StringSink sink;
  WriteHead(sink, head);
  // The leading CR LF ties the match to the start of a line.
  const std::size_t date = sink.Text.find("\r\nDate: ");
  const std::size_t id = sink.Text.find("\r\nMessage-ID: <");
  ASSERT_NE(date, std::string::npos);
  ASSERT_NE(id, std::string::npos);
  // The current time is unknown here, so only the length is compared; the format has a fixed
  // width. Both subtractions leave out the CR LF that was matched before "Date".
  EXPECT_EQ(sink.Text.find("\r\n", date + 2) - date - 2,
            std::string("Date: Wed, 16 Dec 2026 01:41:31 +0000").size());
  // The 13 characters before the line end are the domain part with its "@" and ">"; what stands
  // before them differs from call to call.
  EXPECT_EQ(sink.Text.substr(sink.Text.find("\r\n", id + 2) - 13, 13), "@example.org>");
}

TEST(WriteHead, MultipartMessageOnTheWire) {
  testing::TempDir dir;
  const std::string content = testing::SampleBytes(100);
  const std::string path = dir.Write("report.pdf", content);
  MessageHead head = SampleHead();
  // A boundary that is not empty turns the message into multipart/mixed.
  head.Boundary = "QUORV_40213";
  StringSink sink;
  std::vector<std::string> statuses;
  // The order of these calls is the order on the wire, and all of them need the same boundary, or
  // the parts would not match the one declared in the head.
  WriteHead(sink, head);
  WriteBodyPart(sink, head.Boundary, head.Charset, TransferEncoding::k7Bit, "Hello");
  ASSERT_TRUE(WriteAttachment(
      sink, head.Boundary, path,
      [&statuses](const Bytes& status, std::uint64_t) { statuses.push_back(status); }));
  WriteClosingBoundary(sink, head.Boundary);
  EXPECT_EQ(sink.Text, kSampleHeadLines +
                           "Content-Type: multipart/mixed; boundary=\"QUORV_40213\"\r\n"
                           "\r\n"
                           "--QUORV_40213\r\n"
                           "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
                           "Content-Transfer-Encoding: 7bit\r\n"
                           "\r\n"
                           "Hello\r\n"
                           "--QUORV_40213\r\n"
                           "Content-Type: application/octet-stream; name=\"report.pdf\"\r\n"
                           "Content-Transfer-Encoding: base64\r\n"
                           "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
                           "\r\n" +
                           Base64Encode(content.substr(0, 57)) + "\r\n" +
                           Base64Encode(content.substr(57)) + "\r\n" + "--QUORV_40213--\r\n");
  // The 100 bytes make lines of 57 and 43 bytes, hence 57% after the first.
  EXPECT_EQ(statuses, (std::vector<std::string>{"report.pdf...57%", "report.pdf...100%"}));
}

// Sets TZ for the test and puts the old value back.
class TimeZone {
 public:
  // The old value is copied, since the pointer from getenv may not survive the setenv that
  // follows.
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) Old = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (Old) {
      ::setenv("TZ", Old->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  // Empty when TZ was not set at all. That differs from an empty TZ, so the destructor unsets the
  // variable in this case instead of writing an empty one.
  std::optional<std::string> Old;
};

TEST(FormatDate, LocalTimeWithItsOffset) {
  // In TZ the sign counts hours west of UTC, the reverse of the mail header: EST5 gives -0500 and
  // IST-5:30 gives +0530. The last four cases share one moment, which in the last zone already
  // falls on Wednesday.
  const std::vector<std::tuple<const char*, std::time_t, std::string>> cases = {
      {"UTC0", 1797385291, "Wed, 16 Dec 2026 01:41:31 +0000"},
      {"UTC0", 1709681400, "Tue, 05 Mar 2024 23:30:00 +0000"},
      {"EST5", 1709681400, "Tue, 05 Mar 2024 18:30:00 -0500"},
      {"NST3:30", 1709681400, "Tue, 05 Mar 2024 20:00:00 -0330"},
      {"IST-5:30", 1709681400, "Wed, 06 Mar 2024 05:00:00 +0530"},
  };
  for (const auto& [zone, when, expected] : cases) {
    // Lives for one pass of the loop, so the old zone is back before the next case sets its own.
    TimeZone local(zone);
    EXPECT_EQ(FormatDate(when), expected) << zone;
  }
}

TEST(MakeMessageId, UsesTheSendersDomainWhenItIsOne) {
  // The domain is what follows the last "@", without a closing ">" or blanks at the end. If it is
  // empty or holds characters such as a blank, a bracket or a line end, the host takes its place,
  // and "localhost" does if the host is no better.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"Ann <ann@example.org>", "host.lan", "@example.org>"},
      {"ann@mail.example.org", "host.lan", "@mail.example.org>"},
      {"a@b@c.example ", "host.lan", "@c.example>"},
      {"ann", "host.lan", "@host.lan>"},
      {"ann@", "host.lan", "@host.lan>"},
      {"ann@bad domain", "host.lan", "@host.lan>"},
      {"<ann@[10.0.0.1]>", "host.lan", "@host.lan>"},
      {"ann@x>\r\nBcc: y", "host.lan", "@host.lan>"},
      {"", "bad host", "@localhost>"},
  };
  for (const auto& [sender, host, tail] : cases) {
    const std::string id = MakeMessageId(sender, host);
    EXPECT_EQ(id.front(), '<') << id;
    EXPECT_EQ(id.substr(id.size() - tail.size()), tail) << sender;
    // The first "@" is the one in the tail, so the part before it holds none.
    EXPECT_EQ(id.find('@'), id.size() - tail.size()) << id;
  }
  // Equal arguments must still give different ids.
  EXPECT_NE(MakeMessageId("a@b.c", "h"), MakeMessageId("a@b.c", "h"));
}

// The header's unfolded lines, one per field.
std::vector<std::string> HeaderFields(const std::string& head) {
  // Expects each line to end in CR LF and the first not to be a continuation, as there would be no
  // field to add it to.
  std::vector<std::string> fields;
  for (std::size_t pos = 0; pos < head.size();) {
    const std::size_t end = head.find("\r\n", pos);
    const std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      // Unfolding removes only the line end; the blank that starts the line belongs to the value.
      fields.back() += line;
    } else {
      fields.push_back(line);
    }
  }
  return fields;
}

std::size_t LongestLine(const std::string& text) {
  std::size_t longest = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // For a last line without CR LF, find gives npos, which min turns into the end of the text.
    const std::size_t end = std::min(text.find("\r\n", pos), text.size());
    longest = std::max(longest, end - pos);
    pos = end + 2;
  }
  return longest;
}

TEST(WriteHead, LongFieldsAreFoldedAndUnfoldBackToTheirText) {
  MessageHead head = SampleHead();
  std::string subject;
  // Two blanks between words show whether folding keeps each of them.
  for (int i = 0; subject.size() < 1200; ++i) subject += "word" + std::to_string(i) + "  ";
  head.Subject = subject;
  // Removes the sample's recipients, so that joined is the complete list.
  head.To.clear();
  std::string joined;
  for (int i = 0; i < 60; ++i) {
    head.To.push_back("user" + std::to_string(i) + "@example.org");
    joined += (i > 0 ? ", " : "") + head.To.back();
  }
  StringSink sink;
  WriteHead(sink, head);
  EXPECT_LE(LongestLine(sink.Text), 78u) << sink.Text;
  const std::vector<std::string> fields = HeaderFields(sink.Text);
  // WriteHead puts From first, so To and Subject are at 1 and 2.
  EXPECT_EQ(fields[1], "To: " + joined);
  EXPECT_EQ(fields[2], "Subject: " + subject);
}

TEST(WriteHead, SubjectAndNamesThatCannotStayAsTheyAre) {
  struct TCase {
    std::string From;
    std::vector<Bytes> To;
    std::string Subject;
    std::string Lines;  // From, To and Subject as written
  };
  const std::string word(100, 'w');
  // The 9 and 6 passed to EncodeHeaderWords are the lengths of "Subject: " and "From: ", which
  // already take up room on the first line. The dots make "J. R." need quotes. A quoted name with
  // 8-bit letters loses its quotes and backslashes before it is encoded.
  const std::vector<TCase> cases = {
      // A word too long to fold makes the whole subject encoded words.
      {"a@b.c",
       {"d@e.f"},
       "see " + word,
       "From: a@b.c\r\nTo: d@e.f\r\nSubject: " + EncodeHeaderWords("see " + word, "UTF-8", 9) +
           "\r\n"},
      // Display names: 8-bit ones as encoded words, ones with specials quoted, the
      // address untouched; quoting of the user's own is kept.
      {"Jörg <j@b.c>",
       {"Ann Lee <ann@x.y>", "J. R. <jr@x.y>", "\"Lee, Ann\" <l@x.y>"},
       "s",
       "From: =?UTF-8?B?SsO2cmc=?= <j@b.c>\r\n"
       "To: Ann Lee <ann@x.y>, \"J. R.\" <jr@x.y>, \"Lee, Ann\" <l@x.y>\r\n"
       "Subject: s\r\n"},
      {"\"Пётр \\\"П\\\"\" <p@b.c>",
       {"<only@x.y>", "bare@x.y"},
       "s",
       "From: " + EncodeHeaderWords("Пётр \"П\"", "UTF-8", 6) +
           " <p@b.c>\r\nTo: <only@x.y>, bare@x.y\r\nSubject: s\r\n"},
  };
  for (const TCase& c : cases) {
    MessageHead head = SampleHead();
    head.From = c.From;
    head.To = c.To;
    head.Subject = c.Subject;
    StringSink sink;
    WriteHead(sink, head);
    // Only the start is compared, as the other fields follow these three.
    EXPECT_EQ(sink.Text.substr(0, c.Lines.size()), c.Lines) << c.Subject;
  }
}

}  // namespace
}  // namespace dorvane
