#include "mime/MimeComposer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "mime/MimeEncodings.h"
#include "support/MailTestSupport.h"

namespace dorvane {
namespace {

MessageHead SampleHead() {
  MessageHead head;
  head.From = "Ann <ann@example.org>";
  head.To = {"bob@example.com", "carl@example.net"};
  head.Subject = "Quarterly report";
  head.Charset = "UTF-8";
  head.Date = "Wed, 16 Dec 2026 01:41:31 +0000";
  head.MessageId = "<1.2.3@example.org>";
  return head;
}

const std::string kSampleHeadLines =
    "From: Ann <ann@example.org>\r\n"
    "To: bob@example.com, carl@example.net\r\n"
    "Subject: Quarterly report\r\n"
    "Date: Wed, 16 Dec 2026 01:41:31 +0000\r\n"
    "Message-ID: <1.2.3@example.org>\r\n"
    "MIME-Version: 1.0\r\n";

// Output and status texts of one WriteAttachment call.
struct TAttachmentRun {
  bool Written = false;
  StringSink Sink;
  std::vector<std::string> Statuses;
  std::vector<std::uint64_t> Positions;
};

void RunAttachment(TAttachmentRun& run, const std::string& path,
                   std::string_view nameCharset = {}) {
  run.Written = WriteAttachment(
      run.Sink, "B", path,
      [&run](const Bytes& status, std::uint64_t position) {
        run.Statuses.push_back(status);
        run.Positions.push_back(position);
      },
      nameCharset);
}

// The wire lines of a file: 57 bytes each, the last one shorter and empty when the
// size is a multiple of 57.
std::vector<std::string> ExpectedLines(std::string_view content) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  for (; content.size() - pos >= 57; pos += 57)
    lines.push_back(Base64Encode(content.substr(pos, 57)));
  lines.push_back(Base64Encode(content.substr(pos)));
  return lines;
}

// The base64 lines after the part head, each checked for its CR LF.
std::vector<std::string> LinesAfterPartHead(const std::string& wire) {
  std::vector<std::string> lines;
  std::size_t pos = wire.find("\r\n\r\n");
  if (pos == std::string::npos) return lines;
  for (pos += 4; pos < wire.size();) {
    const std::size_t end = wire.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unended line";
      break;
    }
    lines.push_back(wire.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

TEST(WriteHead, PlainMessageOnTheWire) {
  StringSink sink;
  WriteHead(sink, SampleHead());
  WriteBodyPart(sink, "", "UTF-8", TransferEncoding::k7Bit, "Line one\n.hidden\r\nend");
  EXPECT_EQ(sink.Text, kSampleHeadLines +
                           "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
                           "\r\n"
                           "Line one\r\n.hidden\r\nend\r\n");
}

TEST(WriteHead, EightBitTextIsDeclaredAndHeaderValuesStayOnTheirLines) {
  MessageHead head = SampleHead();
  head.From = "a@b.c\r\nBcc: evil@x.y";
  head.To = {"d@e.f\n"};
  head.Subject = "\xCF\xF0\xE8\r\n\xE2\xE5\xF2";  // Windows-1251, broken by a line end
  head.Charset = "Windows-1251";
  head.MessageId = "<id@b.c>\r\nX-Injected: 1";
  head.BodyEncoding = TransferEncoding::k8Bit;
  StringSink sink;
  WriteHead(sink, head);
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
  head.Date.clear();
  head.MessageId.clear();
  StringSink sink;
  WriteHead(sink, head);
  const std::size_t date = sink.Text.find("\r\nDate: ");
  const std::size_t id = sink.Text.find("\r\nMessage-ID: <");
  ASSERT_NE(date, std::string::npos);
  ASSERT_NE(id, std::string::npos);
  EXPECT_EQ(sink.Text.find("\r\n", date + 2) - date - 2,
            std::string("Date: Wed, 16 Dec 2026 01:41:31 +0000").size());
  EXPECT_EQ(sink.Text.substr(sink.Text.find("\r\n", id + 2) - 13, 13), "@example.org>");
}

TEST(WriteHead, MultipartMessageOnTheWire) {
  testing::TempDir dir;
  const std::string content = testing::SampleBytes(100);
  const std::string path = dir.Write("report.pdf", content);
  MessageHead head = SampleHead();
  head.Boundary = "QUORV_40213";
  StringSink sink;
  std::vector<std::string> statuses;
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
  EXPECT_EQ(statuses, (std::vector<std::string>{"report.pdf...57%", "report.pdf...100%"}));
}

TEST(WriteAttachment, LinesAndStatusesBySize) {
  struct TCase {
    std::size_t Size;
    std::vector<std::size_t> LineLengths;
    std::vector<int> Percents;
  };
  const std::vector<TCase> cases = {
      {0, {0}, {100}},
      {1, {4}, {100}},
      {56, {76}, {100}},
      {57, {76, 0}, {100, 100}},
      {58, {76, 4}, {98, 100}},
      {100, {76, 60}, {57, 100}},
      {456, {76, 76, 76, 76, 76, 76, 76, 76, 0}, {12, 25, 38, 50, 62, 75, 88, 100, 100}},
  };
  testing::TempDir dir;
  for (const TCase& c : cases) {
    const std::string content = testing::SampleBytes(c.Size);
    TAttachmentRun run;
    RunAttachment(run, dir.Write("f.bin", content));
    ASSERT_TRUE(run.Written) << c.Size;
    const std::vector<std::string> lines = LinesAfterPartHead(run.Sink.Text);
    std::vector<std::size_t> lengths;
    for (const std::string& line : lines) lengths.push_back(line.size());
    EXPECT_EQ(lengths, c.LineLengths) << c.Size;
    EXPECT_EQ(lines, ExpectedLines(content)) << c.Size;
    std::vector<std::string> statuses;
    for (int percent : c.Percents) statuses.push_back("f.bin..." + std::to_string(percent) + "%");
    EXPECT_EQ(run.Statuses, statuses) << c.Size;
    // Each status comes with the bytes sent so far: rising to the size, never past it.
    ASSERT_EQ(run.Positions.size(), run.Statuses.size()) << c.Size;
    EXPECT_TRUE(std::is_sorted(run.Positions.begin(), run.Positions.end())) << c.Size;
    EXPECT_EQ(run.Positions.back(), c.Size) << c.Size;
  }
}

// Sizes around the read block of 65493 bytes: lines run on across blocks unchanged.
TEST(WriteAttachment, LargeFilesKeepTheLineLayoutAcrossReadBlocks) {
  testing::TempDir dir;
  for (std::size_t size : {65492u, 65493u, 65494u, 2u * 65493u + 5u, 1000000u}) {
    const std::string content = testing::SampleBytes(size, static_cast<unsigned>(size));
    TAttachmentRun run;
    RunAttachment(run, dir.Write("big.bin", content));
    ASSERT_TRUE(run.Written) << size;
    const std::vector<std::string> expected = ExpectedLines(content);
    EXPECT_EQ(LinesAfterPartHead(run.Sink.Text), expected) << size;
    ASSERT_EQ(run.Statuses.size(), expected.size()) << size;
    EXPECT_EQ(run.Statuses.back(), "big.bin...100%");
  }
}

TEST(WriteAttachment, WorksWithoutAProgressReceiver) {
  testing::TempDir dir;
  StringSink sink;
  EXPECT_TRUE(WriteAttachment(sink, "B", dir.Write("a.txt", "abc"), AttachmentProgress{}));
  EXPECT_EQ(LinesAfterPartHead(sink.Text), std::vector<std::string>{"YWJj"});
}

TEST(WriteAttachment, PartHeadNamesTheFile) {
  struct TCase {
    std::string FileName;  // as created in the temp folder
    std::string TypeAndName;
    std::string Disposition;
  };
  const std::vector<TCase> cases = {
      {"PHOTO.JPG", "image/jpeg; name=\"PHOTO.JPG\"", "filename=\"PHOTO.JPG\""},
      {"readme", "application/octet-stream; name=\"readme\"", "filename=\"readme\""},
      {"say \"hi\".txt", "application/octet-stream; name=\"say \\\"hi\\\".txt\"",
       "filename=\"say \\\"hi\\\".txt\""},
      {"two\r\nlines.png", "image/png; name=\"twolines.png\"", "filename=\"twolines.png\""},
      // Other control bytes cannot reach the header either.
      {"bell\x07\x1B[31m\ttab\x7F.txt", "application/octet-stream; name=\"bell__[31m_tab_.txt\"",
       "filename=\"bell__[31m_tab_.txt\""},
      // The extension is taken from the whole name, the short name after "\" or ":".
      {"my.dir\\readme", "application/octet-stream; name=\"readme\"", "filename=\"readme\""},
      {"d:archive.ZIP", "application/x-zip-compressed; name=\"archive.ZIP\"",
       "filename=\"archive.ZIP\""},
  };
  testing::TempDir dir;
  for (const TCase& c : cases) {
    TAttachmentRun run;
    RunAttachment(run, dir.Write(c.FileName, "x"));
    ASSERT_TRUE(run.Written) << c.FileName;
    EXPECT_EQ(run.Sink.Text,
              "--B\r\n"
              "Content-Type: " +
                  c.TypeAndName +
                  "\r\n"
                  "Content-Transfer-Encoding: base64\r\n"
                  "Content-Disposition: attachment; " +
                  c.Disposition +
                  "\r\n"
                  "\r\n"
                  "eA==\r\n")
        << c.FileName;
  }
}

TEST(WriteAttachment, NonAsciiNameIsEncodedOnlyWhenItsCharsetIsGiven) {
  testing::TempDir dir;
  const std::string path = dir.Write("отчёт.pdf", "x");
  TAttachmentRun raw;
  RunAttachment(raw, path);
  EXPECT_NE(raw.Sink.Text.find("; name=\"отчёт.pdf\"\r\n"), std::string::npos) << raw.Sink.Text;
  TAttachmentRun encoded;
  RunAttachment(encoded, path, "UTF-8");
  EXPECT_EQ(encoded.Sink.Text,
            "--B\r\n"
            "Content-Type: application/octet-stream;\r\n"
            " name=\"" +
                EncodeHeaderText("отчёт.pdf", "UTF-8") +
                "\"\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment;\r\n"
                " filename*=UTF-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf\r\n"
                "\r\n"
                "eA==\r\n");
  EXPECT_EQ(encoded.Statuses, std::vector<std::string>{"отчёт.pdf...100%"});
}

TEST(WriteAttachment, FailsWhenTheFileCannotBeRead) {
  testing::TempDir dir;
  const std::string existing = dir.Write("a.txt", "abc");
  struct TCase {
    std::string Name;
    bool WritesPartHead;
  };
  const std::vector<TCase> cases = {
      {dir.Path + "/missing.txt", false},
      {dir.Path, false},                                  // a folder
      {existing + std::string(1, '\0') + "more", false},  // a NUL would open another file
      {"/dev/zero", false},                               // endless: not a regular file
  };
  for (const TCase& c : cases) {
    TAttachmentRun run;
    RunAttachment(run, c.Name);
    EXPECT_FALSE(run.Written) << c.Name;
    EXPECT_EQ(!run.Sink.Text.empty(), c.WritesPartHead) << c.Name;
    EXPECT_TRUE(run.Statuses.empty()) << c.Name;
  }
}

TEST(ContentTypeOf, SearchesTheListsForTheExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".zip", "application/x-zip-compressed"},
      {".rar", "application/x-zip-compressed"},
      {".cab", "application/x-zip-compressed"},
      {".ico", "image/icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".pdf", "application/octet-stream"},
      {"", "application/octet-stream"},
      {".JPG", "application/octet-stream"},
      // Parts of listed extensions match as well.
      {".jp", "image/jpeg"},
      {".jpe", "image/jpeg"},
      {".c", "application/x-zip-compressed"},
      {".ra", "application/x-zip-compressed"},
      {".p", "image/png"},
      {".", "application/x-zip-compressed"},
      {".ic", "image/icon"},
      {".ico|", "image/icon"},
  };
  for (const auto& [extension, type] : cases)
    EXPECT_EQ(ContentTypeOf(extension), type) << extension;
}

TEST(FileNameParts, ExtensionAndShortName) {
  struct TCase {
    std::string Name;
    std::string Extension;
    std::string ShortName;
  };
  const std::vector<TCase> cases = {
      {"PHOTO.JPG", ".jpg", "PHOTO.JPG"},
      {"readme", "", "readme"},
      {"C:\\my.dir\\readme", ".dir\\readme", "readme"},
      {"C:\\Docs\\Report.PDF", ".pdf", "Report.PDF"},
      {"/home/ann/a.tar.GZ", ".gz", "a.tar.GZ"},
      {"d:file.txt", ".txt", "file.txt"},
      {"folder/", "", ""},
      {"ÄÖ.Ü", ".Ü", "ÄÖ.Ü"},  // only A-Z are lowered
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ExtensionOf(c.Name), c.Extension) << c.Name;
    EXPECT_EQ(ShortNameOf(c.Name), c.ShortName) << c.Name;
  }
}

TEST(BoundaryFor, IsTheFixedPrefixAndTheNumber) {
  EXPECT_EQ(BoundaryFor(0), "QUORV_0");
  EXPECT_EQ(BoundaryFor(40213), "QUORV_40213");
  EXPECT_EQ(BoundaryFor(65535), "QUORV_65535");
}

// Sets TZ for the test and puts the old value back.
class TimeZone {
 public:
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
  std::optional<std::string> Old;
};

TEST(FormatDate, LocalTimeWithItsOffset) {
  const std::vector<std::tuple<const char*, std::time_t, std::string>> cases = {
      {"UTC0", 1797385291, "Wed, 16 Dec 2026 01:41:31 +0000"},
      {"UTC0", 1709681400, "Tue, 05 Mar 2024 23:30:00 +0000"},
      {"EST5", 1709681400, "Tue, 05 Mar 2024 18:30:00 -0500"},
      {"NST3:30", 1709681400, "Tue, 05 Mar 2024 20:00:00 -0330"},
      {"IST-5:30", 1709681400, "Wed, 06 Mar 2024 05:00:00 +0530"},
  };
  for (const auto& [zone, when, expected] : cases) {
    TimeZone local(zone);
    EXPECT_EQ(FormatDate(when), expected) << zone;
  }
}

TEST(MakeMessageId, UsesTheSendersDomainWhenItIsOne) {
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
    EXPECT_EQ(id.find('@'), id.size() - tail.size()) << id;
  }
  EXPECT_NE(MakeMessageId("a@b.c", "h"), MakeMessageId("a@b.c", "h"));
}

