#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "internal/api/client_test.h"
#include "internal/api/httpd.h"
#include "internal/base/http_client.h"

namespace orvane::api {
namespace {

using testing::RawConn;
using namespace std::chrono_literals;

// A one-shot gate between a handler and the test.
class Gate {
 public:
  void Open() {
    std::lock_guard l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait(std::chrono::milliseconds limit = 60s) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

std::string Get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

// Answered on a pool thread or, for requests the server is told are quick,
// on the I/O thread: the same bytes either way.
TEST(HttpServer, BufferedAnswersKeepTheConnectionAndHeadHasNoBody) {
  for (bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "on the I/O thread" : "on a pool thread");
    HttpOptions opt;
    opt.Quick = [quick](const Request&) { return quick; };
    HttpServer srv(
        [](ResponseWriter& w, Request& r) {
          w.Header().Set("Content-Type", "text/plain");
          w.Header().Set("X-Path", r.Path + "|" + r.RawQuery + "|" + r.Query("a"));
          w.WriteHeader(r.Path == "/missing" ? 404 : 200);
          (void)w.Write("hello ");
          (void)w.Write(r.Method);
        },
        opt);
    auto addr = srv.Listen("127.0.0.1:0");
    ASSERT_TRUE(addr.has_value()) << addr.error().Text();
    RawConn c(*addr);
    ASSERT_TRUE(c.ok());

    struct Case {
      std::string method, target;
      int status;
      std::string xpath, body, length;
    };
    const Case cases[] = {
        {"GET", "/a%20b?a=1+2&a=3", 200, "/a b|a=1+2&a=3|1 2", "hello GET", "9"},
        {"HEAD", "/x", 200, "/x||", "", "10"},
        {"POST", "/missing", 404, "/missing||", "hello POST", "10"},
        // A line break in a header value never starts a line of its own.
        {"GET", "/a%0d%0aSet-Cookie:%20x=1", 200, "/a  Set-Cookie: x=1||", "hello GET", "9"},
    };
    // All on one connection: each answer is delimited and the connection stays.
    for (const auto& tc : cases) {
      std::string req = tc.method + " " + tc.target + " HTTP/1.1\r\nHost: localhost\r\n";
      req += tc.method == "POST" ? "Content-Length: 3\r\n\r\nabc" : "\r\n";
      ASSERT_TRUE(c.Send(req));
      auto res = c.Read(tc.method == "HEAD");
      ASSERT_TRUE(res.has_value()) << tc.target;
      EXPECT_EQ(res->status, tc.status) << tc.target;
      EXPECT_EQ(res->header("x-path"), tc.xpath);
      EXPECT_EQ(res->header("content-length"), tc.length) << tc.target;
      EXPECT_EQ(res->body, tc.body);
      EXPECT_EQ(res->count("connection"), 0u);
      EXPECT_EQ(res->count("set-cookie"), 0u);
      EXPECT_TRUE(std::regex_match(res->header("date"),
                                   std::regex(R"([A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT)")))
          << res->header("date");
    }
  }
}

TEST(HttpServer, HandlerSeesRequestFields) {
  std::promise<Request> got;
  HttpServer srv([&](ResponseWriter&, Request& r) { got.set_value(r); });
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());
  RawConn c(*addr);
  ASSERT_TRUE(
      c.Send("PUT /api/settings?x=1 HTTP/1.1\r\nHost: LocalHost:8765\r\nContent-Type: application/json\r\n"
             "Cookie: a=1; orvane_session=tok\r\nContent-Length: 2\r\n\r\n{}"));
  auto res = c.Read();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 200);
  auto r = got.get_future().get();
  EXPECT_EQ(r.Method, "PUT");
  EXPECT_EQ(r.Path, "/api/settings");
  EXPECT_EQ(r.Host, "LocalHost:8765");
  EXPECT_EQ(r.Body, "{}");
  EXPECT_FALSE(r.BodyTooLarge);
  EXPECT_EQ(r.Header.Get("content-type"), "application/json");
  EXPECT_EQ(r.Cookie("orvane_session").value_or(""), "tok");
  EXPECT_EQ(r.RemoteAddr.rfind("127.0.0.1:", 0), 0u) << r.RemoteAddr;
}

TEST(HttpServer, LimitsAndMalformedRequests) {
  std::atomic<int> calls{0};
  std::atomic<bool> tooLarge{false};
  HttpOptions opt;
  opt.BodyLimit = 1000;
  HttpServer srv(
      [&](ResponseWriter& w, Request& r) {
        ++calls;
        tooLarge = r.BodyTooLarge;
        w.WriteHeader(r.BodyTooLarge ? 400 : 200);
      },
      opt);
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());

