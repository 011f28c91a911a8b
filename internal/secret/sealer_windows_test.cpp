// The account sealer on the system's data protection, and the secrets file
// over it, in a folder with a Vietnamese name.
#include <windows.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/wine_test.h"
#include "internal/secret/secret.h"

namespace orvane::secret {
namespace {

TEST(WinSealer, SealedValuesRoundTripAndGarbageIsRefused) {
  auto sealer = AccountSealer();
  const std::string plain = "mật khẩu Zalo: Đặng-123 🔑";
  auto sealed = Seal(*sealer, plain);
  ASSERT_TRUE(sealed) << sealed.error().Text();
  EXPECT_TRUE(sealed->starts_with("dpapi:")) << *sealed;
  EXPECT_EQ(sealed->find("Zalo"), std::string::npos);
  EXPECT_EQ(Unseal(*sealer, *sealed).value_or("?"), plain);

  // Bytes that were never sealed. (A flipped byte inside a real blob is not
  // checked here: Wine's data protection does not verify the blob's MAC.)
  EXPECT_FALSE(sealer->Unprotect("not a sealed blob at all"));
  EXPECT_FALSE(Unseal(*sealer, "dpapi:" + std::string(12, 'A')));
}

TEST(WinSealer, SecretsFileInAVietnameseFolder) {
  const std::string dir =
      base::TempDir() + "\\orvane cài đặt " + std::to_string(::GetCurrentProcessId());
  ASSERT_FALSE(base::MakeDirs(dir));
  Secrets want{{"telegram.token", "123:ABC"}, {"zalo.secret", "bí mật"}};
  ASSERT_FALSE(Open(dir).Save(want));
  auto [got, err] = Open(dir).Load();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(got, want);
  auto text = base::ReadFile(dir + "\\secrets.json");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("bí mật"), std::string::npos);
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(std::u8string(dir.begin(), dir.end())), ec);
}

// The account's own sealer: every kind of value comes back, none is sealed
// in the clear, and a changed blob is refused.
TEST(WinSealer, RoundTripAndTampering) {
  auto sealer = AccountSealer();
  for (const std::string& plain :
       {std::string("Mật khẩu: điện lưới ổn định"), std::string(), std::string("\0\xff", 2)}) {
    auto sealed = sealer->Protect(plain);
    ASSERT_TRUE(sealed) << sealed.error().Text();
    // A value of a few bytes turns up in a blob by chance (two given bytes in
    // about one blob of 250): only a longer one shows a clear seal.
    if (plain.size() >= 8) {
      EXPECT_EQ(sealed->find(plain), std::string::npos) << "sealed in the clear";
    }
    auto back = sealer->Unprotect(*sealed);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, plain);
    if (base::UnderWine()) continue;  // Wine's CryptUnprotectData checks no integrity
    std::string bad = *sealed;
    bad[bad.size() / 2] ^= 0x20;
    EXPECT_FALSE(sealer->Unprotect(bad));
  }
}

}  // namespace
}  // namespace orvane::secret