TEST(ChooseBodyEncoding, SevenBitStaysEightBitNeedsTheServerLongLinesAreEncoded) {
  const std::string longest(998, 'a');
  struct TCase {
    std::string Body;
    TransferEncoding Without8BitMime;
    TransferEncoding With8BitMime;
  };
  using enum TransferEncoding;
  const std::vector<TCase> cases = {
      {"", k7Bit, k7Bit},
      {"plain\r\ntext\n", k7Bit, k7Bit},
      {longest + "\n" + longest, k7Bit, k7Bit},
      {longest + "\r" + longest + "\r\n", k7Bit, k7Bit},
      {longest + "a", kQuotedPrintable, kQuotedPrintable},
      {"." + std::string(997, 'a'), k7Bit, k7Bit},  // a dot doubled in transit does not count
      {"\xD0\x9F\xD1\x80\xD0\xB8", kQuotedPrintable, k8Bit},
      {"\xC3\xA9\n" + longest + "x", kQuotedPrintable, kQuotedPrintable},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ChooseBodyEncoding(c.Body, false), c.Without8BitMime) << c.Body.size();
    EXPECT_EQ(ChooseBodyEncoding(c.Body, true), c.With8BitMime) << c.Body.size();
  }
}

// The body part as it goes on the wire, for each encoding, plain and in a multipart
// message: a body's own final line end is not doubled in a plain message, and in a
// multipart message the last CR LF belongs to the boundary line.
TEST(WriteBodyPart, EncodingsAndTheFinalLineEnd) {
  using enum TransferEncoding;
  struct TCase {
    std::string Boundary;
    TransferEncoding Encoding;
    std::string Body;
    std::string Wire;
  };
  const std::string partHead = "--B\r\nContent-Type: text/plain; charset=\"UTF-8\"\r\n";
  const std::vector<TCase> cases = {
      {"", k7Bit, "Hello", "Hello\r\n"},
      {"", k7Bit, "Hello\n", "Hello\r\n"},
      {"", k7Bit, "Hello\r", "Hello\r\n"},
      {"", k7Bit, "Hello\n\n", "Hello\r\n\r\n"},
      {"", k7Bit, "", "\r\n"},
      {"", k8Bit,
       "Gr\xC3\xBC\xC3\x9F"
       "e\n",
       "Gr\xC3\xBC\xC3\x9F"
       "e\r\n"},
      {"", kQuotedPrintable,
       "Gr\xC3\xBC\xC3\x9F"
       "e \n.x",
       "Gr=C3=BC=C3=9Fe=20\r\n.x\r\n"},
      {"", kQuotedPrintable, "caf\xC3\xA9\n", "caf=C3=A9\r\n"},
      {"B", k7Bit, "Hello", partHead + "Content-Transfer-Encoding: 7bit\r\n\r\nHello\r\n"},
      {"B", k7Bit, "Hello\n", partHead + "Content-Transfer-Encoding: 7bit\r\n\r\nHello\r\n\r\n"},
      {"B", k8Bit, "\xC3\xA9", partHead + "Content-Transfer-Encoding: 8bit\r\n\r\n\xC3\xA9\r\n"},
      {"B", kQuotedPrintable, "\xC3\xA9\n",
       partHead + "Content-Transfer-Encoding: quoted-printable\r\n\r\n=C3=A9\r\n\r\n"},
  };
  for (const TCase& c : cases) {
    StringSink sink;
    WriteBodyPart(sink, c.Boundary, "UTF-8", c.Encoding, c.Body);
    EXPECT_EQ(sink.Text, c.Wire) << c.Body;
  }
  MessageHead head = SampleHead();
  head.BodyEncoding = kQuotedPrintable;
  StringSink sink;
  WriteHead(sink, head);
  EXPECT_NE(sink.Text.find("\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"),
            std::string::npos);
}

