#include "schemes/BatchRun.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/SecretText.h"
#include "base/TerminalText.h"
#include "mail/MailAddress.h"
#include "mail/MailSettings.h"
#include "mail/MailSubmission.h"
#include "platform/File.h"
#include "platform/StdIn.h"
#include "platform/StdOut.h"
#include "platform/Terminal.h"
#include "schemes/BatchProgress.h"
#include "schemes/BatchRecords.h"
#include "schemes/BatchReport.h"
#include "schemes/ExitCodes.h"
#include "schemes/MailString.h"
#include "schemes/MailStringCheck.h"

namespace dorvane {

namespace {

constexpr std::uint16_t kDefaultPort = 25;

// A record refused before it is sent: the reasons name no field, which may hold the
// password.
constexpr std::string_view kTooLong =
    "the record is longer than 2 MiB (2097152 bytes), the most a mail string may hold";
constexpr std::string_view kNulInLine =
    "a NUL byte inside a line: the input mixes lines and NUL-separated records, so "
    "nothing after it is read";

// What became of one mail: its exit code, the box text its line shows, why it failed
// (empty after a success), and a warning about it, if any. An accepted mail keeps its
// failure text, for an acceptance taken back when its connection ends.
struct MailResult {
  int Code = kExitSent;
  Bytes BoxText;
  Bytes Reason;
  Bytes Warning;
  Bytes FailureText;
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
  return MailResult{code, std::move(boxText), Bytes(reason), {}, {}};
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

// Whether a listed file is there, for the check of a shifted string.
bool FileExists(std::string_view name) {
  platform::File file;
  return file.OpenForReading(name) != platform::FileOpenStatus::kMissing;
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
  MailStringVerdict verdict = CheckMailString(fields, {!password.empty(), FileExists});
  if (!verdict.Refusal.empty()) return Failed(kExitUsage, {}, verdict.Refusal);
  warning = std::move(verdict.Warning);
  const Bytes failureText(fields.Field(kFailureTextField));

  MailEnvelope& envelope = mail.Message.Envelope;
  envelope.Sender = fields.Field(kSenderField);
  envelope.ToText = fields.Field(kRecipientsField);
  envelope.Recipients = CutRecipients(envelope.ToText);
  envelope.Subject = fields.Field(kSubjectField);
  if (const SubmissionResult checked = MailSubmission::CheckEnvelope(envelope);
      !checked.Succeeded()) {
    return Failed(ExitCodeFor(checked.Outcome.Kind), failureText, checked.Outcome.Reason);
  }
  mail.Files = ListedFiles(fields.Field(kFilesField));
  if (const SubmissionResult opened = MailSubmission::OpenAttachments(mail.Files);
      !opened.Succeeded()) {
    return Failed(ExitCodeFor(opened.Outcome.Kind), failureText, opened.Outcome.Reason);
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

// The lines of the batch, in input order. The line of a mail accepted last on a
// connection waits for the connection's end: a QUIT answered out of step takes the
// acceptance back.
class BatchOutput {
 public:
  explicit BatchOutput(BatchProgress& progress) : Progress_(progress) {}

  void Mail(std::uint64_t number, MailResult result) {
    Flush();
    Pending_ = {number, std::move(result)};
    if (Pending_->second.Code != kExitSent) Flush();
  }
  // The acceptance of the latest mail is doubtful: the connection that carried it
  // ended badly, or its replies fell out of step right after.
  void TakeBack(FailureKind kind, std::string_view reason) {
    if (!Pending_ || Pending_->second.Code != kExitSent) return;
    MailResult& result = Pending_->second;
    result.Code = ExitCodeFor(kind);
    result.Reason = reason;
    result.BoxText = std::move(result.FailureText);
  }
  void Flush() {
    if (!Pending_) return;
    const auto& [number, result] = *Pending_;
    Tally_.Add(result.Code);
    if (!result.Warning.empty()) {
      Progress_.WriteLine("mail " + std::to_string(number) + ": " + Printable(result.Warning) +
                          "\n");
    }
    if (result.Code != kExitSent) {
      Progress_.WriteLine("mail " + std::to_string(number) + ": " +
                          Printable(result.Reason.empty() ? "the mail was not sent"
                                                          : std::string_view(result.Reason)) +
                          "\n");
    }
    const Bytes line = BatchMailLine(number, result.Code, result.BoxText);
    Progress_.Wipe();  // standard output may be the same terminal
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);  // a script reading the lines sees each mail as it ends
    Pending_.reset();
  }
  // The reading of the input failed: counted as a failure of its own.
  void InputFailed(std::string_view reason) {
    Flush();
    Progress_.WriteLine("dorvane: " + Printable(reason) + "\n");
    Tally_.Add(kExitNoInput);
  }
  int Finish() {
    Flush();
    std::fflush(stdout);
    Progress_.WriteLine(Tally_.Summary() + "\n");
    return Tally_.ExitCode();
  }

 private:
  BatchProgress& Progress_;
  BatchTally Tally_;
  std::optional<std::pair<std::uint64_t, MailResult>> Pending_;
};

// The attachment bytes go to the progress line; statuses are in the trace already.
class BatchEvents : public SubmissionEvents {
 public:
  explicit BatchEvents(BatchProgress& progress) : Progress_(progress) {}
  void Status(std::string_view /*text*/) override {}
  void ConnectCode(std::int32_t /*code*/) override {}
  void AttachmentBytesSent(std::uint64_t bytes) override { Progress_.AttachmentBytes(bytes); }

 private:
  BatchProgress& Progress_;
};

// One connection at a time, kept open for as long as the mails go to the same server
// with the same login and password.
class BatchConnection {
 public:
  BatchConnection(BatchEvents& events, BatchOutput& output) : Events_(events), Output_(output) {}
  ~BatchConnection() { Close(); }
  BatchConnection(const BatchConnection&) = delete;
  BatchConnection& operator=(const BatchConnection&) = delete;

  // Sends the mail, on the open connection when it fits. A mail that met a closed
  // connection, a 421, a time-out or a stated limit before its "." went out is tried
  // once more on a new connection: nothing of it was accepted. One that met it after
  // its "." is never sent again: the server may have taken it.
  // With next, a mail for the same connection, its envelope goes out with this mail's
  // "." (when the server pipelines): one round trip per mail.
  SubmissionResult Send(BatchMail& mail, const BatchMail* next) {
    const MailMessage* ahead =
        next != nullptr && SameConnection(mail, *next) ? &next->Message : nullptr;
    for (int attempt = 0;; ++attempt) {
      if (!Fits(mail)) {
        Close();
        if (RefusedLogin_.Matches(mail)) return LoginRefusedBefore();
        if (SubmissionResult opened = Open(mail); !opened.Succeeded()) return opened;
      }
      SubmissionResult sent = Submission_->Send(mail.Message, AfterMessage::kMore, ahead);
      if (sent.Succeeded()) {
        ++Carried_;
        return sent;
      }
      if (Carried_ > 0 && (sent.OutOfStep || OutOfStep())) {
        Output_.TakeBack(FailureKind::kPermanent,
                         "the server's replies fell out of step on the next mail, so the 250 "
                         "may not have answered this mail's \".\"");
      }
      const bool again = attempt == 0 && !sent.DotSent && WorthNewConnection(sent);
      if (again || !sent.Usable) Close();
      if (!again || !Reopen(mail)) return sent;
    }
  }

  // QUIT and the connection closed, if one is open.
  void Close() {
    if (!Submission_) return;
    if (const SubmissionResult closed = Submission_->Close(); !closed.Succeeded()) {
      Output_.TakeBack(closed.Outcome.Kind, closed.Outcome.Reason);
    }
    Submission_.reset();
    Current_ = ConnectionKey();
  }

 private:
  bool Fits(const BatchMail& mail) const {
    return Submission_ && Submission_->IsOpen() && Current_.Matches(mail);
  }

  SubmissionResult Open(const BatchMail& mail) {
    // The settings as read at the start, which were found usable then.
    Submission_ = std::make_unique<MailSubmission>(
        MailSettings::FromEnvironment(MailSettings::Secrets::kLeave), Events_);
    Carried_ = 0;
    SubmissionResult opened =
        Submission_->Open(mail.Fields.Field(kServerField), kDefaultPort, mail.Login);
    if (!opened.Succeeded()) {
      Submission_->Close();
      Submission_.reset();
      if (opened.Outcome.Kind == FailureKind::kCredentials) RefusedLogin_ = ConnectionKey(mail);
      return opened;
    }
    Current_ = ConnectionKey(mail);
    return opened;
  }

  // A login the server refused is not tried again for the mails after it: each try
  // would count against the account, and many may lock it.
  static SubmissionResult LoginRefusedBefore() {
    SubmissionResult result;
    result.Failure = failure_text::kPassword;
    result.Outcome = {FailureKind::kCredentials,
                      "the server refused this login for an earlier mail of the batch; it is "
                      "not tried again"};
    result.Usable = false;
    return result;
  }

  // The server spoke before a command of ours: what it said answered something else.
  bool OutOfStep() const {
    const std::optional<Reply>& last = Submission_->LastReply();
    return last && last->Missing == NoReply::kEarly;
  }

  // A connection that is gone (421, closed, silent) or a server that states a limit of
  // messages per connection (452 after some were taken on it).
  bool WorthNewConnection(const SubmissionResult& sent) const {
    if (sent.Outcome.Kind != FailureKind::kTemporary) return false;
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
  BatchOutput& Output_;
  ConnectionKey RefusedLogin_;  // the latest login the server refused
  std::unique_ptr<MailSubmission> Submission_;
  ConnectionKey Current_;  // of the open connection
  int Carried_ = 0;        // messages accepted on this connection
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

// What became of the item's mail: refused as read, or sent.
MailResult Outcome(BatchItem& item, const std::optional<BatchItem>& next,
                   BatchConnection& connection) {
  if (item.Refused) return *item.Refused;
  const BatchMail& mail = *item.Mail;
  const SubmissionResult sent =
      connection.Send(*item.Mail, next && !next->Refused ? next->Mail.get() : nullptr);
  if (sent.Succeeded()) {
    return MailResult{kExitSent,
                      Bytes(mail.Fields.Field(kSuccessTextField)),
                      {},
                      {},
                      Bytes(mail.Fields.Field(kFailureTextField))};
  }
  return Failed(ExitCodeFor(sent.Outcome.Kind), Bytes(mail.Fields.Field(kFailureTextField)),
                sent.Outcome.Reason);
}

MailResult SendItem(BatchItem& item, const std::optional<BatchItem>& next,
                    BatchConnection& connection) {
  MailResult result = Outcome(item, next, connection);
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
  while (const std::optional<BatchRecord> record = reader.Next()) count = record->Number;
  return reader.ReadFailed() ? std::nullopt : std::optional<std::uint64_t>(count);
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
    return Failed(ExitCodeFor(written.Outcome.Kind), failureText, written.Outcome.Reason);
  }
  if (!out.Delivered()) {
    return Failed(kExitIoError, failureText, "could not write the message to standard output");
  }
  return MailResult{kExitSent, Bytes(mail.Fields.Field(kSuccessTextField)), {}, {}, {}};
}

// The dry run of a batch: the messages on standard output, each after its line; the
// reason of a mail that fails and the summing-up on standard error, as a batch has them.
int WriteRecords(BatchRecordReader& reader, const SecretText& password) {
  QuietEvents events;
  MailSubmission submission(MailSettings::FromEnvironment(MailSettings::Secrets::kLeave), events);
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
    if (!item->Warning.empty()) WriteError(mailName + ": " + item->Warning);
    if (result.Code != kExitSent) WriteError(mailName + ": " + result.Reason);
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
  if (!result) {
    QuietEvents events;
    MailSubmission submission(std::move(settings), events);
    StandardOutputSink out;
    result = WriteMail(mail, submission, out, {});
  }
  if (result->Code != kExitSent) WriteError(result->Reason);
  return result->Code;
}

int RunBatch(std::string_view inputName, BatchMode mode) {
  MailSettings settings = MailSettings::FromEnvironment();
  if (!settings.Unusable.empty()) {
    WriteError(settings.Unusable);
    return kExitConfig;
  }
  platform::File file;
  if (inputName != "-") {
    if (file.OpenForReading(inputName) != platform::FileOpenStatus::kOpened) {
      WriteError(Bytes(inputName) +
                 ": not a readable file (give \"-\" and pipe into it to read anything else)");
      return kExitNoInput;
    }
  }
  BatchRecordReader reader([&file, &inputName](char* buffer, std::size_t size) {
    return inputName == "-" ? platform::ReadStdIn(buffer, size) : file.Read(buffer, size);
  });
  if (mode == BatchMode::kDryRun) {
    const SecretText password = std::move(settings.Password);
    return WriteRecords(reader, password);
  }
  // DORVANE_PROGRESS forces the line on or off; without it, a terminal decides.
  const bool progressWanted = settings.Progress.value_or(platform::StandardErrorIsTerminal());
  BatchProgress progress(progressWanted, progressWanted ? CountRecords(inputName) : std::nullopt);
  BatchOutput output(progress);
  BatchEvents events(progress);
  const SecretText password = std::move(settings.Password);
  {
    BatchConnection connection(events, output);
    // One record read ahead, so that its envelope may go out with this mail's ".".
    std::optional<BatchItem> item = ReadItem(reader, password);
    while (item) {
      std::optional<BatchItem> next = ReadItem(reader, password);
      progress.Mail(item->Number);
      output.Mail(item->Number, SendItem(*item, next, connection));
      item = std::move(next);
    }
  }
  if (reader.ReadFailed()) {
    output.InputFailed(Bytes(inputName == "-" ? "standard input" : inputName) +
                       ": could not be read to its end; the records after the last line above "
                       "were not sent");
  }
  return output.Finish();
}

}  // namespace dorvane
