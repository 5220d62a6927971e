/*
 * Runs mails through the same preparation and composing as a send, but hands the message to
 * standard output. DryRun does this for one intake and WriteRecords for each record of a batch;
 * both end in WriteMail, which turns the outcome into a MailResult. Failure reasons go to standard
 * error through SecretMasks, so the passwords hidden there must be registered before a reason is
 * printed.
 */
#include "batch/BatchDryRun.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/ByteSink.h"
#include "batch/BatchItem.h"
#include "batch/BatchReport.h"
#include "mail/ExitCodes.h"
#include "mail/MailSubmission.h"
#include "platform/StdOut.h"
#include "smtp/SecretMasks.h"

namespace dorvane {

namespace {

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
    // Once a write has failed, the short circuit skips the later ones and the flag stays set. A
    // batch shares one sink, so a later mail that gets as far as Delivered fails too.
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
MailResult WriteMail(const MailIntake& mail, MailSubmission& submission, StandardOutputSink& out,
                     const std::function<void(std::uint64_t)>& sized) {
  const std::string_view failureText = mail.Fields.Field(kFailureTextField);
  const SubmissionResult written =
      submission.Preview(mail.Mail.Server, kDefaultSmtpPort, mail.Mail.Message, out, sized);
  if (!written.Succeeded()) {
    return Failed(ExitCodeFor(written.Kind), failureText, written.Reason);
  }
  // Flushing here lets a write error that shows up only at the flush count against this mail
  // rather than pass as success.
  if (!out.Delivered()) {
    return Failed(kExitIoError, failureText, "could not write the message to standard output");
  }
  return MailResult{kExitSent, Bytes(mail.SuccessText()), {}, {}};
}

}  // namespace

int WriteRecords(BatchRecordReader& reader, MailSettings settings) {
  // Taken out before settings is moved into the submission, because ReadItem needs the password
  // for each record.
  const SecretText password = std::move(settings.Password);
  QuietEvents events;
  SecretMasks masks;
  masks.Hide(password.View());
  MailSubmission submission(std::move(settings), events, masks);
  StandardOutputSink out;
  BatchTally tally;
  while (std::optional<BatchItem> item = ReadItem(reader, password)) {
    const std::string mailName = "mail " + std::to_string(item->Number);
    // Called with the size before the first byte of the message, so the output reads "mail 3: 512
    // bytes" and then the message. A record that was refused gets no such line.
    const auto nameLine = [&](std::uint64_t size) {
      out.Write(mailName + ": " + std::to_string(size) + " bytes\n");
    };
    const MailResult result =
        item->Refused ? *item->Refused : WriteMail(*item->Mail, submission, out, nameLine);
    tally.Add(result.Code);
    if (!item->Warning.empty()) WriteErrorLine(mailName + ": " + masks.Masked(item->Warning));
    if (result.Code != kExitSent) WriteErrorLine(mailName + ": " + masks.Masked(result.Reason));
  }
  out.Delivered();
  platform::WriteStandardError(tally.Summary("written") + "\n");
  return tally.ExitCode();
}

int DryRun(MailIntake& intake, MailSettings settings) {
  const SecretText password = std::move(settings.Password);
  // No value means the intake is ready; WriteMail then fills result, so it is set on both paths
  // when it is read below.
  std::optional<MailResult> result = PrepareIntake(intake, password);
  SecretMasks masks;
  masks.Hide(password.View());
  // Has to follow PrepareIntake, which reads the mail's fields into the intake.
  masks.Hide(intake.Mail.Login.Password.View());
  if (!result) {
    QuietEvents events;
    MailSubmission submission(std::move(settings), events, masks);
    StandardOutputSink out;
    result = WriteMail(intake, submission, out, {});
  }
  if (result->Code != kExitSent) WriteErrorLine(masks.Masked(result->Reason));
  return result->Code;
}

}  // namespace dorvane
