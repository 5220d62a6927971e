#include "batch/BatchRun.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "base/SecretText.h"
#include "batch/BatchDryRun.h"
#include "batch/BatchItem.h"
#include "batch/BatchProgress.h"
#include "batch/BatchRecords.h"
#include "batch/BatchReport.h"
#include "mail/ConnectionReuse.h"
#include "mail/ExitCodes.h"
#include "platform/Console.h"
#include "platform/File.h"
#include "platform/Interruption.h"
#include "platform/StdIn.h"
#include "platform/Terminal.h"
#include "smtp/SecretMasks.h"

namespace dorvane {

namespace {

// A mail the user's stop (SIGINT, SIGTERM, SIGHUP) caught.
constexpr std::string_view kNotSent = "interrupted: the mail was not sent";
constexpr std::string_view kMaybeSent =
    "interrupted after the message went out; the server's answer was not read, so the mail "
    "may have been delivered";

// The attachment bytes and the long waits go to the progress line; statuses are in the
// trace already.
class BatchEvents : public SubmissionEvents {
 public:
  explicit BatchEvents(BatchProgress& progress) : Progress_(progress) {}
  void Status(std::string_view /*text*/) override {}
  void ConnectCode(std::int32_t /*code*/) override {}
  void AttachmentBytesSent(std::uint64_t bytes) override { Progress_.AttachmentBytes(bytes); }
  void Waiting(std::string_view line) override { Progress_.Waiting(line); }
  void WaitOver() override { Progress_.WaitOver(); }

 private:
  BatchProgress& Progress_;
};

// The item's mail as the user's stop leaves it: not sent, unless refused as read.
MailResult NotSent(const BatchItem& item) {
  if (item.Refused) return *item.Refused;
  return Failed(kExitSignalBase + platform::InterruptSignal(), item.Mail->FailureText(false),
                kNotSent);
}

// What became of the item's mail: refused as read, or sent with the result given.
MailResult Outcome(BatchItem& item, const SubmissionResult* sentResult) {
  MailResult result;
  if (item.Refused) {
    result = *item.Refused;
  } else if (const SubmissionResult& sent = *sentResult; sent.Succeeded()) {
    result = MailResult{kExitSent, Bytes(item.Mail->SuccessText()), {}, {}};
  } else if (platform::Interrupted()) {
    result = sent.DotSent
                 ? Failed(kExitTempFail, item.Mail->Fields.Field(kFailureTextField), kMaybeSent)
                 : NotSent(item);
  } else {
    result =
        Failed(ExitCodeFor(sent.Kind), item.Mail->FailureText(sent.ServerReached), sent.Reason);
  }
  result.Warning = std::move(item.Warning);
  return result;
}

// The records that have come and wait for their mails to go, in input order; at most a
// window of mails in flight is read ahead, and only what has arrived: a mail never waits
// for a record after it.
class WaitingItems {
 public:
  WaitingItems(BatchRecordReader& reader, const SecretText& password)
      : Reader_(reader), Password_(password) {}

  // Reads what has come, after waiting for one record when none waits.
  void Refill() {
    if (Items_.empty() && !Ended_ && !platform::Interrupted()) ReadOne();
    while (Items_.size() < kMailsInFlight && !Ended_ && Reader_.RecordWaiting()) ReadOne();
  }
  // Reads only what has come, for the lines of a stopped run.
  void TakeArrived() {
    while (!Ended_ && Reader_.RecordWaiting()) ReadOne();
  }
  std::deque<BatchItem>& Items() { return Items_; }
  // No record follows those waiting.
  bool Ended() const { return Ended_; }

 private:
  void ReadOne() {
    std::optional<BatchItem> item = ReadItem(Reader_, Password_);
    if (!item) {
      Ended_ = true;
      return;
    }
    Items_.push_back(std::move(*item));
  }

