// A start that hands the new process the given handles and no other: the
// starting process's other inheritable handles (Windows sockets are, the
// dashboard's listeners among them) would keep its port taken, or its files
// open, for as long as the child runs. Windows only.
#pragma once

#include <windows.h>

#include <vector>

#include "internal/base/error.h"

namespace orvane::winsec {

class InheritOnly {
 public:
  // The handles must be inheritable, each given once.
  explicit InheritOnly(std::vector<HANDLE> handles);
  ~InheritOnly();
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;

  // Puts the list into si (whose StartupInfo.cb it sets): start the program
  // with bInheritHandles TRUE and EXTENDED_STARTUPINFO_PRESENT among the
  // flags. An error when Windows would not make the list.
  base::Error Attach(STARTUPINFOEXW& si);

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> attrs_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace orvane::winsec
