// The dashboard's sockets never pass to a program this one starts (the
// pre-shutdown program, the shutdown command): a copy there would keep the
// port, or a connection on it, after the server let go of it.
#include <gtest/gtest.h>

#include <memory>

#include "internal/api/client_test.h"
#include "internal/api/httpd.h"
#include "tests/peers/child.h"

namespace orvane::api {
namespace {

TEST(PosixListen, AProgramStartedMeanwhileHoldsNoneOfTheServersSockets) {
  auto srv = std::make_unique<HttpServer>([](ResponseWriter& w, Request&) { (void)w.Write("hi"); });
  auto addr = srv->Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value()) << addr.error().Text();
  testing::RawConn c(*addr);
  ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  ASSERT_TRUE(c.Read().has_value());  // accepted, and kept alive
  // It gets every descriptor not marked to close when a program starts.
  peers::Child child("/bin/sleep", {"120"});
  ASSERT_TRUE(child.Started());
  srv->Close();
  EXPECT_TRUE(c.Reset());
  EXPECT_TRUE(peers::net::Bindable("127.0.0.1", peers::net::PortOf(*addr)));
}

}  // namespace
}  // namespace orvane::api