  struct Case {
    std::string name, request;
    int status;
    bool handled, closes;
  };
  const Case cases[] = {
      {"header over 16 KiB", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(17000, 'a') + "\r\n\r\n", 431, false,
       true},
      {"garbage", "HELLO\r\n\r\n", 400, false, true},
      {"no host", "GET / HTTP/1.1\r\n\r\n", 400, false, true},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, false, true},
      {"body over the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'),
       400, true, true},
      {"body at the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b'), 200,
       true, false},
      {"HTTP/1.0 without host", "GET / HTTP/1.0\r\n\r\n", 200, true, true},
  };
  for (const auto& tc : cases) {
    calls = 0;
    RawConn c(*addr);
    ASSERT_TRUE(c.Send(tc.request)) << tc.name;
    auto res = c.Read();
    ASSERT_TRUE(res.has_value()) << tc.name;
    EXPECT_EQ(res->status, tc.status) << tc.name;
    EXPECT_EQ(calls.load(), tc.handled ? 1 : 0) << tc.name;
    if (tc.closes) {
      EXPECT_TRUE(c.Closed()) << tc.name;
    } else {
      EXPECT_FALSE(c.Closed(100ms)) << tc.name;
    }
  }
}

TEST(HttpServer, ExpectContinueGetsTheGoAhead) {
  HttpServer srv([](ResponseWriter& w, Request& r) { (void)w.Write("got " + std::to_string(r.Body.size())); });
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());
  RawConn c(*addr);
  ASSERT_TRUE(c.Send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
  auto cont = c.ReadUntil("\r\n\r\n");
  ASSERT_TRUE(cont.has_value());
  EXPECT_EQ(*cont, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(c.Send("abcd"));
  auto res = c.Read();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body, "got 4");
}

TEST(HttpServer, FlushedAnswersStreamChunkByChunk) {
  Gate second;
  HttpServer srv([&](ResponseWriter& w, Request& r) {
    if (r.Path != "/stream") return;
    w.Header().Set("Content-Type", "text/event-stream");
    (void)w.Write("data: one\n\n");
    EXPECT_FALSE(w.Flush());
    // The test reads the first event before the handler goes on.
    second.Wait();
    (void)w.Write("data: two\n\n");
    auto err = w.Flush();
    EXPECT_FALSE(err) << err.Text();
  });
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());
  RawConn c(*addr);
  ASSERT_TRUE(c.Send(Get("/stream")));
  auto head = c.ReadUntil("\r\n\r\n");
  ASSERT_TRUE(head.has_value());
  EXPECT_NE(head->find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  EXPECT_EQ(head->find("Content-Length"), std::string::npos);
  auto first = c.ReadN(std::string("b\r\ndata: one\n\n\r\n").size());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "b\r\ndata: one\n\n\r\n");
  second.Open();
  auto rest = c.ReadUntil("0\r\n\r\n");
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(*rest, "b\r\ndata: two\n\n\r\n0\r\n\r\n");
  // The connection serves the next request.
  ASSERT_TRUE(c.Send(Get("/again")));
  auto again = c.Read();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 200);
}

TEST(HttpServer, HttpOneZeroStreamEndsWithTheConnection) {
  HttpServer srv([&](ResponseWriter& w, Request&) {
    (void)w.Write("part1;");
    (void)w.Flush();
    (void)w.Write("part2");
  });
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());
  RawConn c(*addr);
  ASSERT_TRUE(c.Send("GET / HTTP/1.0\r\n\r\n"));
  auto res = c.Read();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->header("connection"), "close");
  EXPECT_EQ(res->count("transfer-encoding"), 0u);
  EXPECT_EQ(res->body, "part1;part2");
}

TEST(HttpServer, ClientGoingAwayEndsTheRequestContext) {
  std::promise<bool> ended;
  Gate started;
  HttpServer srv([&](ResponseWriter& w, Request& r) {
    (void)w.Flush();
    started.Open();
    ended.set_value(r.Ctx.WaitFor(60s));
  });
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());
  {
    RawConn c(*addr);
    ASSERT_TRUE(c.Send(Get("/wait")));
    ASSERT_TRUE(started.Wait());
  }
  EXPECT_TRUE(ended.get_future().get());
}

TEST(HttpServer, WriteDeadlineEndsAWriteToAClientThatDoesNotRead) {
  std::promise<base::Error> result;
  HttpServer srv([&](ResponseWriter& w, Request&) {
    std::string chunk(1 << 20, 'x');
    base::Error err;
    // Far more than the socket buffers hold; the deadline ends it.
    for (int i = 0; i < 256 && !err; ++i) {
      w.SetWriteDeadline(std::chrono::steady_clock::now() + 200ms);
      (void)w.Write(chunk);
      err = w.Flush();
    }
    result.set_value(err);
  });
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());
  RawConn c(*addr);
  c.SmallReceiveBuffer();
  ASSERT_TRUE(c.Send(Get("/big")));
  auto fut = result.get_future();
  ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
  base::Error err = fut.get();
  EXPECT_TRUE(err) << "every write went through";
}

