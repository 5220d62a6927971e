#include "elements/qvMessage.h"

#include "base/TerminalText.h"

namespace dorvane {
namespace {

unsigned ButtonsStyle(std::uint8_t buttons) {
  switch (buttons) {
    case 1:
      return platform::kButtonsOkCancel;
    case 2:
      return platform::kButtonsYesNo;
    case 3:
      return platform::kButtonsYesNoCancel;
    case 4:
      return platform::kButtonsRetryCancel;
    case 5:
      return platform::kButtonsAbortRetryIgnore;
    default:
      return platform::kButtonsOk;
  }
}

unsigned IconStyle(std::uint8_t icon) {
  switch (icon) {
    case 1:
      return platform::kIconError;
    case 2:
      return platform::kIconQuestion;
    case 3:
      return platform::kIconWarning;
    case 4:
      return platform::kIconInformation;
    default:
      return 0;
  }
}

unsigned DefaultButtonStyle(std::uint8_t defaultButton) {
  switch (defaultButton) {
    case 1:
      return platform::kDefaultButton2;
    case 2:
      return platform::kDefaultButton3;
    default:
      return 0;
  }
}

}  // namespace

unsigned TQVMessage::Style() const {
  return ButtonsStyle(Buttons) + IconStyle(Icon) + DefaultButtonStyle(DefaultButton);
}

const TLink* TQVMessage::OutputFor(int result) const {
  switch (result) {
    case platform::kIdOk:
      return &OnOK;
    case platform::kIdCancel:
      return &OnCancel;
    case platform::kIdAbort:
      return &OnAbort;
    case platform::kIdRetry:
      return &OnRetry;
    case platform::kIdIgnore:
      return &OnIgnore;
    case platform::kIdYes:
      return &OnYes;
    case platform::kIdNo:
      return &OnNo;
    default:
      return nullptr;
  }
}

// With both data points unconnected and both properties empty, an incoming chain gives
// the text first and the caption second.
void TQVMessage::Show(TData& value, std::uint16_t) {
  // The texts may come from anywhere a script takes them: on a console they must not
  // drive the terminal, nor break the box's one line.
  const Bytes text = Printable(ReadText(value, TextPoint, Text));
  const Bytes caption = Printable(ReadText(value, CaptionPoint, Caption));
  const int result = ShowBox ? ShowBox(text, caption, Style()) : 0;
  FireInt(OnResult, result);
  const TLink* button = OutputFor(result);
  if (button != nullptr) ForwardNull(value, *button);
}

}  // namespace dorvane
