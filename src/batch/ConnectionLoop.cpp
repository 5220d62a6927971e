#include "batch/ConnectionLoop.h"

#include <utility>

#include "mail/ExitCodes.h"
#include "platform/Interruption.h"

namespace dorvane {

namespace {

// A mail the user's stop (SIGINT, SIGTERM, SIGHUP) caught.
constexpr std::string_view kNotSent = "interrupted: the mail was not sent";
constexpr std::string_view kMaybeSent =
    "interrupted after the message went out; the server's answer was not read, so the mail "
    "may have been delivered";

// What became of the item's mail: refused as read, or sent.
MailResult Outcome(BatchItem& item, const Following& following, ConnectionReuse& connection) {
  if (item.Refused) return *item.Refused;
  if (platform::Interrupted()) return NotSent(item);
  OutgoingMail& mail = item.Mail->Mail;
  const std::optional<BatchItem>& next = following.Item;
  const OutgoingMail* nextMail = next && !next->Refused ? &next->Mail->Mail : nullptr;
  const SubmissionResult sent = connection.Send(mail, nextMail, following.Last);
  if (sent.Succeeded()) return MailResult{kExitSent, Bytes(item.Mail->SuccessText()), {}, {}};
  if (platform::Interrupted()) {
    return sent.DotSent
               ? Failed(kExitTempFail, item.Mail->Fields.Field(kFailureTextField), kMaybeSent)
               : NotSent(item);
  }
  return Failed(ExitCodeFor(sent.Kind), item.Mail->FailureText(sent.ServerReached), sent.Reason);
}

MailResult SendItem(BatchItem& item, const Following& following, ConnectionReuse& connection) {
  MailResult result = Outcome(item, following, connection);
  result.Warning = std::move(item.Warning);
  return result;
}

}  // namespace

void BatchLines::Started() {
  const std::lock_guard lock(Lock_);
  Progress_.Mail(++Started_);
}

void BatchLines::Ended(std::uint64_t number, const MailResult& result) {
  const std::lock_guard lock(Lock_);
  Output_.Mail(number, result);
}

void BatchLines::AttachmentBytesSent(std::uint64_t bytes) {
  const std::lock_guard lock(Lock_);
  Progress_.AttachmentBytes(bytes);
}

void BatchLines::Waiting(std::string_view line) {
  const std::lock_guard lock(Lock_);
  Progress_.Waiting(line);
}

void BatchLines::WaitOver() {
  const std::lock_guard lock(Lock_);
  Progress_.WaitOver();
}

MailResult NotSent(const BatchItem& item) {
  if (item.Refused) return *item.Refused;
  return Failed(kExitSignalBase + platform::InterruptSignal(), item.Mail->FailureText(false),
                kNotSent);
}

void SendOverConnection(RecordSource& source, ConnectionReuse& connection, BatchLines& lines) {
  std::optional<BatchItem> item = source.Take(nullptr);
  while (item && !platform::Interrupted()) {
    Following following = source.After(*item);
    lines.Started();
    lines.Ended(item->Number, SendItem(*item, following, connection));
    std::optional<BatchItem> next = std::move(following.Item);
    if (!next && !platform::Interrupted()) next = source.Take(&*item);
    item = std::move(next);
  }
  if (item) lines.Ended(item->Number, NotSent(*item));
}

std::optional<BatchItem> ReaderSource::Take(const BatchItem* /*previous*/) {
  if (Ended_ || platform::Interrupted()) return std::nullopt;
  std::optional<BatchItem> item = ReadItem(Reader_, Password_);
  Ended_ = !item;
  return item;
}

// Only a record that has come is read ahead: a mail never waits for the next one.
Following ReaderSource::After(const BatchItem& item) {
  Following following;
  const bool waiting = Reader_.RecordWaiting();
  if (waiting) following.Item = ReadItem(Reader_, Password_);
  Ended_ = waiting && !following.Item;
  const std::optional<BatchItem>& next = following.Item;
  following.Last = Ended_ || (next && !next->Refused && !item.Refused &&
                              !SameConnection(item.Mail->Mail, next->Mail->Mail));
  return following;
}

}  // namespace dorvane
