// The Windows HID link's overlapped requests for real: a named pipe plays the
// UPS. The request writes the string index to the pipe and reads the answer
// with overlapped I/O on the record the link waits on, cancels and collects,
// so the link's waits, cancels, time-outs and the device going away all run
// through the system's calls.
#include "internal/transport/hid_windows.h"

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/error.h"
#include "internal/base/handle_windows.h"
#include "internal/transport/hid.h"
#include "internal/transport/transport.h"

namespace orvane::transport {
namespace {

using namespace std::chrono_literals;

// Set once a read is pending on the pipe: the stand-in UPS may then vanish
// in the middle of a request.
base::Handle readPending;

BOOL WINAPI pipeRequest(HANDLE h, const uint32_t* index, void* out, DWORD size, DWORD* n, OVERLAPPED* ov) {
  ResetEvent(readPending.Get());
  base::Handle written_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED w{};
  w.hEvent = written_event.Get();
  DWORD written = 0;
  BOOL ok = WriteFile(h, index, sizeof *index, nullptr, &w);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &w, &written, TRUE);
  DWORD code = GetLastError();
  written_event.Reset();
  if (!ok) {
    SetLastError(code);
    return FALSE;
  }
  ok = ReadFile(h, out, size, n, ov);
  code = GetLastError();
  if (!ok && code == ERROR_IO_PENDING) SetEvent(readPending.Get());
  SetLastError(code);
  return ok;
}

// What the stand-in does with a request for one index.
enum class Does { Answer, Nothing, Vanish };
struct reply {
  Does does = Does::Answer;
  std::u16string text;
};

// One pipe instance served by a thread: it reads each 4-byte index and
// answers as its script says; an index without a script ends the server.
class standIn {
 public:
  explicit standIn(std::map<uint32_t, reply> script) : script_(std::move(script)) {
    static std::atomic<int> seq{0};
    name_ = "\\\\.\\pipe\\orvane-hid-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++seq);
    std::wstring wide(name_.begin(), name_.end());
    pipe_.Reset(CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                 4096, 4096, 0, nullptr));
    if (!readPending.Valid()) readPending.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ResetEvent(readPending.Get());
    thread_ = std::thread([this] { serve(); });
  }
  // The pipe, a member, closes after the server has ended.
  ~standIn() {
    if (thread_.joinable()) thread_.join();
  }
  bool ok() const { return pipe_.Valid(); }
  const std::string& path() const { return name_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    if (!ConnectNamedPipe(pipe_.Get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    for (;;) {
      uint32_t index = 0;
      DWORD n = 0;
      if (!ReadFile(pipe_.Get(), &index, sizeof index, &n, nullptr) || n != sizeof index) return;
      ++requests_;
      auto it = script_.find(index);
      if (it == script_.end()) return;
      const reply& r = it->second;
      if (r.does == Does::Vanish) {
        // Gone while the link waits for the answer.
        WaitForSingleObject(readPending.Get(), 60000);
        DisconnectNamedPipe(pipe_.Get());
        pipe_.Reset();
        return;
      }
      if (r.does == Does::Answer) {
        DWORD w = 0;
        WriteFile(pipe_.Get(), r.text.data(), static_cast<DWORD>(r.text.size() * sizeof(char16_t)), &w, nullptr);
      }
    }
  }

  std::map<uint32_t, reply> script_;
  std::string name_;
  base::Handle pipe_;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

std::unique_ptr<HidBackend> pipeBackend() {
  return windowsBackend(deviceCalls{GENERIC_READ | GENERIC_WRITE, pipeRequest});
}

TEST(HidPipe, QueriesThroughOverlappedRequests) {
  standIn ups({
      {3, {Does::Answer, u"(230.0 230.0 231.0 012 50.0 13.6 25.0 00001001"}},
      {4, {Does::Answer, u"Bộ lưu điện"}},
      {5, {Does::Answer, u"ab"}},
      {6, {Does::Nothing, {}}},
      {7, {Does::Answer, u"after the time-out"}},
      {8, {Does::Vanish, {}}},
  });
  ASSERT_TRUE(ups.ok()) << GetLastError();
  auto backend = pipeBackend();
  auto opened = openHID(*backend, ups.path());
  ASSERT_TRUE(opened) << opened.error().Text();
  auto* link = dynamic_cast<hidTransport*>(opened->get());
  ASSERT_NE(link, nullptr);

  struct step {
    const char* name;
    uint8_t index;
    base::Duration limit;
    std::string want;     // the answer, when there is no error
    const char* errHas;   // a piece of the error's text, or null
    bool timeout = false;
  };
  // Answered requests get a limit no machine reaches; the unanswered one a
  // short one, as it can only end by the limit.
  const step steps[] = {
      {"status answer", 3, 60s, "(230.0 230.0 231.0 012 50.0 13.6 25.0 00001001", nullptr},
      {"non-ASCII answer", 4, 60s, "Bộ lưu điện", nullptr},
      {"short answer in a long buffer", 5, 60s, "ab", nullptr},
      {"no answer: cancelled at the limit", 6, 300ms, "", "string descriptor 0x06: transport: the UPS did not answer in time", true},
      {"the next request after a cancel", 7, 60s, "after the time-out", nullptr},
      {"the device gone mid-request", 8, 60s, "", "transport: string descriptor 0x08: DeviceIoControl: "},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.name);
    link->io.limit = s.limit;
    link->io.grace = 60s;
    auto got = link->Query(s.index, 102);
    if (!s.errHas) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, s.want);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_NE(got.error().Text().find(s.errHas), std::string::npos) << got.error().Text();
      EXPECT_EQ(base::Is(got.error(), ErrTimeout), s.timeout) << got.error().Text();
    }
    // A cancelled request ends and is collected: nothing stays held.
    EXPECT_EQ(link->io.held, nullptr);
  }
  // A link to a vanished device fails at once instead of waiting.
  link->io.limit = 60s;
  auto after = link->Query(3, 102);
  ASSERT_FALSE(after);
  EXPECT_FALSE(base::Is(after.error(), ErrTimeout)) << after.error().Text();
  EXPECT_EQ(link->Close().Text(), "<nil>");
  EXPECT_EQ(ups.requests(), 6);
}

TEST(HidPipe, OpeningAMissingDeviceFails) {
  auto backend = pipeBackend();
  auto opened = openHID(*backend, "\\\\.\\pipe\\orvane-hid-test-none-" + std::to_string(GetCurrentProcessId()));
  ASSERT_FALSE(opened);
  EXPECT_FALSE(base::Is(opened.error(), ErrBusy)) << opened.error().Text();
  EXPECT_EQ(opened.error().Text().rfind("transport: open UPS: CreateFile", 0), 0u) << opened.error().Text();
}

}  // namespace
}  // namespace orvane::transport
