// The history reader over arbitrary day-file content: it must never crash,
// and a row appended after any content (ending a cut-off last line first, as
// the store does) must read back as the last row.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/store/history.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<store::Sample> rows = store::ReadHistory(text, size / 64 + 1);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  if (rows.size() > lines) std::abort();

  // A stray quote legitimately ends the reading of a file.
  if (text.find('"') != std::string_view::npos) return 0;
  std::string file(text);
  if (!file.empty() && file.back() != '\n') {
    size_t nl = file.rfind('\n');
    file += store::EndCutRow(nl == std::string::npos ? std::string_view(file) : std::string_view(file).substr(nl + 1));
  }
  file += "2026-03-07T10:00:00+07:00,online,231.5,230.0,25,50.0,27.00,2.25,100,31.0\n";
  std::vector<store::Sample> after = store::ReadHistory(file);
  if (after.empty() || after.back().InputV != 231.5 || after.back().TempC != 31) std::abort();
  if (after.size() > rows.size() + 1) std::abort();  // ending a line never makes rows out of the broken one
  return 0;
}
