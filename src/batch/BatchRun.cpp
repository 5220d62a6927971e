#include "batch/BatchRun.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/SecretText.h"
#include "base/TerminalText.h"
#include "batch/BatchProgress.h"
#include "batch/BatchRecords.h"
#include "batch/BatchReport.h"
#include "mail/ExitCodes.h"
#include "mail/MailAddress.h"
#include "mail/MailSettings.h"
#include "mail/MailSubmission.h"
#include "mailstring/MailString.h"
#include "mailstring/MailStringCheck.h"
#include "platform/Console.h"
#include "platform/File.h"
#include "platform/Interruption.h"
#include "platform/StdIn.h"
#include "platform/StdOut.h"
#include "platform/Terminal.h"
#include "smtp/SecretMasks.h"

namespace dorvane {

namespace {

constexpr std::uint16_t kDefaultPort = 25;

// A record refused before it is sent: the reasons name no field, which may hold the
// password.
constexpr std::string_view kTooLong =
    "the record is longer than 2 MiB (2097152 bytes), the most a mail string may hold";
constexpr std::string_view kJoinedRecords =
    "the record has more than 10 fields and looks like several mail strings on one line; "
    "records are separated by line ends or NUL bytes, not by \";\" or blanks";
constexpr std::string_view kNulInLine =
    "a NUL byte inside a line: the input mixes lines and NUL-separated records, so "
    "nothing after it is read";
// A mail the user's stop (SIGINT, SIGTERM, SIGHUP) caught.
constexpr std::string_view kNotSent = "interrupted: the mail was not sent";
constexpr std::string_view kMaybeSent =
    "interrupted after the message went out; the server's answer was not read, so the mail "
    "may have been delivered";

// What became of one mail: its exit code, the box text its line shows, why it failed
// (empty after a success), and a warning about it, if any.
struct MailResult {
  int Code = kExitSent;
  Bytes BoxText;
  Bytes Reason;
  Bytes Warning;
};

// One mail as its record describes it. Message refers to the fields and the files, so
// a mail stays where it was made; the fields, the password among them, are wiped.
struct BatchMail {
  BatchMail() = default;
  BatchMail(const BatchMail&) = delete;
  BatchMail& operator=(const BatchMail&) = delete;
  ~BatchMail() {
    for (Bytes& field : Fields.Fields) WipeText(field);
    WipeText(Fields.Rest);
  }

  MailStringFields Fields;
  // The string shows a sign of a shift: a failure before the server is reached shows no
  // box text, which may be the password.
  bool ShiftSuspected = false;
  Credentials Login;
  std::vector<MailAttachment> Files;
  MailMessage Message;
};

// A record read and made into a mail, or refused as it stands.
struct BatchItem {
  std::uint64_t Number = 0;
  std::unique_ptr<BatchMail> Mail = std::make_unique<BatchMail>();
  std::optional<MailResult> Refused;
  Bytes Warning;
};

// The same connection serves both: same server field, login and password.
bool SameConnection(const BatchMail& a, const BatchMail& b) {
  return a.Fields.Field(kServerField) == b.Fields.Field(kServerField) &&
         a.Login.Login.View() == b.Login.Login.View() &&
         a.Login.Password.View() == b.Login.Password.View();
}

// A server, login and password, as a mail gives them.
struct ConnectionKey {
  ConnectionKey() = default;
  explicit ConnectionKey(const BatchMail& mail)
      : Server(mail.Fields.Field(kServerField)),
        Login(mail.Login.Login.View()),
        Password(mail.Login.Password.View()) {}

  bool Matches(const BatchMail& mail) const {
    return !Server.empty() && Server == mail.Fields.Field(kServerField) &&
           Login == mail.Login.Login.View() && Password == mail.Login.Password.View();
  }

