/*
 * Runs one mail's parameters through the main scheme's intake and gathers what it left behind.
 * RunIntake puts a recorder where the field walk would go on to the mailer and a lambda where the
 * usage box would appear, then fires the start event. Afterwards it reads the values back through
 * the data points.
 */
#include "support/SchemeRunner.h"

#include <memory>
#include <string_view>

#include "mailstring/MailString.h"
#include "runtime/ArrayInterface.h"
#include "runtime/Links.h"
#include "schemes/qvConsole_16DEA48.h"
#include "support/ProbeElements.h"

namespace dorvane::testing {
namespace {

Bytes ReadPoint(const TLink& point, const Bytes& fallback) {
  TData none;
  return ReadText(none, point, fallback);
}

// Asks for items 0, 1, 2 and so on until GetItem answers false, without asking for the count: with
// two names, index 2 ends the loop. A null array gives an empty list.
std::vector<Bytes> ReadNames(const TLink& point) {
  std::vector<Bytes> names;
  TArrayInterface* array = ReadArray(point);
  if (array == nullptr) return names;
  TData index;
  TData item;
  for (std::int32_t i = 0;; ++i) {
    MakeInt(index, i);
    if (!array->GetItem(index, item)) break;
    names.push_back(ToText(item));
  }
  return names;
}

}  // namespace

TStoredMail RunIntake(const std::vector<Bytes>& params) {
  auto scheme = std::make_unique<TClassConsole_16DEA48>();
  // Cut as the entry cuts the command line: joined with one blank, then the one grammar.
  const std::vector<std::string_view> views(params.begin(), params.end());
  scheme->TakeFields(ParseMailString(JoinParams(views)));
  TRecorder mailerSend;
  // Must be linked before the start event fires, since the recorder then stands in for the mailer
  // and its record decides MailerReached.
  scheme->FieldEnum->OnEnd = mailerSend.Link();  // the intake alone: no mail goes out
  TStoredMail stored;
  // Writes into the local result by reference and answers OK at once, so no box waits for a user.
  scheme->UsageBox->ShowBox = [&stored](std::string_view text, std::string_view caption, unsigned) {
    stored.UsageLine = Bytes(caption) + ": " + Bytes(text);
    return platform::kIdOk;
  };
  InstallDispatchers();
  FireNull(scheme->MainConsole->OnStart);
  stored.MailerReached = !mailerSend.Received.empty();
  stored.ExitCode = scheme->ExitCode();

  const TQVSMTP& mailer = *scheme->Mailer;
  // The order here fixes the field numbers 0 to 8 that the header lists.
  stored.Fields = {ReadPoint(mailer.HostPoint, mailer.Host),
                   ReadPoint(mailer.FromPoint, mailer.From),
                   ReadPoint(mailer.ToPoint, mailer.To),
                   ReadPoint(mailer.SubjectPoint, mailer.Subject),
                   ReadPoint(mailer.Body, ""),
                   ReadPoint(mailer.LoginPoint, mailer.Login),
                   ReadPoint(mailer.PasswordPoint, mailer.Password),
                   ReadPoint(scheme->FailureBox->TextPoint, scheme->FailureBox->Text),
                   ReadPoint(scheme->SuccessBox->TextPoint, scheme->SuccessBox->Text)};
  stored.Attachments = ReadNames(mailer.Attachments);
  return stored;
}

}  // namespace dorvane::testing