// The header's unfolded lines, one per field.
std::vector<std::string> HeaderFields(const std::string& head) {
  std::vector<std::string> fields;
  for (std::size_t pos = 0; pos < head.size();) {
    const std::size_t end = head.find("\r\n", pos);
    const std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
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
    const std::size_t end = std::min(text.find("\r\n", pos), text.size());
    longest = std::max(longest, end - pos);
    pos = end + 2;
  }
  return longest;
}

TEST(WriteHead, LongFieldsAreFoldedAndUnfoldBackToTheirText) {
  MessageHead head = SampleHead();
  std::string subject;
  for (int i = 0; subject.size() < 1200; ++i) subject += "word" + std::to_string(i) + "  ";
  head.Subject = subject;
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
    EXPECT_EQ(sink.Text.substr(0, c.Lines.size()), c.Lines) << c.Subject;
  }
}

// A file opened before the message is sent as it was then: one that shrank fails the
// part, one that grew is cut at its size at open.
TEST(WriteAttachment, SendsExactlyTheSizeSeenAtOpen) {
  testing::TempDir dir;
  const std::string content = testing::SampleBytes(1000);
  struct TCase {
    std::string Change;  // appended, or "truncate"
    AttachmentOutcome Outcome;
  };
  const std::vector<TCase> cases = {
      {"", AttachmentOutcome::kSent},
      {"more bytes", AttachmentOutcome::kGrown},
      {"truncate", AttachmentOutcome::kEndedEarly},
  };
  for (const TCase& c : cases) {
    const std::string path = dir.Write("f.bin", content);
    platform::File file;
    ASSERT_EQ(file.OpenForReading(path), platform::FileOpenStatus::kOpened);
    if (c.Change == "truncate") {
      ASSERT_EQ(::truncate(path.c_str(), 500), 0);
    } else {
      std::ofstream(path, std::ios::binary | std::ios::app) << c.Change;
    }
    StringSink sink;
    EXPECT_EQ(WriteAttachment(sink, "B", path, file, {}, {}), c.Outcome) << c.Change;
    if (c.Outcome != AttachmentOutcome::kEndedEarly) {
      EXPECT_EQ(LinesAfterPartHead(sink.Text), ExpectedLines(content)) << c.Change;
    }
  }
}