  Bytes Server;
  SecretText Login;
  SecretText Password;
};

MailResult Failed(int code, Bytes boxText, std::string_view reason) {
  return MailResult{code, std::move(boxText), Bytes(reason), {}};
}

// The files field cut at "*", each name without blanks and tabs at its ends, empty ones
// skipped.
std::vector<MailAttachment> ListedFiles(std::string_view field) {
  std::vector<MailAttachment> files;
  std::size_t start = 0;
  while (start <= field.size()) {
    std::size_t end = field.find('*', start);
    if (end == std::string_view::npos) end = field.size();
    if (const std::string_view name = TrimBlanksAndTabs(field.substr(start, end - start));
        !name.empty()) {
      files.push_back(MailAttachment{Bytes(name), {}});
    }
    start = end + 1;
  }
  return files;
}

// Whether a listed file opens, for the check of a shifted string.
platform::FileOpenStatus FileStatus(std::string_view name) {
  platform::File file;
  return file.OpenForReading(name);
}

// The failure box text of a mail that failed: none when it failed before the server was
// reached and its string shows a sign of a shift.
Bytes FailureBoxText(const BatchMail& mail, bool serverReached) {
  if (mail.ShiftSuspected && !serverReached) return {};
  return Bytes(mail.Fields.Field(kFailureTextField));
}

// Reads the record into a mail, its files opened; a failure when the record cannot be a
// mail as it stands. A refused string shows no box text: its failure text may be the
// password. warning gets what the check says of a string it lets pass.
std::optional<MailResult> Prepare(const BatchRecord& record, const SecretText& password,
                                  BatchMail& mail, Bytes& warning) {
  switch (record.Problem) {
    case RecordProblem::kNone:
      break;
    case RecordProblem::kTooLong:
      return Failed(kExitUsage, {}, kTooLong);
    case RecordProblem::kNulInLine:
      return Failed(kExitUsage, {}, kNulInLine);
  }
  mail.Fields = ParseMailString(record.Text);
  const MailStringFields& fields = mail.Fields;
  MailStringVerdict verdict = CheckMailString(fields, {!password.empty(), FileStatus});
  if (fields.HasTextAfterTenth() && LooksLikeJoinedRecords(record.Text)) {
    return Failed(kExitUsage, {}, kJoinedRecords);
  }
  if (!verdict.Refusal.empty()) return Failed(kExitUsage, {}, verdict.Refusal);
  warning = std::move(verdict.Warning);
  mail.ShiftSuspected = verdict.ShiftSuspected;
  const Bytes failureText = FailureBoxText(mail, false);

  MailEnvelope& envelope = mail.Message.Envelope;
  envelope.Sender = fields.Field(kSenderField);
  envelope.ToText = fields.Field(kRecipientsField);
  envelope.Recipients = CutRecipients(envelope.ToText);
  envelope.Subject = fields.Field(kSubjectField);
  if (const SubmissionResult checked = MailSubmission::CheckEnvelope(envelope);
      !checked.Succeeded()) {
    return Failed(ExitCodeFor(checked.Kind), failureText, checked.Reason);
  }
  mail.Files = ListedFiles(fields.Field(kFilesField));
  if (const SubmissionResult opened = MailSubmission::OpenAttachments(mail.Files);
      !opened.Succeeded()) {
    return Failed(ExitCodeFor(opened.Kind), failureText, opened.Reason);
  }
  mail.Message.Body = fields.Field(kBodyField);
  mail.Message.Files = mail.Files;
  mail.Message.Multipart = fields.Count > kFilesField;

  mail.Login.Login = SecretText(fields.Field(kLoginField));
  mail.Login.Password = SecretText(fields.Field(kPasswordField));
  // A login without a password takes DORVANE_PASSWORD, as a single mail does.
  if (mail.Login.Password.empty() && !mail.Login.Login.empty() && !password.empty()) {
    mail.Login.Password = SecretText(password.View());
  }
  return std::nullopt;
}

// The lines of the batch, in input order, each written once its mail's outcome is
// settled, their texts through the run's masks. A report that cannot be written is said once on
// standard error; the mails go on, and the run ends with 74.
class BatchOutput {
 public:
  BatchOutput(BatchProgress& progress, const SecretMasks& masks, bool outputClosed)
      : Progress_(progress), Masks_(masks), OutputClosed_(outputClosed) {}

