/*
 * Builds a process start attribute list naming the handles a child may inherit. The first
 * successful Attach sets the list up inside attrs_, later calls reuse it, and the destructor tears
 * it down. The object must outlive the process creation, since si only points into it.
 */
#include "internal/winsec/inherit_windows.h"

#include <utility>

#include "internal/winsec/wide.h"

namespace orvane::winsec {

InheritOnly::InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}

InheritOnly::~InheritOnly() {
  if (list_) DeleteProcThreadAttributeList(list_);
}

base::Error InheritOnly::Attach(STARTUPINFOEXW& si) {
  si.StartupInfo.cb = sizeof si;
  if (!list_) {
    SIZE_T size = 0;
    // With no buffer this call fails by design and just reports the bytes needed in size.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrs_.assign(size, '\0');
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
      return SystemError("InitializeProcThreadAttributeList", GetLastError());
    // The list refers to handles_, which lives as long as this object.
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD code = GetLastError();
      DeleteProcThreadAttributeList(list);
      return SystemError("UpdateProcThreadAttribute", code);
    }
    list_ = list;
  }
  si.lpAttributeList = list_;
  return {};
}

}  // namespace orvane::winsec