// The size known before connecting is the size written, for each kind of message.
TEST(MessageSize, EqualsTheBytesWritten) {
  testing::TempDir dir;
  const std::vector<std::size_t> fileSizes = {0, 56, 57, 58, 1 << 20};
  std::vector<std::string> paths;
  for (std::size_t size : fileSizes) {
    paths.push_back(dir.Write("f" + std::to_string(size) + ".bin", testing::SampleBytes(size)));
  }
  struct TCase {
    std::string Label;
    std::string Body;
    bool Multipart;
    bool ServerTakes8BitMime;
  };
  const std::string dots = ".a\n..b\r\n.\rend\n";
  const std::vector<TCase> cases = {
      {"plain", "Hello\n" + dots, false, false},
      {"plain, no final line end", "Hello", false, false},
      {"8-bit as quoted-printable", "Grüße " + dots + std::string(2000, 'x'), false, false},
      {"8-bit as 8bit", "Grüße\n" + dots, false, true},
      {"multipart", "Body\n" + dots, true, false},
      {"multipart, quoted-printable", "Привет\n" + dots, true, false},
  };
  for (const TCase& c : cases) {
    MessageHead head = SampleHead();
    head.From = "Jörg <j@example.org>";
    head.Subject = std::string(300, 's') + " Ärger";
    head.BodyEncoding = ChooseBodyEncoding(c.Body, c.ServerTakes8BitMime);
    std::vector<AttachmentSize> sizes;
    if (c.Multipart) {
      head.Boundary = "QUORV_1";
      for (std::size_t i = 0; i < paths.size(); ++i) sizes.push_back({paths[i], fileSizes[i]});
    }
    StringSink sink;
    WriteHead(sink, head);
    WriteBodyPart(sink, head.Boundary, head.Charset, head.BodyEncoding, c.Body);
    if (c.Multipart) {
      for (const std::string& path : paths) {
        ASSERT_TRUE(WriteAttachment(sink, head.Boundary, path, {}, "UTF-8"));
      }
      WriteClosingBoundary(sink, head.Boundary);
    }
    EXPECT_EQ(MessageSize(head, c.Body, sizes, "UTF-8"), sink.Text.size()) << c.Label;
  }
}

