#include "platform/ConsoleBox.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/MessageBox.h"

namespace dorvane::platform {
namespace {

struct TButton {
  const char* Label;
  int Result;
};

std::vector<TButton> ButtonsOf(unsigned style) {
  switch (style & 0xF) {
    case kButtonsOkCancel:
      return {{"OK", kIdOk}, {"Cancel", kIdCancel}};
    case kButtonsAbortRetryIgnore:
      return {{"Abort", kIdAbort}, {"Retry", kIdRetry}, {"Ignore", kIdIgnore}};
    case kButtonsYesNoCancel:
      return {{"Yes", kIdYes}, {"No", kIdNo}, {"Cancel", kIdCancel}};
    case kButtonsYesNo:
      return {{"Yes", kIdYes}, {"No", kIdNo}};
    case kButtonsRetryCancel:
      return {{"Retry", kIdRetry}, {"Cancel", kIdCancel}};
    default:
      return {{"OK", kIdOk}};
  }
}

std::size_t DefaultIndex(unsigned style, std::size_t count) {
  std::size_t index = 0;
  if ((style & 0xF00) == kDefaultButton2) index = 1;
  if ((style & 0xF00) == kDefaultButton3) index = 2;
  return index < count ? index : 0;
}

// Information and no icon are ordinary output; error, question and warning go to
// standard error, where scripts expect problems.
std::FILE* StreamFor(unsigned style) {
  const unsigned icon = style & 0xF0;
  return icon == kIconError || icon == kIconQuestion || icon == kIconWarning ? stderr : stdout;
}

void WriteBox(std::FILE* stream, std::string_view caption, std::string_view text) {
  std::string line(caption);
  if (!text.empty()) {
    line += ": ";
    line += text;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

// Asks on the terminal until a button's first letter (or an empty line, for the
// default) is typed; the end of input gives the default.
int AskOnTerminal(std::FILE* stream, const std::vector<TButton>& buttons, std::size_t byDefault) {
  for (;;) {
    std::string prompt = "[";
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      if (i > 0) prompt += '/';
      prompt += i == byDefault ? std::string("*") + buttons[i].Label : buttons[i].Label;
    }
    prompt += "] ";
    std::fwrite(prompt.data(), 1, prompt.size(), stream);
    std::fflush(stream);
    char answer[64];
    if (std::fgets(answer, sizeof answer, stdin) == nullptr) return buttons[byDefault].Result;
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(answer[0])));
    if (first == '\n' || first == '\0') return buttons[byDefault].Result;
    for (const TButton& button : buttons) {
      if (button.Label[0] == first) return button.Result;
    }
  }
}

}  // namespace

int ShowConsoleBox(std::string_view text, std::string_view caption, unsigned style,
                   bool personAtKeyboard) {
  std::FILE* stream = StreamFor(style);
  WriteBox(stream, caption, text);
  const std::vector<TButton> buttons = ButtonsOf(style);
  const std::size_t byDefault = DefaultIndex(style, buttons.size());
  // A box with OK alone needs no answer; without a person nobody can answer.
  if (buttons.size() == 1 || !personAtKeyboard) return buttons[byDefault].Result;
  return AskOnTerminal(stream, buttons, byDefault);
}

}  // namespace dorvane::platform
