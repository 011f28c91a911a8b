#include "internal/base/sddl.h"

namespace orvane::base {

std::string PrivateSDDL(bool elevated, const std::string& user_sid, bool folder) {
  const std::string entry = folder ? "(A;OICI;FA;;;" : "(A;;FA;;;";
  std::string sddl = "D:P" + entry + "SY)" + entry + "BA)";
  if (!elevated) sddl += entry + user_sid + ")";
  return sddl;
}

}  // namespace orvane::base