TEST(HttpServer, CloseEndsStreamsAndTheAddressCanBeListenedOnAgain) {
  Gate started;
  std::atomic<bool> sawEnd{false};
  auto srv = std::make_unique<HttpServer>([&](ResponseWriter& w, Request& r) {
    (void)w.Flush();
    started.Open();
    sawEnd = r.Ctx.WaitFor(60s);
  });
  auto addr = srv->Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());
  RawConn c(*addr);
  ASSERT_TRUE(c.Send(Get("/stream")));
  ASSERT_TRUE(started.Wait());
  srv->Close();
  EXPECT_TRUE(sawEnd.load());
  EXPECT_TRUE(c.Closed());
  srv.reset();

  HttpServer again([](ResponseWriter& w, Request&) { (void)w.Write("second"); });
  auto addr2 = again.Listen(*addr);
  ASSERT_TRUE(addr2.has_value()) << addr2.error().Text();
  EXPECT_EQ(*addr2, *addr);
  base::HttpRequest get;
  get.URL = "http://" + *addr + "/";
  auto res = base::HttpClient().Do(base::Context::Background(), get);
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->Body, "second");
}

// The server's close resets the connections it still has, a kept-alive one
// and one whose request is running: none is left waiting out its close on
// the port, which a socket without any option binds at once. (Windows
// refuses an exclusive listener while one is left, for minutes.)
TEST(HttpServer, CloseResetsItsConnectionsAndLeavesThePortFree) {
  Gate started;
  auto srv = std::make_unique<HttpServer>([&](ResponseWriter& w, Request& r) {
    if (r.Path == "/wait") {
      started.Open();
      (void)r.Ctx.WaitFor(60s);
    }
    (void)w.Write("hi");
  });
  auto addr = srv->Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value()) << addr.error().Text();
  RawConn kept(*addr), busy(*addr);
  ASSERT_TRUE(kept.Send(Get("/")));
  auto answer = kept.Read();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "hi");
  ASSERT_TRUE(busy.Send(Get("/wait")));
  ASSERT_TRUE(started.Wait());
  srv->Close();
  EXPECT_TRUE(kept.Reset());
  EXPECT_TRUE(busy.Reset());
  EXPECT_TRUE(peers::net::Bindable("127.0.0.1", peers::net::PortOf(*addr)));
}

TEST(HttpServer, ListenAddresses) {
  HttpServer srv([](ResponseWriter& w, Request& r) { (void)w.Write(r.RemoteAddr); });
  auto v4 = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->rfind("127.0.0.1:", 0), 0u);

  // The same port again is taken.
  auto busy = srv.Listen(*v4);
  ASSERT_FALSE(busy.has_value());
  EXPECT_NE(busy.error().Text().find("bind: address already in use"), std::string::npos) << busy.error().Text();
  EXPECT_TRUE(TryListen(*v4));

  for (const char* bad : {"127.0.0.1", "::1:80", "[::1]", "127.0.0.1:http-alt", "127.0.0.1:70000"}) {
    EXPECT_FALSE(srv.Listen(bad).has_value()) << bad;
  }

  auto v6 = srv.Listen("[::1]:0");
  if (v6.has_value()) {
    EXPECT_EQ(v6->rfind("[::1]:", 0), 0u);
    RawConn c(*v6);
    ASSERT_TRUE(c.Send(Get("/")));
    auto res = c.Read();
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->body.rfind("[::1]:", 0), 0u) << res->body;
  }

  // Every interface, both families: an IPv4 client shows as IPv4.
  auto any = srv.Listen(":0");
  ASSERT_TRUE(any.has_value()) << any.error().Text();
  std::string port = any->substr(any->rfind(':') + 1);
  RawConn c(std::string("127.0.0.1:") + port);
  ASSERT_TRUE(c.Send(Get("/")));
  auto res = c.Read();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body.rfind("127.0.0.1:", 0), 0u) << res->body;
}