  void Mail(std::uint64_t number, const MailResult& result) {
    Tally_.Add(result.Code);
    if (!result.Warning.empty()) {
      Progress_.WriteLine("mail " + std::to_string(number) + ": " + Shown(result.Warning) + "\n");
    }
    if (result.Code != kExitSent) {
      Progress_.WriteLine(
          "mail " + std::to_string(number) + ": " +
          Shown(result.Reason.empty() ? "the mail was not sent" : std::string_view(result.Reason)) +
          "\n");
    }
    Report(BatchMailLine(number, result.Code, Masks_.Masked(result.BoxText)));
  }
  // The reading of the input failed: counted as a failure of its own.
  void InputFailed(std::string_view reason) {
    Progress_.WriteLine("dorvane: " + Shown(reason) + "\n");
    Tally_.Add(kExitNoInput);
  }
  // The summing-up line and the batch's exit code; signal is the user's stop, if any.
  int Finish(int signal) {
    Progress_.WriteLine(Tally_.Summary() + "\n");
    if (signal != 0) return kExitSignalBase + signal;
    return Lost_ ? kExitIoError : Tally_.ExitCode();
  }

 private:
  // Masked before it is made printable, so that no piece of a secret survives either.
  Bytes Shown(std::string_view text) const { return Printable(Masks_.Masked(text)); }

  void Report(const Bytes& line) {
    if (Lost_) return;
    Progress_.Wipe();  // standard output may be the same terminal
    // Flushed at once: a script reading the lines sees each mail as it ends.
    if (!OutputClosed_ && std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
        std::fflush(stdout) == 0) {
      return;
    }
    Lost_ = true;
    Progress_.WriteLine(
        "dorvane: standard output cannot be written, so the lines of this mail and those "
        "after it are lost; the mails are still sent\n");
  }

  BatchProgress& Progress_;
  const SecretMasks& Masks_;
  BatchTally Tally_;
  bool OutputClosed_;
  bool Lost_ = false;
};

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

// One connection at a time, kept open for as long as the mails go to the same server
// with the same login and password.
class BatchConnection {
 public:
  BatchConnection(BatchEvents& events, SecretMasks& masks) : Events_(events), Masks_(masks) {}
  ~BatchConnection() { Close(); }
  BatchConnection(const BatchConnection&) = delete;
  BatchConnection& operator=(const BatchConnection&) = delete;

  // Sends the mail, on the open connection when it fits, and settles its acceptance
  // before the outcome is given (see MailSubmission::Settle): a mail is judged the same
  // whatever follows it. With next, a mail for the same connection, its envelope goes
  // out with this mail's "." (when the server pipelines): one round trip per mail. With
  // last, nothing more goes over this connection: QUIT goes with the ".".
  // A mail that met a closed connection, a 421, a time-out, replies out of step or a
  // stated limit before its "." went out is tried once more on a new connection: nothing
  // of it was accepted. One that met it after its "." is never sent again: the server
  // may have taken it.
  // Complexity check waived: the reuse policy in one
  // place (reopen, one retry before the ".", the settle), read top to bottom.
  // NOLINTNEXTLINE(readability-function-cognitive-complexity)
  SubmissionResult Send(BatchMail& mail, const BatchMail* next, bool last) {
    const MailMessage* ahead =
        next != nullptr && SameConnection(mail, *next) && !last &&
                !NoEnvelopeAhead_.contains(Bytes(mail.Fields.Field(kServerField)))
            ? &next->Message
            : nullptr;
    // The mail after a doubtful one went out once already, as the envelope sent ahead.
    for (int attempt = std::exchange(TriedAhead_, false) ? 1 : 0;; ++attempt) {
      if (!Fits(mail)) {
        Close();
        if (RefusedLogin_.Matches(mail)) return LoginRefusedBefore();
        if (SubmissionResult opened = Open(mail); !opened.Succeeded()) return opened;
      }
      if (LoginFailure_) return *LoginFailure_;
      SubmissionResult sent =
          Submission_->Send(mail.Message, last ? AfterMessage::kQuit : AfterMessage::kMore, ahead);
      if (sent.Succeeded()) {
        ++Carried_;
        return Settled(mail, ahead != nullptr, last);
      }
      const bool again =
          attempt == 0 && !sent.DotSent && !platform::Interrupted() && WorthNewConnection(sent);
      if (again || !sent.Usable) Close();
      if (!again || !Reopen(mail)) return sent;
    }
  }

