#include "batch/BatchRun.h"

#include <optional>
#include <utility>

#include "base/SecretText.h"
#include "batch/BatchDryRun.h"
#include "batch/BatchItem.h"
#include "batch/BatchProgress.h"
#include "batch/BatchRecords.h"
#include "batch/BatchReport.h"
#include "batch/ConnectionLoop.h"
#include "batch/ConnectionPool.h"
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

// Sends the mail of every record over as few connections as they allow, one at a time or
// settings.Connections at once, each line written once its mail is settled; gives the
// batch's exit code.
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
  BatchLines lines(progress, output);
  const SecretText password = std::move(settings.Password);
  // From here the user's stop ends the batch with a line for every mail that has come.
  const platform::InterruptibleScope interruptible;
  platform::InstallControlHandler(nullptr);
  if (settings.Connections > 1) {
    SendOverPool(reader, password, settings, masks, lines);
  } else {
    ReaderSource source(reader, password);
    ConnectionReuse connection(settings, lines, masks);
    SendOverConnection(source, connection, lines);
  }
  // Stopped: nothing more is sent, and each record that has come gets its line.
  while (platform::Interrupted() && reader.RecordWaiting()) {
    const std::optional<BatchItem> item = ReadItem(reader, password);
    if (!item) break;
    lines.Ended(item->Number, NotSent(*item));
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
