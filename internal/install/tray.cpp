/*
 * Makes, places, registers, starts and closes the tray copy of the program. placeTray writes the
 * copy through writeTray, either from a given GUI image or by having markGUI patch the installed
 * program, and then clears away the other copies. The path it returns can be stored by
 * registerTray as the sign-in command, which registeredTray later reads back for StartTray.
 * closeAll ends running programs, so that their files can be replaced or removed.
 */
#include "internal/install/tray.h"

#include <cstring>

#include "internal/base/file.h"
#include "internal/base/format.h"
#include "internal/install/path.h"
#include "internal/winsec/pe.h"

namespace orvane::install {
namespace {

uint32_t get(std::string_view b, size_t at, int n) { return winsec::LittleEndian(b, at, n); }

// Writes the low n bytes of v, lowest first: n = 2 and v = 2 gives 02 00. The range from at to at
// + n must lie inside b.
void put(std::string& b, size_t at, int n, uint32_t v) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Subsystem values of the PE optional header: 2 runs without a console window, 3 gets one.
constexpr uint32_t kGUI = 2, kConsole = 3;

}  // namespace

const base::Error ErrNotConsoleProgram = base::Error::New("install: not a Windows console program");

// The subsystem is the two-byte field at offset 68 of the optional header, in 32-bit and 64-bit
// programs alike. Bytes without a readable header count as no GUI program.
bool isGUIProgram(std::string_view b) {
  auto h = winsec::OptionalHeader(b);
  return h && get(b, h->opt + 68, 2) == kGUI;
}

base::Result<std::string> markGUI(std::string b) {
  auto h = winsec::OptionalHeader(b);
  if (!h) return base::Fail(ErrNotConsoleProgram);
  const uint32_t sub = get(b, h->opt + 68, 2);
  // Already a GUI program: returned as it came, with its checksum and signature.
  if (sub == kGUI) return b;
  if (sub != kConsole) return base::Fail(ErrNotConsoleProgram);
  put(b, h->opt + 68, 2, kGUI);
  // Offset 64 holds the checksum, which the changed subsystem has made stale; zero means none is
  // set.
  put(b, h->opt + 64, 4, 0);
  // The certificate table no longer matches the changed bytes: it goes, and
  // its data too when it ends the file.
  if (auto cert = winsec::CertificateTable(b); cert && cert->size != 0) {
    // The certificate table is directory entry 4, and entries take 8 bytes, hence 32. Its first
    // half is a file offset, not a memory address, so it can serve as the new file length below.
    const size_t at = h->opt + h->dirs + 32;
    put(b, at, 4, 0);
    put(b, at + 4, 4, 0);
    // Added in 64 bits, so that a large offset and size cannot wrap round to the file's length.
    if (cert->offset != 0 && uint64_t{cert->offset} + cert->size == b.size()) b.resize(cert->offset);
  }
  return b;
}

// The bytes go to a neighbouring ".tmp" first, so path holds either the old program or the whole
// new one. That name does not end in ".exe", so trayCopies does not take it for a copy.
base::Error writeProgram(Files& p, const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".tmp";
  if (auto err = p.WriteFile(tmp, bytes, 0755)) return err;
  if (auto err = p.Rename(tmp, path)) {
    (void)p.Remove(tmp);
    return err;
  }
  return {};
}

base::Error guiCopy(Files& p, const std::string& source, const std::string& dest) {
  auto bytes = p.ReadFile(source);
  if (!bytes) return bytes.error();
  auto gui = markGUI(std::move(*bytes));
  if (!gui) return base::Errorf("%s: %w", source, gui.error());
  return writeProgram(p, dest, *gui);
}

// Without an image the copy is derived from the installed program. A given image must already be a
// GUI program; a console one is refused rather than converted.
base::Error writeTray(Files& p, const std::string& image, const std::string& installed, const std::string& dest) {
  if (image.empty()) return guiCopy(p, installed, dest);
  if (isGUIProgram(image)) return writeProgram(p, dest, image);
  return base::Error::New("install: the icon's program in this build is not a Windows GUI program");
}

std::vector<std::string> trayCopies(Files& p, const layout& l) {
  std::vector<std::string> out;
  auto names = p.List(l.dir);
  if (!names) return out;
  const std::string stem = Lower(Base(l.tray)).substr(0, Base(l.tray).size() - 4);  // without ".exe"
  for (const auto& path : *names) {
    const std::string n = Lower(Base(path));
    // The length check keeps the stem and ".exe" from sharing characters.
    if (n.size() >= stem.size() + 4 && n.starts_with(stem) && n.ends_with(".exe")) out.push_back(path);
  }
  return out;
}

base::Result<std::string> placeTray(Files& p, const layout& l, const std::string& image) {
  std::string chosen;
  base::Error first = writeTray(p, image, l.exe, l.tray);
  if (!first) chosen = l.tray;
  const std::string stem = l.tray.substr(0, l.tray.size() - 4);
  // Windows refuses to replace a program that is running, so up to nine numbered names are tried
  // after the usual one. Any write error moves on to the next name.
  for (int i = 1; chosen.empty() && i <= 9; ++i) {
    const std::string path = base::Format("%s-%d.exe", stem, i);
    if (!writeTray(p, image, l.exe, path)) chosen = path;
  }
  // The error for the usual name is the one reported, and the older copies are left alone.
  if (chosen.empty()) return base::Fail(first);
  for (const auto& other : trayCopies(p, l))
    if (!EqualFold(other, chosen)) (void)p.Remove(other);  // one still running goes later
  return chosen;
}

base::Error closeOthers(Processes& p, const std::string& path) {
  auto pids = p.Running(path);
  if (!pids) return pids.error();
  // Single failures are ignored, as the second listing below decides whether anything is left.
  for (uint32_t pid : *pids) (void)p.Terminate(pid);
  auto left = p.Running(path);
  if (left && !left->empty())
    return base::Errorf("%d Orvane UPS program(s) are still running and could not be closed", left->size());
  return {};
}

// One copy that will not close does not keep the rest from being tried; the errors are joined.
base::Error closeTrays(Platform& p, const layout& l) {
  std::vector<base::Error> errs;
  for (const auto& t : trayCopies(p, l)) errs.push_back(closeOthers(p, t));
  return base::Join(std::move(errs));
}

base::Error closeAll(Platform& p, const layout& l) {
  // Comes first because ending processes of other accounts may need this privilege.
  p.EnableDebugPrivilege();
  if (auto err = closeOthers(p, l.exe)) return err;
  if (auto err = closeTrays(p, l))
    return Note(base::Format("%v: the icon of another account stays until that account signs out", err));
  return {};
}

// The quotes keep a path with spaces in one piece, and trayFromCommand accepts no unquoted path.
std::string trayCommand(const std::string& path) { return "\"" + path + "\" tray"; }

base::Error registerTray(Registry& p, const std::string& path) {
  return p.RegSetString(kRunKey, kRunValue, trayCommand(path));
}

base::Error unregisterTray(Registry& p) { return p.RegDeleteValue(kRunKey, kRunValue); }

std::string trayFromCommand(const std::string& content, const layout& l) {
  if (content.starts_with('"')) {
    size_t close = content.find('"', 1);
    if (close != std::string::npos) {
      // Cleaned before its folder is compared, so that ".." is resolved first: l.dir\..\x.exe lies
      // in the parent folder and falls through to l.tray.
      const std::string path = Clean(content.substr(1, close - 1));
      // A value pointing anywhere else is never started.
      if (EqualFold(Dir(path), Clean(l.dir))) return path;
    }
  }
  return l.tray;
}

std::string registeredTray(Registry& p, const layout& l) {
  auto v = p.RegString(kRunKey, kRunValue);
  return v ? trayFromCommand(*v, l) : l.tray;
}

// Only the path comes from the registry; the argument is fixed here, whatever follows the path in
// the stored value.
base::Error StartTray(Platform& p, const layout& l) { return p.Start(registeredTray(p, l), {"tray"}, l.dir); }

}  // namespace orvane::install
