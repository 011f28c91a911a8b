// The dashboard's listening sockets keep their port to themselves: another
// socket cannot bind it beside them, whatever options it sets, a port that
// another program holds is reported as in use, and no program this one
// starts gets a copy of them.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "internal/api/client_test.h"
#include "internal/api/httpd.h"
#include "internal/base/handle_windows.h"
#include "internal/base/http_client.h"

namespace orvane::api {
namespace {

struct Winsock {
  Winsock() {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  }
  ~Winsock() { WSACleanup(); }
};

int PortOf(const std::string& addr) { return std::stoi(addr.substr(addr.rfind(':') + 1)); }

// A socket of "another program" on 127.0.0.1:port with the given option
// (0 for none); listening when asked. Gives the bind's error, 0 when bound.
struct Other {
  SOCKET s = INVALID_SOCKET;
  int bindErr = 0;
  Other(int port, int option, bool listen) {
    s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (option != 0) {
      BOOL one = TRUE;
      ::setsockopt(s, SOL_SOCKET, option, reinterpret_cast<const char*>(&one), sizeof one);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) bindErr = WSAGetLastError();
    else if (listen) ::listen(s, 4);
  }
  ~Other() { ::closesocket(s); }
  int Port() const {
    sockaddr_in a{};
    int n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
  }
};

struct Option {
  const char* name;
  int option;
};
const Option kOptions[] = {{"no option", 0}, {"SO_REUSEADDR", SO_REUSEADDR}, {"SO_EXCLUSIVEADDRUSE", SO_EXCLUSIVEADDRUSE}};

TEST(WinListen, NoOtherSocketSharesTheDashboardsPort) {
  Winsock ws;
  HttpServer srv([](ResponseWriter& w, Request&) { (void)w.Write("ours"); });
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr) << addr.error().Text();
  for (const auto& o : kOptions) {
    Other other(PortOf(*addr), o.option, true);
    EXPECT_NE(other.bindErr, 0) << o.name << ": another socket bound the dashboard's port";
  }
  // And we still answer on it.
  base::HttpRequest get;
  get.URL = "http://" + *addr + "/";
  auto res = base::HttpClient().Do(base::Context::Background(), get);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Body, "ours");
}

TEST(WinListen, APortAnotherProgramHoldsIsInUse) {
  Winsock ws;
  for (const auto& o : kOptions) {
    Other other(0, o.option, true);
    ASSERT_EQ(other.bindErr, 0) << o.name;
    const std::string addr = "127.0.0.1:" + std::to_string(other.Port());
    HttpServer srv([](ResponseWriter& w, Request&) { (void)w.Write("ours"); });
    auto got = srv.Listen(addr);
    ASSERT_FALSE(got) << o.name << ": the dashboard took a port that another program holds";
    EXPECT_EQ(got.error().Text(), "listen tcp " + addr + ": bind: address already in use") << o.name;
    // Which the listeners try again soon, as a port still held a while.
    EXPECT_TRUE(base::Is(got.error(), ErrAddressInUse)) << o.name;
  }
}

// A program started with every inheritable handle of this one, as a plain
// CreateProcess with inheritance starts it, held suspended until Release
// lets it run to its end (Wine does not end a process that never ran).
struct Inheritor {
  base::Handle process, thread;
  bool started = false;
  Inheritor() {
    wchar_t sys[MAX_PATH];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    std::wstring line = L"\"" + std::wstring(sys) + L"\\cmd.exe\" /c exit";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                             nullptr, nullptr, &si, &pi) != FALSE;
    if (!started) return;
    process.Reset(pi.hProcess);
    thread.Reset(pi.hThread);
  }
  void Release() {
    if (!started) return;
    started = false;
    ResumeThread(thread.Get());
    if (WaitForSingleObject(process.Get(), 60000) != WAIT_OBJECT_0) TerminateProcess(process.Get(), 0);
    thread.Reset();
    process.Reset();
  }
  ~Inheritor() { Release(); }
};

// No socket of the dashboard passes to a program it starts: a copy there
// would keep the port, or a connection on it, after the server let go, and
// the server's close would wait for the operations the copy keeps pending.
TEST(WinListen, AProgramStartedMeanwhileHoldsNoneOfTheServersSockets) {
  Winsock ws;
  auto srv = std::make_unique<HttpServer>([](ResponseWriter& w, Request&) { (void)w.Write("hi"); });
  auto addr = srv->Listen("127.0.0.1:0");
  ASSERT_TRUE(addr) << addr.error().Text();
  testing::RawConn c(*addr);
  ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  ASSERT_TRUE(c.Read().has_value());  // accepted, and kept alive
  Inheritor child;
  ASSERT_TRUE(child.started) << GetLastError();
  auto closing = std::async(std::launch::async, [&srv] { srv->Close(); });
  // Ended, with a reset on Windows (Wine ends it in order): a copy in the
  // child would keep it open.
  EXPECT_TRUE(c.Closed());
  Other next(PortOf(*addr), SO_EXCLUSIVEADDRUSE, true);
  EXPECT_EQ(next.bindErr, 0) << "the port is still held";
  child.Release();  // what it held goes with it, and the close can end
  closing.wait();
}

// "Access denied" to an exclusive bind is a port Windows keeps from
// programs, which no wait frees: said as such, with what to do, and not
// tried again every second as a port another socket holds is.
TEST(WinListen, APortTheSystemKeepsIsNotTakenForOneInUse) {
  base::Error kept = ListenFailure("127.0.0.1:8765", "bind", WSAEACCES);
  EXPECT_FALSE(base::Is(kept, ErrAddressInUse)) << kept.Text();
  EXPECT_TRUE(kept.Text().starts_with("listen tcp 127.0.0.1:8765: bind: ")) << kept.Text();
  for (const char* words : {"netsh interface ipv4 show excludedportrange protocol=tcp", "\"port\" in config.json"})
    EXPECT_NE(kept.Text().find(words), std::string::npos) << kept.Text();
  base::Error taken = ListenFailure("127.0.0.1:8765", "bind", WSAEADDRINUSE);
  EXPECT_TRUE(base::Is(taken, ErrAddressInUse));
  EXPECT_EQ(taken.Text(), "listen tcp 127.0.0.1:8765: bind: address already in use");
}

TEST(WinListen, ThePortIsFreeAgainOnceTheServerClosed) {
  Winsock ws;
  auto srv = std::make_unique<HttpServer>([](ResponseWriter& w, Request&) { (void)w.Write("first"); });
  auto addr = srv->Listen("127.0.0.1:0");
  ASSERT_TRUE(addr) << addr.error().Text();
  // A served connection that the server closes, as a rebuild of the
  // listeners does before it opens them again on the same port.
  base::HttpRequest get;
  get.URL = "http://" + *addr + "/";
  ASSERT_TRUE(base::HttpClient().Do(base::Context::Background(), get));
  srv->Close();
  srv.reset();
  HttpServer again([](ResponseWriter& w, Request&) { (void)w.Write("second"); });
  auto addr2 = again.Listen(*addr);
  ASSERT_TRUE(addr2) << addr2.error().Text();
  auto res = base::HttpClient().Do(base::Context::Background(), get);
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->Body, "second");
}

}  // namespace
}  // namespace orvane::api
