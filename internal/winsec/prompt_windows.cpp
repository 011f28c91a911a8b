#include <windows.h>

#include "internal/winsec/prompt.h"
#include "internal/winsec/wide.h"

namespace orvane::winsec {

namespace {

int box(const std::wstring& text, UINT style) {
  return MessageBoxW(nullptr, text.c_str(), L"Orvane UPS", style | MB_SETFOREGROUND);
}

}  // namespace

bool OwnsConsole() {
  DWORD ids[2];
  return GetConsoleProcessList(ids, 2) == 1;
}

bool Ask(std::string_view question) {
  // A question that cannot be shown whole is never taken for a yes.
  auto text = Widen(question);
  if (!text) return false;
  return box(*text, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void Tell(std::string_view text, bool warning) {
  box(Widen(text).value_or(std::wstring()), MB_OK | (warning ? MB_ICONEXCLAMATION : MB_ICONINFORMATION));
}

}  // namespace orvane::winsec
