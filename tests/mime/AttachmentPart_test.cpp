/*
 * Checks how a file becomes a base64 attachment part: its head, its line layout, the progress
 * texts and the failures. Most tests write a temporary file, send it through RunAttachment into a
 * TAttachmentRun, and compare the lines that LinesAfterPartHead cuts from the wire text with
 * ExpectedLines, which works them out from the content alone. The last test opens the file itself
 * and changes it before the part is written, because the size at open is what counts. The helpers
 * that pick the content type, extension and short name are also called directly, with no file
 * behind them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "base/Base64.h"
#include "mime/MimeComposer.h"
#include "mime/MimeEncodings.h"
#include "support/MailTestSupport.h"

namespace dorvane {
namespace {

// Output and status texts of one WriteAttachment call.
struct TAttachmentRun {
  bool Written = false;
  StringSink Sink;
  std::vector<std::string> Statuses;
  // Runs parallel to Statuses: the callback adds to both, so equal indexes belong to the same
  // report.
  std::vector<std::uint64_t> Positions;
};

// Statuses and positions are appended, so each file needs a fresh run; a reused one would mix the
// progress of two files. The boundary is fixed to "B", hence the "--B" in the expected texts.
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
  // The unsigned subtraction cannot wrap: pos moves on by 57 only while at least 57 bytes remain.
  // 100 bytes give one full line and leave 43 for the last.
  for (; content.size() - pos >= 57; pos += 57)
    lines.push_back(Base64Encode(content.substr(pos, 57)));
  // Runs for each size. When pos equals the size, substr is still valid and gives an empty text,
  // so 57 bytes make two lines, the second one empty.
  lines.push_back(Base64Encode(content.substr(pos)));
  return lines;
}

// The base64 lines after the part head, each checked for its CR LF.
std::vector<std::string> LinesAfterPartHead(const std::string& wire) {
  std::vector<std::string> lines;
  // The first empty line ends the part head. Without one the list stays empty, which can never
  // equal ExpectedLines, since that holds at least one line.
  std::size_t pos = wire.find("\r\n\r\n");
  if (pos == std::string::npos) return lines;
  for (pos += 4; pos < wire.size();) {
    const std::size_t end = wire.find("\r\n", pos);
    if (end == std::string::npos) {
      // A fatal ASSERT needs a function that returns void, so the failure is recorded and the loop
      // left by hand. Going on would wrap pos round to 1 and scan the text again.
      ADD_FAILURE() << "unended line";
      break;
    }
    // An empty line is kept as an empty string, so the last line of a 57-byte file can be seen.
    lines.push_back(wire.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

TEST(WriteAttachment, LinesAndStatusesBySize) {
  struct TCase {
    std::size_t Size;
    std::vector<std::size_t> LineLengths;
    std::vector<int> Percents;
  };
  // Each started group of 3 bytes takes 4 characters, so 56 and 57 bytes both fill 76, but only 57
  // adds an empty line. Percents are rounded with halves going to the even number: of 456 bytes,
  // 57 are 12.5% and show as 12, while 171 are 37.5% and show as 38. An empty file still reports
  // 100 once.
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
    // The lengths are compared with figures written by hand, the text with ExpectedLines, so a
    // mistake in that helper's cutting would not go unnoticed.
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
  // A block holds exactly 1149 lines of 57 bytes. The sizes end one byte short of a block, on its
  // edge, one byte into the second, 5 bytes into the third, and far beyond.
  for (std::size_t size : {65492u, 65493u, 65494u, 2u * 65493u + 5u, 1000000u}) {
    const std::string content = testing::SampleBytes(size, static_cast<unsigned>(size));
    TAttachmentRun run;
    RunAttachment(run, dir.Write("big.bin", content));
    ASSERT_TRUE(run.Written) << size;
    const std::vector<std::string> expected = ExpectedLines(content);
    EXPECT_EQ(LinesAfterPartHead(run.Sink.Text), expected) << size;
    // One status per line, the empty last one included. It must hold before back() is called
    // below: expected is never empty, so neither is Statuses then.
    ASSERT_EQ(run.Statuses.size(), expected.size()) << size;
    EXPECT_EQ(run.Statuses.back(), "big.bin...100%");
  }
}

TEST(WriteAttachment, WorksWithoutAProgressReceiver) {
  testing::TempDir dir;
  StringSink sink;
  EXPECT_TRUE(WriteAttachment(sink, "B", dir.Write("a.txt", "abc"), AttachmentProgress{}));
  // Three bytes fill one base64 group without padding, and being fewer than 57 they make a single
  // line.
  EXPECT_EQ(LinesAfterPartHead(sink.Text), std::vector<std::string>{"YWJj"});
}

TEST(WriteAttachment, PartHeadNamesTheFile) {
  struct TCase {
    std::string FileName;  // as created in the temp folder
    std::string TypeAndName;
    std::string Disposition;
  };
  // Apart from "/" and NUL, a POSIX file name may hold any byte, so such files can really be
  // created. CR and LF are dropped from the name, other control bytes become "_", and a quote gets
  // a backslash.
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
    // The whole part is compared, not searched, so an extra header line made from a file name
    // would show. The one byte "x" gives "eA==".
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
  // With no charset given, the name's bytes go into the header unchanged.
  EXPECT_NE(raw.Sink.Text.find("; name=\"отчёт.pdf\"\r\n"), std::string::npos) << raw.Sink.Text;
  TAttachmentRun encoded;
  RunAttachment(encoded, path, "UTF-8");
  // With a charset, name carries encoded words and filename* the percent form, each on its own
  // folded line. A Cyrillic letter is two bytes in UTF-8, so the first one becomes %D0%BE, while
  // ".pdf" stays readable.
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
  // Only the header is encoded; the progress text keeps the name as it was given.
  EXPECT_EQ(encoded.Statuses, std::vector<std::string>{"отчёт.pdf...100%"});
}

TEST(WriteAttachment, FailsWhenTheFileCannotBeRead) {
  testing::TempDir dir;
  // Has to exist: cut at its NUL, the third name below would lead to this readable file and the
  // call would succeed.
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
    // In these cases the failure comes before the first byte is written, so no half-begun part is
    // left in the message.
    EXPECT_EQ(!run.Sink.Text.empty(), c.WritesPartHead) << c.Name;
    EXPECT_TRUE(run.Statuses.empty()) << c.Name;
  }
}

TEST(ContentTypeOf, SearchesTheListsForTheExtension) {
  // The lookup is case-sensitive, so callers pass the lowered text of ExtensionOf. A piece such as
  // "." occurs in several listed extensions, and there the zip type wins. An empty extension gets
  // the general type, though an empty text could be found anywhere.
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
  // The extension starts at the last dot of the whole name, even one in a folder's name. The short
  // name starts after the last "/", "\" or ":", so a name that ends in "/" has an empty one.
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
    // Written anew in each round, because the round before may have changed its length.
    const std::string path = dir.Write("f.bin", content);
    platform::File file;
    // Must come before the change below: opening fixes the size that the part is held to.
    ASSERT_EQ(file.OpenForReading(path), platform::FileOpenStatus::kOpened);
    if (c.Change == "truncate") {
      ASSERT_EQ(::truncate(path.c_str(), 500), 0);
    } else {
      // The temporary stream closes at the end of this statement, so the added bytes are in the
      // file before the part is written. An empty Change adds nothing.
      std::ofstream(path, std::ios::binary | std::ios::app) << c.Change;
    }
    StringSink sink;
    EXPECT_EQ(WriteAttachment(sink, "B", path, file, {}, {}), c.Outcome) << c.Change;
    if (c.Outcome != AttachmentOutcome::kEndedEarly) {
      // A grown file still gives the lines of the first 1000 bytes: 17 full ones and one of 44
      // characters for the last 31 bytes. After an early end the part is incomplete, so its lines
      // are not compared.
      EXPECT_EQ(LinesAfterPartHead(sink.Text), ExpectedLines(content)) << c.Change;
    }
  }
}

}  // namespace
}  // namespace dorvane