  BatchRecordReader& Reader_;
  const SecretText& Password_;
  std::deque<BatchItem> Items_;
  bool Ended_ = false;
};

// The mails of the leading records that are not refused as read, for one send.
std::vector<OutgoingMail*> LeadingMails(std::deque<BatchItem>& items) {
  std::vector<OutgoingMail*> mails;
  for (BatchItem& item : items) {
    if (item.Refused) break;
    mails.push_back(&item.Mail->Mail);
  }
  return mails;
}

// The number of records of a named regular file, read once before sending, for the
// progress line; nothing for standard input.
std::optional<std::uint64_t> CountRecords(std::string_view inputName) {
  platform::File file;
  if (inputName == "-" || file.OpenForReading(inputName) != platform::FileOpenStatus::kOpened) {
    return std::nullopt;
  }
  BatchRecordReader reader(
      [&file](char* buffer, std::size_t size) { return file.Read(buffer, size); });
  std::uint64_t count = 0;
  while (reader.Next()) ++count;
  return reader.ReadFailed() ? std::nullopt : std::optional<std::uint64_t>(count);
}

// Why the batch FILE could not be opened, with the way to read what is not a regular file.
std::string_view WhyNotOpened(platform::FileOpenStatus status) {
  switch (status) {
    case platform::FileOpenStatus::kMissing:
      return "no such file";
    case platform::FileOpenStatus::kNotRegular:
      return "not a regular file (give \"-\" and pipe into it to read anything else)";
    case platform::FileOpenStatus::kUnreadable:
    case platform::FileOpenStatus::kOpened:
      break;
  }
  return "not a readable file";
}

// Sends the mail of every record over as few connections as they allow, each line
// written once its mail is settled; gives the batch's exit code.
int SendRecords(BatchRecordReader& reader, std::string_view inputName, MailSettings settings,
                bool outputClosed) {
  // DORVANE_PROGRESS forces the line on or off; without it, a terminal decides. A long
  // wait is told only to a person at a terminal, and not with DORVANE_PROGRESS=0.
  const bool terminal = platform::StandardErrorIsTerminal();
  const bool progressWanted = settings.Progress.value_or(terminal);
  BatchProgress progress(progressWanted, progressWanted ? CountRecords(inputName) : std::nullopt,
                         terminal && settings.Progress.value_or(true));
  // Every secret of the run is masked in every line until the batch ends: the password of
  // each login once it is used, and DORVANE_PASSWORD from the start.
  SecretMasks masks;
  masks.Hide(settings.Password.View());
  BatchOutput output(progress, masks, outputClosed);
  BatchEvents events(progress);
  const SecretText password = std::move(settings.Password);
  // From here the user's stop ends the batch with a line for every mail that has come.
  const platform::InterruptibleScope interruptible;
  platform::InstallControlHandler(nullptr);
  {
    ConnectionReuse connection(settings, events, masks);
    WaitingItems waiting(reader, password);
    std::deque<BatchItem>& items = waiting.Items();
    std::uint64_t done = 0;  // mails with their line
    for (waiting.Refill(); !items.empty() && !platform::Interrupted(); waiting.Refill()) {
      std::vector<OutgoingMail*> mails = LeadingMails(items);
      std::vector<SubmissionResult> sent;
      progress.Mail(done + 1);
      if (!mails.empty()) {
        sent = connection.SendSome(mails, waiting.Ended() && mails.size() == items.size());
      }
      // A refused record takes its line in its place, when its turn comes.
      for (std::size_t i = 0; i < std::max<std::size_t>(sent.size(), 1); ++i) {
        BatchItem& item = items.front();
        output.Mail(item.Number, Outcome(item, sent.empty() ? nullptr : &sent[i]));
        items.pop_front();
        ++done;
      }
    }
    // Stopped: nothing more is sent, and each record that has come gets its line.
    waiting.TakeArrived();
    for (BatchItem& item : items) output.Mail(item.Number, NotSent(item));
  }
  if (reader.ReadFailed() && !platform::Interrupted()) {
    output.InputFailed(Bytes(inputName == "-" ? "standard input" : inputName) +
                       ": could not be read to its end; the records after the last line above "
                       "were not sent");
  }
  return output.Finish(platform::InterruptSignal());
}

}  // namespace

int RunBatch(std::string_view inputName, MailSettings settings, BatchMode mode, bool outputClosed) {
  if (!settings.Unusable.empty()) {
    WriteErrorLine(settings.Unusable);
    return kExitConfig;
  }
  const bool fromStdIn = inputName == "-";
  platform::File file;
  if (!fromStdIn) {
    if (const platform::FileOpenStatus opened = file.OpenForReading(inputName);
        opened != platform::FileOpenStatus::kOpened) {
      WriteErrorLine(Bytes(inputName) + ": " + Bytes(WhyNotOpened(opened)));
      return kExitNoInput;
    }
  }
  BatchRecordReader reader(
      [&file, fromStdIn](char* buffer, std::size_t size) {
        return fromStdIn ? platform::ReadStdIn(buffer, size) : file.Read(buffer, size);
      },
      BatchRecordReader::kMaxRecordSize, BatchRecordReader::kChunkSize,
      fromStdIn ? BatchRecordReader::Arrival(platform::StdInArrives)
                : BatchRecordReader::Arrival());
  if (mode == BatchMode::kDryRun) return WriteRecords(reader, std::move(settings));
  return SendRecords(reader, inputName, std::move(settings), outputClosed);
}

}  // namespace dorvane
