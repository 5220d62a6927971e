#include "batch/BatchRun.h"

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

// What became of the item's mail: refused as read, or sent. next is the record after
// it, when it has come; inputEnded says that none will.
MailResult Outcome(BatchItem& item, const std::optional<BatchItem>& next, bool inputEnded,
                   ConnectionReuse& connection) {
  if (item.Refused) return *item.Refused;
  if (platform::Interrupted()) return NotSent(item);
  OutgoingMail& mail = item.Mail->Mail;
  const OutgoingMail* nextMail = next && !next->Refused ? &next->Mail->Mail : nullptr;
  const bool last = inputEnded || (nextMail != nullptr && !SameConnection(mail, *nextMail));
  const SubmissionResult sent = connection.Send(mail, nextMail, last);
  if (sent.Succeeded()) return MailResult{kExitSent, Bytes(item.Mail->SuccessText()), {}, {}};
  if (platform::Interrupted()) {
    return sent.DotSent
               ? Failed(kExitTempFail, item.Mail->Fields.Field(kFailureTextField), kMaybeSent)
               : NotSent(item);
  }
  return Failed(ExitCodeFor(sent.Kind), item.Mail->FailureText(sent.ServerReached), sent.Reason);
}

MailResult SendItem(BatchItem& item, const std::optional<BatchItem>& next, bool inputEnded,
                    ConnectionReuse& connection) {
  MailResult result = Outcome(item, next, inputEnded, connection);
  result.Warning = std::move(item.Warning);
  return result;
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
    std::uint64_t ordinal = 0;
    std::optional<BatchItem> item = ReadItem(reader, password);
    while (item && !platform::Interrupted()) {
      // Only a record that has come is read ahead: a mail never waits for the next one.
      const bool waiting = reader.RecordWaiting();
      std::optional<BatchItem> next = waiting ? ReadItem(reader, password) : std::nullopt;
      progress.Mail(++ordinal);
      output.Mail(item->Number, SendItem(*item, next, waiting && !next, connection));
      if (!waiting && !platform::Interrupted()) next = ReadItem(reader, password);
      item = std::move(next);
    }
    // Stopped: nothing more is sent, and each record that has come gets its line.
    for (; item; item = reader.RecordWaiting() ? ReadItem(reader, password) : std::nullopt) {
      output.Mail(item->Number, NotSent(*item));
    }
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
