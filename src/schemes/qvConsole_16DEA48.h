#pragma once
// The main scheme: takes the mail string as the entry cut it, routes its ten fields,
// sends the mail they describe and shows the outcome in a message box. A mail string
// with text after its tenth field is refused before anything is sent.

#include <memory>
#include <vector>

#include "elements/qvArrayEnum.h"
#include "elements/qvCase.h"
#include "elements/qvConsole.h"
#include "elements/qvHub.h"
#include "elements/qvIndexToChanel.h"
#include "elements/qvMT_Array.h"
#include "elements/qvMemory.h"
#include "elements/qvMessage.h"
#include "elements/qvMultiElement.h"
#include "elements/qvProgressLine.h"
#include "elements/qvTrim.h"
#include "mail/MailSettings.h"
#include "mail/qvSMTP.h"
#include "mailstring/MailString.h"
#include "runtime/SharedText.h"
#include "smtp/SecretMasks.h"

namespace dorvane {

class TClassConsole_16DEA48 {
 public:
  // Builds and wires every member with the run's settings, read once by the entry; fires
  // nothing. Without settings, the scheme reads them from the environment.
  explicit TClassConsole_16DEA48(MailSettings settings);
  TClassConsole_16DEA48();
  TClassConsole_16DEA48(const TClassConsole_16DEA48&) = delete;
  TClassConsole_16DEA48& operator=(const TClassConsole_16DEA48&) = delete;
  ~TClassConsole_16DEA48();

  // The process exit code for the last run (ExitCodes.h): 0 when the server accepted the
  // mail, 64 (EX_USAGE) when the mail string was refused, else the code of the kind of
  // failure.
  int ExitCode() const;
  // What failed, in plain words and masked, for the line after the failure box; empty
  // after a success and after a refused mail string, which has its own line.
  Bytes FailureReason() const;

  // The run's masks: every secret the run has used is hidden in every text it prints,
  // the boxes' and the mailer's included, until the scheme goes. Made first, gone last.
  SecretMasks Masks;
  // The mail string as the entry cut it (ParseMailString): the pieces the field walk
  // routes, taken over without a copy of their bytes. Set before the start.
  void TakeFields(MailStringFields fields);
  // Input point: the pieces, as a chain of Strings, to OnFields.
  void LoadFields(TData& value, std::uint16_t index);
  TLink OnFields;

  // Set by the entry when the mail string shows a sign of fields shifted by a forgotten
  // "\#": a failure before the server was reached then shows no box text, which may be the
  // password.
  bool ShiftSuspected = false;

  // Members in the order of creation; C++ destroys them in the reverse order.
  std::unique_ptr<TQVConsole> MainConsole;
  std::unique_ptr<TQVIndexToChanel> FieldRouter;
  std::unique_ptr<TQVHub> FieldsHub;
  std::unique_ptr<TQVMT_Array> FieldArray;
  std::unique_ptr<TQVArrayEnum> FieldEnum;
  std::unique_ptr<TQVMessage> FailureBox;
  std::unique_ptr<TQVSMTP> Mailer;
  std::unique_ptr<TQVMessage> SuccessBox;
  std::unique_ptr<TQVMemory> HostField;
  std::unique_ptr<TQVMemory> FromField;
  std::unique_ptr<TQVMemory> ToField;
  std::unique_ptr<TQVMemory> SubjectField;
  std::unique_ptr<TQVMemory> BodyField;
  std::unique_ptr<TQVMemory> LoginField;
  std::unique_ptr<TQVMemory> PasswordField;
  std::unique_ptr<TQVCase> ResultCase;
  std::unique_ptr<TQVMultiElement> AttachmentBlock;
  std::unique_ptr<TQVMemory> FailureTextField;
  std::unique_ptr<TQVMemory> SuccessTextField;
  // Field 10 holds the rest of the mail string after the tenth field: anything but "#" in
  // it stops the field walk, and the usage line takes the place of the mail.
  std::unique_ptr<TQVTrim> ExtraFieldTrim;
  std::unique_ptr<TQVCase> ExtraFieldCase;
  std::unique_ptr<TQVMessage> UsageBox;
  // Follows the mailer's attachment progress on a terminal and wipes its line before the
  // outcome passes on to ResultCase.
  std::unique_ptr<TQVProgressLine> UploadProgress;

 private:
  // The text a box shows: masked, and none for a failure box while ShiftSuspected holds
  // and the server was not reached.
  Bytes BoxText(std::string_view text, bool failureBox) const;
  TQVMessage::TShowBox ShowBoxAt(platform::BoxPlace place, bool failureBox);
  std::unique_ptr<TQVMessage> MakeStatusBox(std::uint8_t icon, platform::BoxPlace place);

  void CreateMembers();
  void LinkIntake();
  void LinkDispatch();

  MailSettings Settings_;           // the mailer reads them at each Send
  std::vector<SharedText> Pieces_;  // the fields, then the rest after the tenth, if any
};

// The single-scheme reference: the scheme of this run.
extern TClassConsole_16DEA48* TheScheme;

}  // namespace dorvane
