#include "batch/ConnectionLoop.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "mail/ExitCodes.h"
#include "mail/MailSubmission.h"
#include "platform/Interruption.h"

namespace dorvane {

namespace {

// A mail the user's stop (SIGINT, SIGTERM, SIGHUP) caught.
constexpr std::string_view kNotSent = "interrupted: the mail was not sent";
constexpr std::string_view kMaybeSent =
    "interrupted after the message went out; the server's answer was not read, so the mail "
    "may have been delivered";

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

// The mails of the leading records that are not refused as read, for one send.
std::vector<OutgoingMail*> LeadingMails(std::deque<BatchItem>& items) {
  std::vector<OutgoingMail*> mails;
  for (BatchItem& item : items) {
    if (item.Refused) break;
    mails.push_back(&item.Mail->Mail);
  }
  return mails;
}

// Adds to items the records that have come after the last of them for its connection,
// up to a window of mails in flight; gives whether nothing more goes over the connection
// after them.
bool TakeFollowing(RecordSource& source, std::deque<BatchItem>& items) {
  while (items.size() < kMailsInFlight && !items.back().Refused) {
    Following following = source.After(items.back());
    if (!following.Item) return following.Last;
    items.push_back(std::move(*following.Item));
    if (following.Last) return true;
  }
  return false;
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
  std::deque<BatchItem> items;  // taken, in input order, their lines not yet written
  std::optional<BatchItem> previous;
  bool last = false;  // nothing goes over the connection after the last of items
  while (!platform::Interrupted()) {
    if (items.empty()) {
      std::optional<BatchItem> first = source.Take(previous ? &*previous : nullptr);
      if (!first) break;
      items.push_back(std::move(*first));
      last = false;
    }
    if (!last) last = TakeFollowing(source, items);
    const std::vector<OutgoingMail*> mails = LeadingMails(items);
    lines.Started();
    std::vector<SubmissionResult> sent;
    if (!mails.empty()) sent = connection.SendSome(mails, last && mails.size() == items.size());
    // A refused record takes its line in its place, when its turn comes.
    for (std::size_t i = 0; i < std::max<std::size_t>(sent.size(), 1); ++i) {
      if (i > 0) lines.Started();
      lines.Ended(items.front().Number, Outcome(items.front(), sent.empty() ? nullptr : &sent[i]));
      previous = std::move(items.front());
      items.pop_front();
    }
  }
  for (const BatchItem& item : items) lines.Ended(item.Number, NotSent(item));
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
