/*
 * Joins the owner, the protected list and its entries as plain text, calling nothing of Windows.
 */
#include "internal/base/sddl.h"

namespace orvane::base {

std::string OwnerSDDL(bool elevated, const std::string& user_sid) {
  // Tested before elevated, which would otherwise give SYSTEM the owner BA.
  if (user_sid == "S-1-5-18") return "O:SY";
  return elevated ? "O:BA" : "O:" + user_sid;
}

std::string PrivateSDDL(bool elevated, const std::string& user_sid, bool folder) {
  // OICI hands the entry down to files and subfolders.
  const std::string entry = folder ? "(A;OICI;FA;;;" : "(A;;FA;;;";
  std::string sddl = OwnerSDDL(elevated, user_sid) + "D:P" + entry + "SY)" + entry + "BA)";
  if (!elevated) sddl += entry + user_sid + ")";
  return sddl;
}

}  // namespace orvane::base
