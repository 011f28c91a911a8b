// A Windows command line from separate arguments, quoted so that the C
// runtime's and CommandLineToArgvW's parsing gives the same arguments back.
#pragma once

#include <string>
#include <vector>

namespace orvane::winsec {

std::string CommandLine(const std::vector<std::string>& args);

}  // namespace orvane::winsec
