#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "internal/base/format.h"
#include "internal/notify/netconn.h"

namespace orvane::notify {

namespace {

std::string ErrnoText(int e) {
  std::string s = std::strerror(e);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

class PosixConn final : public Conn {
 public:
  PosixConn() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_r_ = p[0];
      wake_w_ = p[1];
    }
  }
  ~PosixConn() override {
    if (fd_ >= 0) ::close(fd_);
    if (wake_r_ >= 0) ::close(wake_r_);
    if (wake_w_ >= 0) ::close(wake_w_);
  }

  bool ready() const { return wake_r_ >= 0; }

  // Connects to one resolved address; the socket is kept on success.
  base::Error Connect(const addrinfo* ai, base::SteadyTime until) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) return base::Error::New("socket: " + ErrnoText(errno));
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        int e = errno;
        ::close(fd);
        return base::Error::New("connect: " + ErrnoText(e));
      }
      base::Error e = WaitFor(fd, POLLOUT, until, "connect");
      if (!e) {
        int soerr = 0;
        socklen_t len = sizeof soerr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
        if (soerr != 0) e = base::Error::New("connect: " + ErrnoText(soerr));
      }
      if (e) {
        ::close(fd);
        return e;
      }
    }
    fd_ = fd;
    return {};
  }

  base::Result<size_t> Read(char* buf, size_t n) override {
    while (true) {
      if (base::Error e = WaitFor(fd_, POLLIN, deadline_, "read")) return base::Fail(e);
      ssize_t got = ::recv(fd_, buf, n, 0);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return base::Fail(base::Error::New("read tcp: " + ErrnoText(errno)));
    }
  }

  base::Error Write(std::string_view data) override {
    size_t off = 0;
    while (off < data.size()) {
      if (base::Error e = WaitFor(fd_, POLLOUT, deadline_, "write")) return e;
      ssize_t put = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (put >= 0) {
        off += static_cast<size_t>(put);
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return base::Error::New("write tcp: " + ErrnoText(errno));
    }
    return {};
  }

  void SetDeadline(base::SteadyTime t) override { deadline_ = t; }

  void Interrupt() override {
    interrupted_ = true;
    char b = 1;
    if (wake_w_ >= 0) (void)!::write(wake_w_, &b, 1);
  }

 private:
  // Waits until fd is ready for events, the time is up or Interrupt.
  base::Error WaitFor(int fd, short events, base::SteadyTime until, const char* op) {
    while (true) {
      if (interrupted_) return base::Error::New(std::string(op) + " tcp: use of closed network connection");
      int ms = -1;
      if (until != base::SteadyTime{}) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return base::Error::New(std::string(op) + " tcp: i/o timeout");
        ms = static_cast<int>(std::min<int64_t>(left, 60000));
      }
      pollfd p[2] = {{fd, events, 0}, {wake_r_, POLLIN, 0}};
      int r = ::poll(p, 2, ms);
      if (r < 0) {
        if (errno == EINTR) continue;
        return base::Error::New(std::string(op) + " tcp: " + ErrnoText(errno));
      }
      if (p[1].revents) continue;  // interrupted: reported above
      if (p[0].revents) return {};
    }
  }

  int fd_ = -1;
  int wake_r_ = -1, wake_w_ = -1;
  std::atomic<bool> interrupted_{false};
  base::SteadyTime deadline_{};
};

}  // namespace

base::Result<std::unique_ptr<Conn>> DialTCP(const base::Context& ctx, std::string_view address,
                                            base::Duration timeout) {
  const std::string addr(address);
  auto fail = [&](const std::string& why) { return base::Fail(base::Error::New("dial tcp " + addr + ": " + why)); };
  std::string host, port;
  if (addr.starts_with("[")) {
    size_t close = addr.find("]:");
    if (close == std::string::npos) return fail("missing port in address");
    host = addr.substr(1, close - 1);
    port = addr.substr(close + 2);
  } else {
    size_t colon = addr.rfind(':');
    if (colon == std::string::npos) return fail("missing port in address");
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  if (base::Error e = ctx.Err()) return fail(e.Text());

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    return fail("lookup " + host + ": " + ::gai_strerror(rc));
  }
  auto conn = std::make_unique<PosixConn>();
  if (!conn->ready()) {
    ::freeaddrinfo(list);
    return fail("pipe: " + ErrnoText(errno));
  }
  base::SteadyTime until = std::chrono::steady_clock::now() + timeout;
  if (auto d = ctx.Deadline(); d && *d < until) until = *d;
  base::Error last;
  {
    PosixConn* raw = conn.get();
    base::Context::Registration reg = ctx.OnDone([raw] { raw->Interrupt(); });
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      last = conn->Connect(ai, until);
      if (!last || ctx.Done()) break;
    }
  }
  ::freeaddrinfo(list);
  if (ctx.Done()) return fail(ctx.Err().Text());
  if (last) return fail(last.Text());
  return std::unique_ptr<Conn>(std::move(conn));
}

}  // namespace orvane::notify