  // QUIT and the connection closed, if one is open.
  SubmissionResult Close() {
    if (!Submission_) return {};
    SubmissionResult closed = Submission_->Close();
    Submission_.reset();
    Current_ = ConnectionKey();
    LoginFailure_.reset();
    return closed;
  }

 private:
  bool Fits(const BatchMail& mail) const {
    return Submission_ && Current_.Matches(mail) && Submission_->Ready();
  }

  // The accepted mail's outcome once the replies after its 250 are in: the envelope sent
  // ahead's, NOOP's, or QUIT's when the connection ends with it.
  SubmissionResult Settled(const BatchMail& mail, bool aheadSent, bool last) {
    SubmissionResult settled = last ? Close() : Submission_->Settle();
    if (settled.AheadUnanswered) {
      // A server that drops what follows the "." would cost a full wait on every mail.
      NoEnvelopeAhead_.insert(Bytes(mail.Fields.Field(kServerField)));
    }
    TriedAhead_ = aheadSent && !settled.Succeeded();
    return settled;
  }

  // The connection and the login. A login that cannot be made on a connection that
  // stays usable (no AUTH offered, no TLS for it) keeps the connection: the records
  // with the same login fail alike on it, without a connection each.
  SubmissionResult Open(const BatchMail& mail) {
    // The settings as read at the start, which were found usable then.
    Submission_ = std::make_unique<MailSubmission>(
        MailSettings::FromEnvironment(MailSettings::Secrets::kLeave), Events_, Masks_);
    Carried_ = 0;
    SubmissionResult connected =
        Submission_->Connect(mail.Fields.Field(kServerField), kDefaultPort);
    if (!connected.Succeeded()) {
      Close();
      return connected;
    }
    Current_ = ConnectionKey(mail);
    SubmissionResult loggedIn = Submission_->LogIn(mail.Login);
    if (loggedIn.Succeeded()) return loggedIn;
    if (loggedIn.Kind == FailureKind::kCredentials) {
      RefusedLogin_ = ConnectionKey(mail);
    } else if (loggedIn.Usable && Submission_->IsOpen()) {
      LoginFailure_ = loggedIn;
      return loggedIn;
    }
    Close();
    return loggedIn;
  }

  // A login the server refused is not tried again for the mails after it: each try
  // would count against the account, and many may lock it.
  static SubmissionResult LoginRefusedBefore() {
    SubmissionResult result =
        FailureResult(failure_text::kPassword, FailureKind::kCredentials,
                      "the server refused this login for an earlier mail of the batch; it is "
                      "not tried again");
    result.Usable = false;
    return result;
  }

  // A connection that is gone (421, closed, silent, out of step) or a server that states
  // a limit of messages per connection (452 after some were taken on it).
  bool WorthNewConnection(const SubmissionResult& sent) const {
    if (sent.Kind != FailureKind::kTemporary) return false;
    if (!sent.Usable) return true;
    const std::optional<Reply>& last = Submission_->LastReply();
    return Carried_ > 0 && last && last->Code == 452;
  }

