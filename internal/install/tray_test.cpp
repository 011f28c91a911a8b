/*
 * Checks the tray copy on small programs built by TestProgram and on a fake platform: which bytes
 * markGUI changes or refuses, which names placeTray tries, and which stored commands lead
 * StartTray to a file. No real registry, process or file is involved.
 */
#include "internal/install/tray.h"

#include <gtest/gtest.h>

#include "internal/install/fake_test.h"

namespace orvane::install {
namespace {

TEST(MarkGUI, OnlyConsoleProgramsAndTheirSignatureGoes) {
  const std::string cert = "SIGNATURE";
  auto signed_ = markGUI(TestProgram(3, "body", cert));
  ASSERT_TRUE(signed_);
  EXPECT_TRUE(isGUIProgram(*signed_));
  EXPECT_EQ(signed_->size(), TestProgram(3, "body").size());  // the signature at the end is cut off
  EXPECT_EQ(static_cast<unsigned char>((*signed_)[88 + 64]), 0u);  // checksum
  // The test program's optional header starts at 88: 64, then a 4-byte signature and a 20-byte
  // file header. In a 64-bit program the directories start 112 bytes into it, and the certificate
  // entry 32 bytes further.
  EXPECT_EQ(signed_->substr(88 + 112 + 32, 8), std::string(8, '\0'));
  // Apart from those fields, the bytes are the same.
  std::string expect = TestProgram(3, "body");
  // The low bytes are enough: the subsystem goes from 3 to 2, and the comparison holds only if the
  // upper checksum bytes were zero already.
  expect[88 + 68] = 2;
  expect[88 + 64] = 0;
  EXPECT_EQ(*signed_, expect);

  // A program that is already GUI comes back byte for byte.
  EXPECT_EQ(*markGUI(TestProgram(2, "gui")), TestProgram(2, "gui"));
  struct Bad {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"a native program", TestProgram(1, "x")},
      {"too short", "MZ"},
      {"no MZ", "ZM" + TestProgram(3, "x").substr(2)},
      {"signature offset past the end", [] {
         std::string b = TestProgram(3, "x");
         // Byte 60 is the low byte of the offset to the PE signature, which this moves from 64 to
         // 240.
         b[60] = char(0xF0);
         return b;
       }()},
      {"optional header past the end", TestProgram(3, "").substr(0, 300)},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    auto r = markGUI(b.bytes);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), ErrNotConsoleProgram));
    EXPECT_FALSE(isGUIProgram(b.bytes));
  }
}

TEST(TrayCopy, ABuiltInImageMustBeAGUIProgram) {
  FakePlatform p;
  layout l = systemLayout(p);
  p.Dir(l.dir);
  p.File(l.exe, TestProgram(3, "program"));
  // The image is written as given; the installed console program is not converted.
  auto path = placeTray(p, l, TestProgram(2, "tray build"));
  ASSERT_TRUE(path);
  EXPECT_EQ(p.Data(*path), TestProgram(2, "tray build"));

  auto refused = placeTray(p, l, TestProgram(3, "console build"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "install: the icon's program in this build is not a Windows GUI program");

  // Ten names in use: the first write error.
  FakePlatform q;
  q.Dir(l.dir);
  q.File(l.exe, TestProgram(3, "program"));
  // Set under the bare operation name, so the write fails for whichever file is tried.
  q.fail["write"] = base::Error::New("disk full");
  auto full = placeTray(q, l, "");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().Text(), "disk full");
  // The usual name and the variants -1 to -9 make ten attempts.
  EXPECT_EQ(std::count_if(q.calls.begin(), q.calls.end(), [](const std::string& c) { return c.starts_with("write"); }),
            10);
}

TEST(TrayFromCommand, NeverStartsAFileOutsideTheProgramFolder) {
  FakePlatform p;
  const layout l = systemLayout(p);
  struct Case {
    std::string value, want;
  } cases[] = {
      {"\"" + l.dir + "\\orvane-ups-tray-1.exe\" tray", l.dir + "\\orvane-ups-tray-1.exe"},
      {"\"c:\\program files\\orvane ups\\.\\orvane-ups-tray-2.exe\" tray", "c:\\program files\\orvane ups\\orvane-ups-tray-2.exe"},
      {"\"C:\\Users\\an\\evil.exe\" tray", l.tray},
      {"\"" + l.dir + "\\..\\evil.exe\" tray", l.tray},
      {l.dir + "\\orvane-ups-tray-1.exe tray", l.tray},
      {"\"" + l.dir + "\\orvane-ups-tray-1.exe tray", l.tray},
      {"", l.tray},
  };
  // The second value differs in case and contains ".\", yet is accepted, and its own case is kept.
  // The fourth starts with the program folder but leaves it through "..", and the next two lack a
  // quote, so all three give l.tray.
  for (const auto& c : cases) EXPECT_EQ(trayFromCommand(c.value, l), c.want) << c.value;
  EXPECT_EQ(registeredTray(p, l), l.tray);  // no value at all
  ASSERT_FALSE(StartTray(p, l));
  EXPECT_EQ(p.started, std::vector<std::string>{l.tray});
}

}  // namespace
}  // namespace orvane::install
