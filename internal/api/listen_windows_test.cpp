// The dashboard's listening sockets keep their port to themselves: another
// socket cannot bind it beside them, whatever options it sets, and a port
// that another program holds is reported as in use.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <string>

#include "internal/api/httpd.h"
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
