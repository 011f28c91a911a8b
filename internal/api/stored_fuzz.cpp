// The files read at every start (config.json, secrets.json, outbox.json,
// marks.json, update.json) and the settings file a user uploads: whatever
// their bytes, reading them never crashes, and what is read is used the way
// the program uses it. The first byte picks the reader; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "internal/api/export_import.h"
#include "internal/api/settings_change.h"
#include "internal/base/file.h"
#include "internal/config/config.h"
#include "internal/notify/notifier.h"
#include "internal/secret/secret.h"
#include "internal/store/store.h"
#include "internal/update/checker.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// One folder per run, removed at its end (kept alive for the exit handler,
// which runs after the static objects are gone).
const std::string& Folder() {
  static const std::string* dir = [] {
    std::random_device rd;
    fs::path p = fs::temp_directory_path() / ("stored-fuzz-" + std::to_string(rd()) + std::to_string(rd()));
    fs::remove_all(p);
    fs::create_directories(p / "data");
    auto* text = new std::string(p.string());
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*dir, ec);
    });
    return text;
  }();
  return *dir;
}

void Put(const std::string& name, std::string_view bytes) {
  const std::string path = Folder() + "/" + name;
  // Whatever a reader kept aside goes, so that every run sees a fresh folder.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(path).parent_path(), ec))
    if (e.path().filename().string().find(".bad") != std::string::npos) fs::remove(e.path(), ec);
  (void)base::WriteFileAtomic(path, bytes);
}

const base::Time kNow = *base::ParseRFC3339("2026-03-01T08:00:00+07:00");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view file(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {  // the settings import, applied over the defaults
      auto change = api::ImportChange(file);
      if (change) {
        auto applied = api::applyChange(kNow, config::Default(), *change);
        (void)config::Save(Folder() + "/import", applied.Settings);
      }
      break;
    }
    case 1: {  // config.json, and written back as the program does
      Put("config.json", file);
      auto [cfg, err] = config::Load(Folder());
      (void)err;
      (void)config::Save(Folder() + "/saved", cfg);
      auto [again, err2] = config::Load(Folder() + "/saved");
      if (err2) std::abort();  // what the program writes it must read
      (void)again;
      break;
    }
    case 2: {  // secrets.json
      Put("secrets.json", file);
      secret::Store s(Folder(), secret::KeyFileSealer(Folder() + "/secret.key"));
      (void)s.Load();
      break;
    }
    case 3: {  // outbox.json
      Put("data/outbox.json", file);
      notify::Options o;
      o.Dir = Folder() + "/data";
      notify::Notifier n(std::move(o));
      (void)n.Status();
      break;
    }
    case 4: {  // marks.json
      static auto opened = store::Store::Open(Folder() + "/data");
      if (!opened) std::abort();
      Put("data/marks.json", file);
      (void)(*opened)->Mark("report.daily");
      break;
    }
    case 5: {  // update.json
      Put("data/update.json", file);
      update::Options o;
      o.Base = "https://dl.example/u";
      o.Dir = Folder() + "/data";
      o.Version = "1.2.0";
      auto c = update::Checker::New(std::move(o));
      if (c) {
        (void)(*c)->Available();
        (void)(*c)->Snapshot();
      }
      break;
    }
  }
  return 0;
}
