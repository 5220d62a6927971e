#pragma once
// Message: shows a message box when Show is called and reports the button chosen, as a
// number on OnResult and then on the one output of that button.

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/MessageBox.h"
#include "runtime/Links.h"
#include "runtime/TData.h"

namespace dorvane {

class TQVMessage {
 public:
  // Points.
  TLink TextPoint;     // data: the text of the box
  TLink CaptionPoint;  // data: the caption of the box
  TLink OnResult;      // output: the result as an Integer, fired at once
  // One of these fires with NULL after Show returns, for the button chosen.
  TLink OnOK;
  TLink OnCancel;
  TLink OnAbort;
  TLink OnRetry;
  TLink OnIgnore;
  TLink OnYes;
  TLink OnNo;
  void Show(TData& value, std::uint16_t index);

  // Properties.
  Bytes Text;                      // used when TextPoint gives nothing
  Bytes Caption;                   // used when CaptionPoint gives nothing
  std::uint8_t Buttons = 0;        // 0 OK, 1 OK Cancel, 2 Yes No, 3 Yes No Cancel,
                                   // 4 Retry Cancel, 5 Abort Retry Ignore
  std::uint8_t Icon = 0;           // 0 none, 1 error, 2 question, 3 warning, 4 information
  std::uint8_t DefaultButton = 0;  // 0 first, 1 second, 2 third

  // Shows the box and answers the button chosen (0 when it cannot be shown).
  // Replaceable, so that the element can run without a person in front of it.
  using TShowBox =
      std::function<int(std::string_view text, std::string_view caption, unsigned style)>;
  TShowBox ShowBox = platform::ShowMessageBox;

  // The box style made of the three properties; out-of-range values add nothing.
  unsigned Style() const;

 private:
  // The output of the button a result names, or none.
  const TLink* OutputFor(int result) const;
};

}  // namespace dorvane
