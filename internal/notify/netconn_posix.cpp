/*
 * Runs a TCP connection on a non-blocking socket, with poll for the waiting and a pipe to wake it.
 * resolveTCP hands the address list to a PosixConn, Connect keeps the socket that succeeds, and
 * Read and Write then work on that socket. All three wait in WaitFor, which checks for an
 * interrupt and the end time before each poll. An interrupt is permanent, since neither its flag
 * nor its pipe byte is ever cleared.
 */
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "internal/base/fd.h"
#include "internal/base/format.h"
#include "internal/base/names.h"
#include "internal/notify/netconn_system.h"

namespace orvane::notify {

namespace {

std::string ErrnoText(int e) { return base::LowerFirst(std::strerror(e)); }

class PosixConn final : public systemConn {
 public:
  explicit PosixConn(addrinfo* list) : list_(list) {
    for (addrinfo* ai = list; ai; ai = ai->ai_next) addrs_.push_back(ai);
    int p[2];
    // Non-blocking, so that Interrupt never hangs on a full pipe, however often it is called.
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_r_ = p[0];
      wake_w_ = p[1];
    }
  }
  ~PosixConn() override {
    if (fd_ >= 0) ::close(fd_);
    if (wake_r_ >= 0) ::close(wake_r_);
    if (wake_w_ >= 0) ::close(wake_w_);
    if (list_) ::freeaddrinfo(list_);
  }

  bool ready() const { return wake_r_ >= 0; }

  size_t Addresses() const override { return addrs_.size(); }
  base::Error Connect(size_t i, base::SteadyTime until) override {
    const addrinfo* ai = addrs_[i];
    base::Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
    if (!fd.Valid()) return base::Error::New("socket: " + ErrnoText(errno));
    if (::connect(fd.Get(), ai->ai_addr, ai->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        int e = errno;
        return connectError(ErrnoText(e), e == ECONNREFUSED);
      }
      // A connect under way makes the socket writable when it ends, well or badly; SO_ERROR then
      // tells which.
      base::Error e = WaitFor(fd.Get(), POLLOUT, until, "connect");
      if (!e) {
        int soerr = 0;
        socklen_t len = sizeof soerr;
        ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &soerr, &len);
        if (soerr != 0) e = connectError(ErrnoText(soerr), soerr == ECONNREFUSED);
      }
      if (e) return e;
    }
    fd_ = fd.Release();
    return {};
  }

  base::Result<size_t> Read(char* buf, size_t n) override {
    while (true) {
      if (base::Error e = WaitFor(fd_, POLLIN, deadline_, "read")) return base::Fail(e);
      ssize_t got = ::recv(fd_, buf, n, 0);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return base::Fail(tcpError("read", ErrnoText(errno)));
    }
  }

  base::Error Write(std::string_view data) override {
    size_t off = 0;
    while (off < data.size()) {
      if (base::Error e = WaitFor(fd_, POLLOUT, deadline_, "write")) return e;
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which by
      // default ends the process. send may take only part of the data; off keeps the place.
      ssize_t put = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (put >= 0) {
        off += static_cast<size_t>(put);
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return tcpError("write", ErrnoText(errno));
    }
    return {};
  }

  void SetDeadline(base::SteadyTime t) override { deadline_ = t; }

  void Interrupt() override {
    // The flag comes first: a poll woken by the byte must find it set, or WaitFor would spin until
    // it is.
    interrupted_ = true;
    char b = 1;
    if (wake_w_ >= 0) (void)!::write(wake_w_, &b, 1);
  }

 private:
  // Waits until fd is ready for events, the time is up or Interrupt.
  base::Error WaitFor(int fd, short events, base::SteadyTime until, const char* op) {
    while (true) {
      if (interrupted_) return closedError(op);
      const int64_t ms = waitMillis(until);
      if (ms == 0) return timeoutError(op);
      pollfd p[2] = {{fd, events, 0}, {wake_r_, POLLIN, 0}};
      // A poll that times out sets no revents and loops: 90 s left means one wait of 60 s, then
      // one of 30 s.
      int r = ::poll(p, 2, static_cast<int>(ms));
      if (r < 0) {
        if (errno == EINTR) continue;
        return tcpError(op, ErrnoText(errno));
      }
      if (p[1].revents) continue;  // interrupted: reported above
      // Error and hang-up bits count as ready too; the caller's next socket call reports the
      // cause.
      if (p[0].revents) return {};
    }
  }

  // Owned here and freed only in the destructor, because addrs_ points into it.
  addrinfo* list_;
  std::vector<const addrinfo*> addrs_;
  int fd_ = -1;
  int wake_r_ = -1, wake_w_ = -1;
  std::atomic<bool> interrupted_{false};
  base::SteadyTime deadline_{};
};

}  // namespace

base::Result<std::unique_ptr<systemConn>> resolveTCP(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) {
    return base::Fail(lookupError(host, ::gai_strerror(rc)));
  }
  auto conn = std::make_unique<PosixConn>(list);
  if (!conn->ready()) return base::Fail(base::Error::New("pipe: " + ErrnoText(errno)));
  return std::unique_ptr<systemConn>(std::move(conn));
}

}  // namespace orvane::notify