TEST(HttpServer, ManyClientsAtOnce) {
  Gate release;
  std::atomic<int> waiting{0};
  HttpServer srv([&](ResponseWriter& w, Request& r) {
    if (r.Path == "/hold") {
      ++waiting;
      release.Wait();
    }
    (void)w.Write(r.Path);
  });
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());
  // Handlers that block do not hold up the others.
  std::vector<std::unique_ptr<RawConn>> held;
  for (int i = 0; i < 20; ++i) {
    held.push_back(std::make_unique<RawConn>(*addr));
    ASSERT_TRUE(held.back()->Send(Get("/hold")));
  }
  std::vector<std::jthread> quick;
  std::atomic<int> answered{0};
  for (int i = 0; i < 8; ++i) {
    quick.emplace_back([&] {
      base::HttpRequest get;
      get.URL = "http://" + *addr + "/quick";
      auto res = base::HttpClient().Do(base::Context::Background(), get);
      if (res.has_value() && res->Body == "/quick") ++answered;
    });
  }
  quick.clear();
  EXPECT_EQ(answered.load(), 8);
  release.Open();
  for (auto& c : held) {
    auto res = c->Read();
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->body, "/hold");
  }
  EXPECT_EQ(waiting.load(), 20);
}

}  // namespace
}  // namespace orvane::api

namespace orvane::api {
namespace {

using testing::RawConn;
using namespace std::chrono_literals;

constexpr auto kLong = std::chrono::milliseconds(30000);

// Every request the handler saw, by path.
class Seen {
 public:
  void Add(const Request& r) {
    std::lock_guard l(mu_);
    paths_.push_back(r.Path);
    bodies_.push_back(r.Body);
  }
  std::vector<std::string> Paths() const {
    std::lock_guard l(mu_);
    return paths_;
  }
  std::vector<std::string> Bodies() const {
    std::lock_guard l(mu_);
    return bodies_;
  }
  void Clear() {
    std::lock_guard l(mu_);
    paths_.clear();
    bodies_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> paths_;
  std::vector<std::string> bodies_;
};

// What follows each refused request's header: a second request that must
// never run.
const std::string kSmuggled = "POST /api/sim HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}";

TEST(HttpFraming, OnlyALoneChunkedCodingIsRead) {
  Seen seen;
  HttpServer srv([&](ResponseWriter& w, Request& r) {
    seen.Add(r);
    (void)w.Write("ran " + r.Path);
  });
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());