TEST(MimeComposer, APythonMimeParserGetsTheTextsAndFilesBack) {
  if (!testing::HavePython()) GTEST_SKIP() << "no " << testing::kPython;
  testing::TempDir dir;
  const std::string longName = "отчёт за 2024 год — итоговый вариант с очень длинным именем.pdf";
  struct TFile {
    std::string Name;
    std::string Content;
    std::string Type;
  };
  const std::vector<TFile> files = {
      {"data.bin", testing::SampleBytes(1000), "application/octet-stream"},
      {"PHOTO.JPG", testing::SampleBytes(270, 3), "image/jpeg"},
      {"empty.txt", "", "application/octet-stream"},
      {longName, testing::SampleBytes(95, 5), "application/octet-stream"},
  };
  MessageHead head = SampleHead();
  head.Subject = "Итоги квартала: всё готово ✓ — проверено 🚀 и отправлено вовремя";
  head.Boundary = BoundaryFor(40213);
  const std::string body = "Привет!\n.dot line\n..two dots\r\n.\nend";
  StringSink sink;
  WriteHead(sink, head);
  WriteBodyPart(sink, head.Boundary, head.Charset, TransferEncoding::k8Bit, body);
  for (const TFile& file : files) {
    ASSERT_TRUE(
        WriteAttachment(sink, head.Boundary, dir.Write(file.Name, file.Content), {}, "UTF-8"));
  }
  WriteClosingBoundary(sink, head.Boundary);

  const std::string script = R"(
import sys
from email import policy
from email.parser import BytesParser
message = BytesParser(policy=policy.default).parse(open(sys.argv[1], 'rb'))
print('subject', message['subject'].encode().hex())
print('type', message.get_content_type())
for part in message.iter_parts():
    if part.get_content_disposition() == 'attachment':
        print('file', part.get_filename().encode().hex(), part.get_content_type(),
              part.get_payload(decode=True).hex())
    else:
        print('body', part.get_content_charset(), part.get_content().encode().hex())
print('defects', sum(len(p.defects) for p in message.walk()))
)";
  const std::string output = testing::RunPython(dir, script, dir.Write("message.eml", sink.Text));
  // The line end after the body belongs to the boundary line that follows it.
  std::string expected = "subject " + testing::Hex(head.Subject) + "\ntype multipart/mixed\n" +
                         "body utf-8 " + testing::Hex("Привет!\n.dot line\n..two dots\n.\nend") +
                         "\n";
  for (const TFile& file : files) {
    expected += "file " + testing::Hex(file.Name) + " " + file.Type + " " +
                testing::Hex(file.Content) + "\n";
  }
  expected += "defects 0\n";
  EXPECT_EQ(output, expected);
}

}  // namespace
}  // namespace dorvane
