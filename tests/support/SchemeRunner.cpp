#include "support/SchemeRunner.h"

#include <memory>

#include "platform/CommandLine.h"
#include "runtime/ArrayInterface.h"
#include "runtime/Links.h"
#include "schemes/qvConsole_16DEA48.h"

namespace dorvane::testing {
namespace {

Bytes ReadPoint(const TLink& point, const Bytes& fallback) {
  TData none;
  return ReadText(none, point, fallback);
}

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
  platform::SetProcessParams(params);
  auto scheme = std::make_unique<TClassConsole_16DEA48>();
  scheme->FieldEnum->OnEnd = TLink{};  // the intake alone: no mail goes out
  InstallDispatchers();
  FireNull(scheme->MainConsole->OnStart);

  const TQVSMTP& mailer = *scheme->Mailer;
  TStoredMail stored;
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