  // The files again from their start, for the second attempt.
  static bool Reopen(BatchMail& mail) {
    for (MailAttachment& file : mail.Files) file.File.Close();
    return MailSubmission::OpenAttachments(mail.Files).Succeeded();
  }

  BatchEvents& Events_;
  SecretMasks& Masks_;
  ConnectionKey RefusedLogin_;  // the latest login the server refused
  std::unique_ptr<MailSubmission> Submission_;
  ConnectionKey Current_;                         // of the open connection
  std::optional<SubmissionResult> LoginFailure_;  // of the open connection, kept open
  std::set<Bytes> NoEnvelopeAhead_;               // servers that dropped one
  int Carried_ = 0;                               // messages accepted on this connection
  bool TriedAhead_ = false;  // the next mail's envelope went ahead on a connection given up
};

// The next record as a mail; nothing at the end of the input.
std::optional<BatchItem> ReadItem(BatchRecordReader& reader, const SecretText& password) {
  std::optional<BatchRecord> record = reader.Next();
  if (!record) return std::nullopt;
  BatchItem item;
  item.Number = record->Number;
  item.Refused = Prepare(*record, password, *item.Mail, item.Warning);
  WipeText(record->Text);
  return item;
}

// The item's mail as the user's stop leaves it: not sent, unless refused as read.
MailResult NotSent(const BatchItem& item) {
  if (item.Refused) return *item.Refused;
  return Failed(kExitSignalBase + platform::InterruptSignal(), FailureBoxText(*item.Mail, false),
                kNotSent);
}

// What became of the item's mail: refused as read, or sent. next is the record after
// it, when it has come; inputEnded says that none will.
MailResult Outcome(BatchItem& item, const std::optional<BatchItem>& next, bool inputEnded,
                   BatchConnection& connection) {
  if (item.Refused) return *item.Refused;
  if (platform::Interrupted()) return NotSent(item);
  const BatchMail& mail = *item.Mail;
  const BatchMail* nextMail = next && !next->Refused ? next->Mail.get() : nullptr;
  const bool last = inputEnded || (nextMail != nullptr && !SameConnection(mail, *nextMail));
  const SubmissionResult sent = connection.Send(*item.Mail, nextMail, last);
  const Bytes failureText(mail.Fields.Field(kFailureTextField));
  if (sent.Succeeded()) {
    return MailResult{kExitSent, Bytes(mail.Fields.Field(kSuccessTextField)), {}, {}};
  }
  if (platform::Interrupted()) {
    return sent.DotSent ? Failed(kExitTempFail, failureText, kMaybeSent) : NotSent(item);
  }
  return Failed(ExitCodeFor(sent.Kind), FailureBoxText(mail, sent.ServerReached), sent.Reason);
}

MailResult SendItem(BatchItem& item, const std::optional<BatchItem>& next, bool inputEnded,
                    BatchConnection& connection) {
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

void WriteError(std::string_view line) {
  platform::WriteStandardError("dorvane: " + Printable(line) + "\n");
}

// A dry run has no connection to report on.
class QuietEvents final : public SubmissionEvents {
 public:
  void Status(std::string_view /*text*/) override {}
  void ConnectCode(std::int32_t /*code*/) override {}
};

// Standard output as a dry run's sink; broken once a write failed, so that an attachment
// is not read on for nobody.
class StandardOutputSink final : public ByteSink {
 public:
  StandardOutputSink() { platform::KeepStandardOutputBytes(); }
  void Write(std::string_view bytes) override {
    Failed_ = Failed_ || !platform::WriteStandardOutput(bytes);
  }
  bool Broken() const override { return Failed_; }
  // Everything written has reached the system.
  bool Delivered() { return platform::FlushStandardOutput() && !Failed_; }

 private:
  bool Failed_ = false;
};

// The mail's message on standard output, checked as before connecting; sized gets its
// size before the first byte.
MailResult WriteMail(const BatchMail& mail, MailSubmission& submission, StandardOutputSink& out,
                     const std::function<void(std::uint64_t)>& sized) {
  const Bytes failureText(mail.Fields.Field(kFailureTextField));
  const SubmissionResult written =
      submission.Preview(mail.Fields.Field(kServerField), kDefaultPort, mail.Message, out, sized);
  if (!written.Succeeded()) {
    return Failed(ExitCodeFor(written.Kind), failureText, written.Reason);
  }
  if (!out.Delivered()) {
    return Failed(kExitIoError, failureText, "could not write the message to standard output");
  }
  return MailResult{kExitSent, Bytes(mail.Fields.Field(kSuccessTextField)), {}, {}};
}

// The dry run of a batch: the messages on standard output, each after its line; the
// reason of a mail that fails and the summing-up on standard error, as a batch has them.
int WriteRecords(BatchRecordReader& reader, const SecretText& password) {
  QuietEvents events;
  SecretMasks masks;
  masks.Hide(password.View());
  MailSubmission submission(MailSettings::FromEnvironment(MailSettings::Secrets::kLeave), events,
                            masks);
  StandardOutputSink out;
  BatchTally tally;
  while (std::optional<BatchItem> item = ReadItem(reader, password)) {
    const std::string mailName = "mail " + std::to_string(item->Number);
    const auto nameLine = [&](std::uint64_t size) {
      out.Write(mailName + ": " + std::to_string(size) + " bytes\n");
    };
    const MailResult result =
        item->Refused ? *item->Refused : WriteMail(*item->Mail, submission, out, nameLine);
    tally.Add(result.Code);
    if (!item->Warning.empty()) WriteError(mailName + ": " + masks.Masked(item->Warning));
    if (result.Code != kExitSent) WriteError(mailName + ": " + masks.Masked(result.Reason));
  }
  out.Delivered();
  platform::WriteStandardError(tally.Summary("written") + "\n");
  return tally.ExitCode();
}

}  // namespace

int DryRun(std::string_view mailString) {
  MailSettings settings = MailSettings::FromEnvironment();
  const SecretText password = std::move(settings.Password);
  BatchRecord record{1, Bytes(mailString), RecordProblem::kNone};
  BatchMail mail;
  Bytes warning;  // shown by the entry already
  std::optional<MailResult> result = Prepare(record, password, mail, warning);
  WipeText(record.Text);
  SecretMasks masks;
  masks.Hide(password.View());
  masks.Hide(mail.Login.Password.View());
  if (!result) {
    QuietEvents events;
    MailSubmission submission(std::move(settings), events, masks);
    StandardOutputSink out;
    result = WriteMail(mail, submission, out, {});
  }
  if (result->Code != kExitSent) WriteError(masks.Masked(result->Reason));
  return result->Code;
}

int RunBatch(std::string_view inputName, BatchMode mode, bool outputClosed) {
  MailSettings settings = MailSettings::FromEnvironment();
  if (!settings.Unusable.empty()) {
    WriteError(settings.Unusable);
    return kExitConfig;
  }
  const bool fromStdIn = inputName == "-";
  platform::File file;
  if (!fromStdIn) {
    if (const platform::FileOpenStatus opened = file.OpenForReading(inputName);
        opened != platform::FileOpenStatus::kOpened) {
      WriteError(Bytes(inputName) + ": " + Bytes(WhyNotOpened(opened)));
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
  if (mode == BatchMode::kDryRun) {
    const SecretText password = std::move(settings.Password);
    return WriteRecords(reader, password);
  }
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
    BatchConnection connection(events, masks);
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
    output.InputFailed(Bytes(fromStdIn ? "standard input" : inputName) +
                       ": could not be read to its end; the records after the last line above "
                       "were not sent");
  }
  return output.Finish(platform::InterruptSignal());
}

}  // namespace dorvane
