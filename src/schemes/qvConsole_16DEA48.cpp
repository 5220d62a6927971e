/*
 * Runs one mail as a network of linked elements driven by events. The constructor creates the
 * elements, links them and sets the attachment factory last; TakeFields must be called before the
 * console starts. The start loads the pieces into an array and walks it, the router stores each
 * piece by its position, and the end of the walk triggers the mailer, which pulls its values from
 * those stores. The mailer's result reaches one of two boxes, and ExitCode and FailureReason read
 * what the run left behind.
 */
#include "schemes/qvConsole_16DEA48.h"

#include <utility>

#include "base/Version.h"
#include "mail/ExitCodes.h"
#include "mailstring/MailStringCheck.h"
#include "schemes/qvMultiElement_1758210.h"

namespace dorvane {

TClassConsole_16DEA48* TheScheme = nullptr;

namespace {

constexpr std::int32_t kFieldCount = kMailFieldCount;

std::unique_ptr<TQVArrayEnum> MakeForwardEnum() {
  auto walk = std::make_unique<TQVArrayEnum>();
  walk->Reverse = false;
  walk->SignalBreak = false;
  return walk;
}

}  // namespace

TClassConsole_16DEA48::TClassConsole_16DEA48()
    : TClassConsole_16DEA48(MailSettings::FromEnvironment()) {}

TClassConsole_16DEA48::TClassConsole_16DEA48(MailSettings settings)
    : Settings_(std::move(settings)) {
  TheScheme = this;
  CreateMembers();
  LinkIntake();
  LinkDispatch();
  // Last of all: the container builds the attachment sub-scheme at once.
  AttachmentBlock->SetFactory(&CreateMultiElement_1758210);
}

TClassConsole_16DEA48::~TClassConsole_16DEA48() {
  // A control event arriving from here on must not reach members being destroyed.
  if (MainConsole) ReleaseActiveConsole(*MainConsole);
  // If a scheme built later has taken the pointer over, clearing it here would cut that one off.
  if (TheScheme == this) TheScheme = nullptr;
}

int TClassConsole_16DEA48::ExitCode() const {
  // Asked first because a stopped walk leads to the usage box and not to Send, so the mailer's
  // Outcome says nothing about this mail string.
  if (FieldEnum->Stopped) return kExitUsage;
  if (Mailer->Accepted) return kExitSent;
  const FailureKind kind = Mailer->Outcome.Kind;
  // Neither accepted nor given a kind of failure still counts as a failure, so it must not end as
  // 0.
  return kind == FailureKind::kNone ? kExitUnavailable : ExitCodeFor(kind);
}

Bytes TClassConsole_16DEA48::FailureReason() const {
  // A refused mail string has had its own line; a sent mail needs none.
  if (FieldEnum->Stopped || Mailer->Accepted) return {};
  return Mailer->Outcome.Reason.empty() ? Bytes("the mail was not sent")
                                        : Masks.Masked(Mailer->Outcome.Reason);
}

// A piece's position in Pieces_ decides its channel in the router: with ten fields and a rest, the
// fields take 0 to 9 and the rest lands at 10. A second call replaces the pieces of the first.
void TClassConsole_16DEA48::TakeFields(MailStringFields fields) {
  Pieces_.clear();
  for (int field = 0; field < fields.Count; ++field) {
    Pieces_.emplace_back(std::move(fields.Fields[field]));
  }
  if (fields.HasRest) Pieces_.emplace_back(std::move(fields.Rest));
}

// Keeps the first record on the stack and links each further one behind it, so three pieces give
// head and two heap records. With no pieces the untouched head still goes out.
void TClassConsole_16DEA48::LoadFields(TData& /*value*/, std::uint16_t /*index*/) {
  TData head;
  TData* last = nullptr;
  for (const SharedText& piece : Pieces_) {
    TData* record = &head;
    if (last != nullptr) {
      last->Next = std::make_shared<TData>();
      record = last->Next.get();
    }
    MakeStr(*record, piece);  // shares the bytes
    last = record;
  }
  FireCopy(OnFields, head);
  FreeChain(head);
}

// One unescaped "#" in the body moves the password from field 6 to field 7, the failure text.
// Masks hides secrets the run has used, and a password in the wrong field may not be among them,
// so the whole text is dropped instead.
Bytes TClassConsole_16DEA48::BoxText(std::string_view text, bool failureBox) const {
  if (failureBox && ShiftSuspected && !Mailer->ServerReached) return {};
  return Masks.Masked(text);
}

// Shows a box where DORVANE_BOX says, with its text as BoxText makes it.
TQVMessage::TShowBox TClassConsole_16DEA48::ShowBoxAt(platform::BoxPlace place, bool failureBox) {
  // BoxText is called when the box is shown, not here: ShiftSuspected is set after construction
  // and ServerReached can change during the run. Copying the scheme is deleted, so the captured
  // this keeps naming the owner of the box.
  return
      [this, place, failureBox](std::string_view text, std::string_view caption, unsigned style) {
        return platform::ShowMessageBoxAt(BoxText(text, failureBox), caption, style, place);
      };
}

std::unique_ptr<TQVMessage> TClassConsole_16DEA48::MakeStatusBox(std::uint8_t icon,
                                                                 platform::BoxPlace place) {
  auto box = std::make_unique<TQVMessage>();
  box->ShowBox = ShowBoxAt(place, icon == 1);
  box->Text = "";
  box->Caption = "Mail status";
  box->Buttons = 0;  // OK alone
  box->Icon = icon;
  box->DefaultButton = 0;
  return box;
}

void TClassConsole_16DEA48::CreateMembers() {
  const MailSettings& settings = Settings_;
  MainConsole = std::make_unique<TQVConsole>();
  MainConsole->Title = Bytes(kProgramTitle);
  MainConsole->ReadStdIn = false;

  FieldRouter = std::make_unique<TQVIndexToChanel>();
  FieldRouter->SetCount(kFieldCount + 1);

  FieldsHub = std::make_unique<TQVHub>();
  FieldsHub->InCount = 1;
  FieldsHub->SetOutCount(2);

  FieldArray = std::make_unique<TQVMT_Array>();
  FieldEnum = MakeForwardEnum();
  FieldEnum->SignalBreak = true;  // a refused mail string ends the walk on OnBreak

  FailureBox = MakeStatusBox(1, settings.Box);  // error icon

  Mailer = std::make_unique<TQVSMTP>();
  Mailer->Masks = &Masks;
  Mailer->Settings = &Settings_;
  Mailer->Host = "";
  Mailer->From = "";
  Mailer->To = "";
  Mailer->Subject = "";
  Mailer->Port = 25;
  Mailer->Login = "";
  Mailer->Password = "";

  SuccessBox = MakeStatusBox(4, settings.Box);  // information icon

  HostField = std::make_unique<TQVMemory>();
  FromField = std::make_unique<TQVMemory>();
  ToField = std::make_unique<TQVMemory>();
  SubjectField = std::make_unique<TQVMemory>();
  BodyField = std::make_unique<TQVMemory>();
  LoginField = std::make_unique<TQVMemory>();
  PasswordField = std::make_unique<TQVMemory>();
  ResultCase = std::make_unique<TQVCase>();

  AttachmentBlock = std::make_unique<TQVMultiElement>(nullptr);
  AttachmentBlock->Deferred = false;
  AttachmentBlock->ParentScheme = this;

  FailureTextField = std::make_unique<TQVMemory>();
  SuccessTextField = std::make_unique<TQVMemory>();

  // Empty fields after the tenth, as a trailing "#" makes, leave nothing after the trim.
  ExtraFieldTrim = std::make_unique<TQVTrim>();
  ExtraFieldTrim->Char.assign(1, '#');  // not = "#": GCC 12 takes that for an overlapping copy
  ExtraFieldCase = std::make_unique<TQVCase>();
  MakeStr(ExtraFieldCase->Value, "");

  UsageBox = std::make_unique<TQVMessage>();
  UsageBox->ShowBox = ShowBoxAt(settings.Box, false);
  UsageBox->Text = Bytes(kTooManyFieldsRefusal);  // names no field: it may hold the password
  UsageBox->Caption = "dorvane";
  UsageBox->Icon = 1;  // error icon: the line goes to standard error

  UploadProgress = std::make_unique<TQVProgressLine>();
  UploadProgress->Forced = settings.Progress;
}

void TClassConsole_16DEA48::LinkIntake() {
  MainConsole->OnStart = MakeLink<&TQVHub::In>(0, *FieldsHub);

  // Listed in the field order of the mail string: 0 is the server, 6 the password, 7 and 8 the two
  // box texts. Swapping two entries would swap their fields.
  TQVMemory* const fieldMemories[] = {
      HostField.get(),     FromField.get(),        ToField.get(),
      SubjectField.get(),  BodyField.get(),        LoginField.get(),
      PasswordField.get(), FailureTextField.get(), SuccessTextField.get()};
  for (std::size_t channel = 0; channel < std::size(fieldMemories); ++channel) {
    FieldRouter->Channel[channel] = MakeLink<&TQVMemory::Store>(0, *fieldMemories[channel]);
  }
  FieldRouter->Channel[9] = MakeLink<&TQVMultiElement::In>(0, *AttachmentBlock);
  FieldRouter->Channel[kFieldCount] = MakeLink<&TQVTrim::Trim>(0, *ExtraFieldTrim);
  FieldRouter->Index = MakeLink<&TQVArrayEnum::Index>(1, *FieldEnum);

  // Output 0 has to fire before output 1, because the walk reads the array that LoadFields fills
  // through OnFields.
  FieldsHub->Out[0] = MakeLink<&TClassConsole_16DEA48::LoadFields>(0, *this);
  FieldsHub->Out[1] = MakeLink<&TQVArrayEnum::Enum>(0, *FieldEnum);
  OnFields = MakeLink<&TQVMT_Array::Load>(0, *FieldArray);
  FieldEnum->OnItem = MakeLink<&TQVIndexToChanel::Route>(0, *FieldRouter);
  FieldEnum->Array = MakeLink<&TQVMT_Array::Array>(0, *FieldArray);
  ExtraFieldTrim->OnResult = MakeLink<&TQVCase::Test>(0, *ExtraFieldCase);
  // A rest of "##" trims to nothing and the walk goes on to its end. A rest of "#x" leaves "x",
  // which fails the test, stops the walk and brings up the usage box through OnBreak.
  ExtraFieldCase->OnNext = MakeLink<&TQVArrayEnum::Stop>(0, *FieldEnum);
  FieldEnum->OnBreak = MakeLink<&TQVMessage::Show>(0, *UsageBox);
}

void TClassConsole_16DEA48::LinkDispatch() {
  // Sending hangs on the end of the walk, so that the pieces are in their stores before the mailer
  // pulls them through the points linked below.
  FieldEnum->OnEnd = MakeLink<&TQVSMTP::Send>(0, *Mailer);
  FailureBox->TextPoint = MakeLink<&TQVMemory::Value>(0, *FailureTextField);
  Mailer->OnResult = MakeLink<&TQVProgressLine::End>(0, *UploadProgress);
  Mailer->OnStatus = MakeLink<&TQVProgressLine::Show>(0, *UploadProgress);
  Mailer->OnWait = MakeLink<&TQVProgressLine::Wait>(0, *UploadProgress);
  UploadProgress->OnEnd = MakeLink<&TQVCase::Test>(0, *ResultCase);
  UploadProgress->Done = MakeLink<&TQVSMTP::AttachmentBytesSent>(0, *Mailer);
  UploadProgress->Total = MakeLink<&TQVSMTP::AttachmentBytes>(0, *Mailer);
  Mailer->HostPoint = MakeLink<&TQVMemory::Value>(0, *HostField);
  Mailer->FromPoint = MakeLink<&TQVMemory::Value>(0, *FromField);
  Mailer->ToPoint = MakeLink<&TQVMemory::Value>(0, *ToField);
  Mailer->SubjectPoint = MakeLink<&TQVMemory::Value>(0, *SubjectField);
  Mailer->Body = MakeLink<&TQVMemory::Value>(0, *BodyField);
  Mailer->LoginPoint = MakeLink<&TQVMemory::Value>(0, *LoginField);
  Mailer->PasswordPoint = MakeLink<&TQVMemory::Value>(0, *PasswordField);
  Mailer->Attachments = MakeLink<&TQVMultiElement::Value>(0, *AttachmentBlock);
  SuccessBox->TextPoint = MakeLink<&TQVMemory::Value>(0, *SuccessTextField);
  // OnNext takes every result that does not match the case's value, so an unexpected one shows the
  // failure box.
  ResultCase->OnNext = MakeLink<&TQVMessage::Show>(0, *FailureBox);
  ResultCase->OnTrue = MakeLink<&TQVMessage::Show>(0, *SuccessBox);
}

}  // namespace dorvane