  struct Case {
    std::string name, fields;
    int status;
  };
  const Case refused[] = {
      {"unknown coding", "Transfer-Encoding: xchunked\r\n", 501},
      {"identity", "Transfer-Encoding: identity\r\n", 501},
      {"gzip", "Transfer-Encoding: gzip\r\n", 501},
      {"chunked then identity", "Transfer-Encoding: chunked, identity\r\n", 501},
      {"gzip then chunked", "Transfer-Encoding: gzip, chunked\r\n", 501},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", 501},
      {"two fields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
      {"empty", "Transfer-Encoding: \r\n", 501},
      {"chunked with a parameter", "Transfer-Encoding: chunked;q=1\r\n", 501},
      {"beside a length, after it", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400},
      {"beside a length, before it", "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", 400},
  };
  for (const auto& tc : refused) {
    seen.Clear();
    RawConn c(*addr);
    ASSERT_TRUE(c.Send("POST /api/first HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + tc.fields +
                       "\r\n" + kSmuggled));
    auto res = c.Read(false, kLong);
    ASSERT_TRUE(res.has_value()) << tc.name;
    EXPECT_EQ(res->status, tc.status) << tc.name;
    EXPECT_EQ(res->header("connection"), "close") << tc.name;
    EXPECT_TRUE(c.Closed(kLong)) << tc.name;
    EXPECT_TRUE(seen.Paths().empty()) << tc.name << ": " << seen.Paths().front();
  }

  // HTTP/1.0 knows no transfer codings: the framing is faulty.
  {
    seen.Clear();
    RawConn c(*addr);
    ASSERT_TRUE(c.Send("POST /api/first HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + kSmuggled));
    auto res = c.Read(false, kLong);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, 400);
    EXPECT_TRUE(c.Closed(kLong));
    EXPECT_TRUE(seen.Paths().empty());
  }

  // A lone chunked, in any case and with list padding, is read, and the
  // connection goes on to the next request.
  for (std::string te : {"chunked", "Chunked", " chunked ,"}) {
    seen.Clear();
    RawConn c(*addr);
    ASSERT_TRUE(c.Send("POST /api/first HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + te +
                       "\r\n\r\n4\r\n{\"a\"\r\n2;ext=1\r\n:1\r\n1\r\n}\r\n0\r\n\r\n" + Get("/next")));
    auto first = c.Read(false, kLong);
    ASSERT_TRUE(first.has_value()) << te;
    EXPECT_EQ(first->status, 200) << te;
    auto next = c.Read(false, kLong);
    ASSERT_TRUE(next.has_value()) << te;
    EXPECT_EQ(next->body, "ran /next") << te;
    EXPECT_EQ(seen.Paths(), (std::vector<std::string>{"/api/first", "/next"})) << te;
    EXPECT_EQ(seen.Bodies().front(), "{\"a\":1}") << te;
  }
}

TEST(HttpFraming, BadChunksAreAnswered400ThenClosed) {
  Seen seen;
  HttpServer srv([&](ResponseWriter&, Request& r) { seen.Add(r); });
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());

  struct Case {
    std::string name, body;
    bool endsWrite;  // the client then says it sends nothing more
  };
  const Case cases[] = {
      {"not hexadecimal", "zz\r\nabc\r\n0\r\n\r\n", false},
      {"negative", "-5\r\nabcde\r\n0\r\n\r\n", false},
      {"eighteen hex digits", "100000000000000000\r\nabc\r\n0\r\n\r\n", false},
      {"short chunk", "5\r\nab\r\n0\r\n\r\n", false},
      {"no line end after the data", "2\r\nabcd\r\n0\r\n\r\n", false},
      {"cut off in a chunk", "5\r\nab", true},
      {"no last chunk", "2\r\nab\r\n", true},
  };
  for (const auto& tc : cases) {
    seen.Clear();
    RawConn c(*addr);
    ASSERT_TRUE(
        c.Send("POST /api/first HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + tc.body + kSmuggled));
    if (tc.endsWrite) c.CloseWrite();
    auto res = c.Read(false, kLong);
    ASSERT_TRUE(res.has_value()) << tc.name;
    EXPECT_EQ(res->status, 400) << tc.name;
    EXPECT_EQ(res->header("connection"), "close") << tc.name;
    EXPECT_TRUE(c.Closed(kLong)) << tc.name;
    EXPECT_TRUE(seen.Paths().empty()) << tc.name;
  }
}

// A chunked body's framing is bounded before any handler judges the
// request: a trailer shares the header block's room, a chunk-size line and
// all of one request's extensions together have a bound of their own. Each
// client here streams past its bound and would go on for megabytes: the
// answer must come first, then the close, and the server serves the next.
TEST(HttpFraming, ChunkFramingPastItsBoundIsRefusedWhileItStreams) {
  Seen seen;
  HttpServer srv([&](ResponseWriter& w, Request& r) {
    seen.Add(r);
    (void)w.Write("ran " + r.Path);
  });
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());
  const std::string head = "POST /api/first HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";

  struct Case {
    std::string name, start, piece;  // start once, then piece again and again
    int status;
  };
  const Case cases[] = {
      {"one endless trailer field", "3\r\nabc\r\n0\r\nX-Trail: ", std::string(4096, 'a'), 431},
      {"endless trailer fields", "0\r\n", "X-Trail: aaaaaaaaaaaaaaaa\r\n", 431},
      {"a trailer on a GET", "0\r\nX-Trail: ", std::string(4096, 'a'), 431},
      {"an endless chunk extension", "3;ext=", std::string(4096, 'e'), 400},
      {"an endless extension of the last chunk", "3\r\nabc\r\n0;ext=", std::string(4096, 'e'), 400},
      {"an endless chunk size", "", std::string(4096, '0'), 400},
      {"small extensions on many chunks", "", "1;e=" + std::string(200, 'e') + "\r\nA\r\n", 400},
  };
  for (const auto& tc : cases) {
    seen.Clear();
    RawConn c(*addr);
    std::string first = tc.name == "a trailer on a GET"
                            ? "GET /api/first HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                            : head;
    std::atomic<bool> stop{false};
    std::jthread sender([&] {
      if (!c.Send(first + tc.start)) return;
      for (size_t sent = 0; !stop && sent < (64u << 20); sent += tc.piece.size()) {
        if (!c.Send(tc.piece)) return;
      }
    });
    auto res = c.Read(false, kLong);
    stop = true;
    ASSERT_TRUE(res.has_value()) << tc.name;
    EXPECT_EQ(res->status, tc.status) << tc.name;
    EXPECT_EQ(res->header("connection"), "close") << tc.name;
    EXPECT_TRUE(c.Closed(kLong)) << tc.name;
    sender.join();
    EXPECT_TRUE(seen.Paths().empty()) << tc.name;

    RawConn next(*addr);
    ASSERT_TRUE(next.Send(Get("/next")));
    auto served = next.Read(false, kLong);
    ASSERT_TRUE(served.has_value()) << tc.name;
    EXPECT_EQ(served->body, "ran /next") << tc.name;
  }
}

// Whole requests: the trailer's room is what the header block left; a
// trailer that fits is read, and its fields never pass for headers.
TEST(HttpFraming, ATrailerCountsWithTheHeaderAndStaysOutOfIt) {
  std::mutex mu;
  std::vector<Request> got;
  HttpServer srv([&](ResponseWriter&, Request& r) {
    std::lock_guard l(mu);
    got.push_back(r);
  });
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());

  struct Case {
    std::string name;
    size_t pad, trailer;  // bytes of an X-Pad header field and of an X-Trail trailer field
    int status;
  };
  const Case cases[] = {
      {"small trailer", 100, 100, 200},
      {"header and trailer just under the limit", 8000, 8000, 200},
      {"header and trailer over the limit", 9000, 8000, 431},
      {"trailer alone over the limit", 10, 17000, 431},
  };
  for (const auto& tc : cases) {
    {
      std::lock_guard l(mu);
      got.clear();
    }
    RawConn c(*addr);
    ASSERT_TRUE(c.Send("POST /api/first HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nX-Pad: " +
                       std::string(tc.pad, 'p') + "\r\n\r\n3\r\nabc\r\n0\r\nX-Trail: " + std::string(tc.trailer, 't') +
                       "\r\nCookie: orvane_session=forged\r\nHost: elsewhere\r\n\r\n"));
    auto res = c.Read(false, kLong);
    ASSERT_TRUE(res.has_value()) << tc.name;
    EXPECT_EQ(res->status, tc.status) << tc.name;
    std::lock_guard l(mu);
    if (tc.status != 200) {
      EXPECT_TRUE(c.Closed(kLong)) << tc.name;
      EXPECT_TRUE(got.empty()) << tc.name;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << tc.name;
    const Request& r = got[0];
    EXPECT_EQ(r.Body, "abc") << tc.name;
    EXPECT_EQ(r.Host, "x") << tc.name;
    EXPECT_EQ(r.Header.Get("X-Pad").size(), tc.pad) << tc.name;
    EXPECT_EQ(r.Header.Get("X-Trail"), "") << tc.name;
    EXPECT_EQ(r.Header.Get("Cookie"), "") << tc.name;
    EXPECT_EQ(r.Header.Values("Host"), (std::vector<std::string>{"x"})) << tc.name;
  }
}

TEST(HttpFraming, AnAbsoluteTargetNamesTheHost) {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> got;  // Host and the Host header
  HttpServer srv([&](ResponseWriter&, Request& r) {
    std::lock_guard l(mu);
    got.emplace_back(r.Host, r.Header.Get("Host"));
  });
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());
  struct Case {
    std::string target;
    int status;
    std::string host;
  };
  const Case cases[] = {
      {"http://evil.example/api/settings/export", 200, "evil.example"},
      {"HTTP://[::1]:8765/api/state", 200, "[::1]:8765"},
      {"/api/state", 200, "localhost"},
      {"http:///api/state", 400, ""},
      {"http://user@localhost/api/state", 400, ""},
      {"http://localhost:8765", 200, "localhost:8765"},
  };
  for (const auto& tc : cases) {
    {
      std::lock_guard l(mu);
      got.clear();
    }
    RawConn c(*addr);
    ASSERT_TRUE(c.Send("GET " + tc.target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    auto res = c.Read(false, kLong);
    ASSERT_TRUE(res.has_value()) << tc.target;
    EXPECT_EQ(res->status, tc.status) << tc.target;
    std::lock_guard l(mu);
    if (tc.status != 200) {
      EXPECT_TRUE(got.empty()) << tc.target;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << tc.target;
    EXPECT_EQ(got[0].first, tc.host) << tc.target;
    EXPECT_EQ(got[0].second, tc.host) << tc.target;
  }
}

TEST(HttpConnections, WhenFullTheLongestIdleGoesFirst) {
  Gate release, more;
  std::atomic<int> holding{0};
  HttpOptions opt;
  opt.MaxConns = 4;
  HttpServer srv(
      [&](ResponseWriter& w, Request& r) {
        if (r.Path == "/hold") {
          ++holding;
          release.Wait(kLong);
        } else if (r.Path == "/stream") {
          (void)w.Write("data: one\n\n");
          (void)w.Flush();
          more.Wait(kLong);
          (void)w.Write("data: two\n\n");
          return;
        }
        (void)w.Write(r.Path);
      },
      opt);
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());
  auto answered = [&](RawConn& c, const std::string& path) {
    if (!c.Send(Get(path))) return false;
    auto res = c.Read(false, kLong);
    return res.has_value() && res->body == path;
  };

  // Full: two idle keep-alive connections, one in a request, one in a
  // stream; a, then d, went idle.
  RawConn a(*addr), busy(*addr), stream(*addr), d(*addr);
  ASSERT_TRUE(answered(a, "/a"));
  ASSERT_TRUE(busy.Send(Get("/hold")));
  ASSERT_TRUE(stream.Send(Get("/stream")));
  ASSERT_TRUE(stream.ReadUntil("data: one\n\n", kLong).has_value());
  ASSERT_TRUE(answered(d, "/d"));
  auto until = std::chrono::steady_clock::now() + kLong;
  while (holding.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_EQ(holding.load(), 1);

  // A newcomer is served; the connection idle longest made room.
  RawConn e(*addr);
  EXPECT_TRUE(answered(e, "/e"));
  EXPECT_TRUE(a.Closed(kLong));
  // The next newcomer takes d's place, which has waited longer than e.
  RawConn f(*addr);
  EXPECT_TRUE(answered(f, "/f"));
  EXPECT_TRUE(d.Closed(kLong));

  // Idle time counts from the last answer, not from the connection's
  // start: e, used again, outlasts f.
  EXPECT_TRUE(answered(e, "/e2"));
  RawConn g(*addr);
  EXPECT_TRUE(answered(g, "/g"));
  EXPECT_TRUE(f.Closed(kLong));
  EXPECT_TRUE(answered(e, "/e3"));

  // The request and the stream were never touched.
  release.Open();
  auto held = busy.Read(false, kLong);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->body, "/hold");
  more.Open();
  auto rest = stream.ReadUntil("0\r\n\r\n", kLong);
  ASSERT_TRUE(rest.has_value());
  EXPECT_NE(rest->find("data: two\n\n"), std::string::npos);
}

// A connection that has not sent a whole request holds no claim to its
// place: when the server is full of them, a newcomer takes the place of the
// one that has waited longest, whatever it has sent so far.
TEST(HttpConnections, WhenFullOfUnfinishedRequestsTheOldestGoesFirst) {
  HttpOptions opt;
  opt.MaxConns = 3;
  opt.HeaderTimeout = 10min;  // nothing here ends by a time limit
  opt.BodyTimeout = 10min;
  struct Case {
    std::string name, sent;
  };
  const Case cases[] = {
      {"nothing sent", ""},
      {"half a header", "GET /slow HTTP/1.1\r\nHo"},
      {"a header without all its body", "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab"},
  };
  for (const auto& tc : cases) {
    // A server of its own: nothing left over from the case before.
    HttpServer srv([](ResponseWriter& w, Request& r) { (void)w.Write(r.Path); }, opt);
    auto addr = srv.Listen("127.0.0.1:0");
    ASSERT_TRUE(addr.has_value());
    std::deque<std::unique_ptr<RawConn>> waiting;
    for (size_t i = 0; i < opt.MaxConns; ++i) {
      waiting.push_back(std::make_unique<RawConn>(*addr));
      if (!tc.sent.empty()) {
        ASSERT_TRUE(waiting.back()->Send(tc.sent)) << tc.name;
      }
    }
    // Each newcomer is answered, and the oldest of the waiting made room;
    // the newcomers, idle since their answers, have waited less. Bytes the
    // server has not read yet spare a connection for that turn, so one that
    // sent some goes in order once they are read: a few newcomers more may
    // be needed, never an endless stream.
    std::vector<std::unique_ptr<RawConn>> served;
    while (!waiting.empty()) {
      ASSERT_LT(served.size(), 4 * opt.MaxConns) << tc.name << ": unfinished requests still hold their places";
      served.push_back(std::make_unique<RawConn>(*addr));
      RawConn& c = *served.back();
      ASSERT_TRUE(c.Send(Get("/new"))) << tc.name;
      auto res = c.Read(false, kLong);
      ASSERT_TRUE(res.has_value()) << tc.name << " newcomer " << served.size();
      EXPECT_EQ(res->body, "/new") << tc.name;
      if (tc.sent.empty()) {
        EXPECT_TRUE(waiting.front()->Closed(kLong)) << tc.name << " newcomer " << served.size();
        waiting.pop_front();
        continue;
      }
      std::erase_if(waiting, [](auto& w) { return w->Closed(50ms); });
    }
  }
}

// Silent clients that come back as soon as they are dropped keep the server
// full all the time; a newcomer with a request is still answered, again and
// again.
TEST(HttpConnections, SilentClientsComingBackNeverKeepANewcomerOut) {
  HttpOptions opt;
  opt.MaxConns = 16;
  opt.HeaderTimeout = 10min;
  HttpServer srv([](ResponseWriter& w, Request& r) { (void)w.Write(r.Path); }, opt);
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());

  std::atomic<int> reopened{0};
  std::jthread flood([&](std::stop_token stop) {
    std::deque<std::unique_ptr<RawConn>> conns;
    for (size_t i = 0; i < 2 * opt.MaxConns; ++i) conns.push_back(std::make_unique<RawConn>(*addr));
    while (!stop.stop_requested()) {
      // The oldest is the first to be dropped; once it is, it comes back.
      if (!conns.front()->Closed(10ms)) continue;
      conns.pop_front();
      conns.push_back(std::make_unique<RawConn>(*addr));
      ++reopened;
    }
  });
  // Twice as many as the server holds: it is full and churning before the
  // first newcomer comes.
  auto until = std::chrono::steady_clock::now() + kLong;
  while (reopened.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_GT(reopened.load(), 0);
  for (int i = 0; i < 5; ++i) {
    RawConn c(*addr);
    ASSERT_TRUE(c.Send(Get("/new")));
    auto res = c.Read(false, kLong);
    ASSERT_TRUE(res.has_value()) << "newcomer " << i;
    EXPECT_EQ(res->body, "/new");
  }
}

// A burst of newcomers, more than the server holds, into a server full of
// silent connections: the silent ones make room, and no newcomer is taken
// for one of them, whether its request is read before or after the server
// fills up with work.
TEST(HttpConnections, ABurstIntoAServerFullOfSilentClientsIsServedWhole) {
  Gate release;
  Seen seen;
  HttpOptions opt;
  opt.MaxConns = 6;
  opt.HeaderTimeout = 10min;
  HttpServer srv(
      [&](ResponseWriter& w, Request& r) {
        seen.Add(r);
        if (r.Path != "/first") release.Wait(kLong);
        (void)w.Write(r.Path);
      },
      opt);
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());
  std::vector<std::unique_ptr<RawConn>> silent;
  for (size_t i = 0; i < opt.MaxConns; ++i) silent.push_back(std::make_unique<RawConn>(*addr));

  RawConn first(*addr);
  ASSERT_TRUE(first.Send(Get("/first")));
  auto res = first.Read(false, kLong);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body, "/first");

  // Twice what the server holds, each request sent whole as it connects;
  // the handler keeps those it gets until all the server can hold are in.
  std::vector<std::unique_ptr<RawConn>> burst;
  for (size_t i = 0; i < 2 * opt.MaxConns; ++i) {
    burst.push_back(std::make_unique<RawConn>(*addr));
    ASSERT_TRUE(burst.back()->Send(Get("/burst/" + std::to_string(i))));
  }
  auto until = std::chrono::steady_clock::now() + kLong;
  while (seen.Paths().size() < 1 + opt.MaxConns && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(seen.Paths().size(), 1 + opt.MaxConns);
  for (auto& c : silent) EXPECT_TRUE(c->Closed(kLong));
  release.Open();
  for (size_t i = 0; i < burst.size(); ++i) {
    auto got = burst[i]->Read(false, kLong);
    ASSERT_TRUE(got.has_value()) << "newcomer " << i << " lost";
    EXPECT_EQ(got->body, "/burst/" + std::to_string(i));
  }
  EXPECT_EQ(seen.Paths().size(), 1 + burst.size());
}

TEST(HttpConnections, WhenEveryOneIsBusyANewcomerWaitsItsTurn) {
  Gate release;
  std::atomic<int> holding{0};
  HttpOptions opt;
  opt.MaxConns = 2;
  HttpServer srv(
      [&](ResponseWriter& w, Request& r) {
        if (r.Path == "/hold") {
          ++holding;
          release.Wait(kLong);
        }
        (void)w.Write(r.Path);
      },
      opt);
  auto addr = srv.Listen("127.0.0.1:0");
  ASSERT_TRUE(addr.has_value());
  RawConn one(*addr), two(*addr);
  ASSERT_TRUE(one.Send(Get("/hold")));
  ASSERT_TRUE(two.Send(Get("/hold", "Connection: close\r\n")));
  auto until = std::chrono::steady_clock::now() + kLong;
  while (holding.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_EQ(holding.load(), 2);

  // Nothing idle to close: newcomers are not refused. Past the one more
  // that the listener takes, they wait in the system's queue until a
  // connection ends or falls idle.
  RawConn third(*addr), fourth(*addr), fifth(*addr);
  for (RawConn* c : {&third, &fourth, &fifth}) ASSERT_TRUE(c->Send(Get("/later")));
  release.Open();
  for (RawConn* c : {&third, &fourth, &fifth}) {
    auto res = c->Read(false, kLong);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->body, "/later");
  }
  for (RawConn* c : {&one, &two}) {
    auto held = c->Read(false, kLong);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->body, "/hold");
  }
}

}  // namespace
}  // namespace orvane::api
