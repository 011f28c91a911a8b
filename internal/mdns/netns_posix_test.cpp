// The responder on real sockets, in two network namespaces made for the test,
// asked by a real DNS client (dig).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "internal/mdns/mdns.h"

namespace orvane::mdns {
namespace {

int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

std::string Out(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Sends one UDP datagram from inside the network namespace ns.
bool SendFrom(const std::string& ns, const std::string& data, const char* ip, int port) {
  pid_t p = fork();
  if (p < 0) return false;
  if (p == 0) {
    int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(3);
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (s < 0 || inet_pton(AF_INET, ip, &to.sin_addr) != 1) _exit(4);
    ssize_t n = sendto(s, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    _exit(n == static_cast<ssize_t>(data.size()) ? 0 : 5);
  }
  int status = 0;
  waitpid(p, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(NetNS, DigFindsTheName) {
  if (geteuid() != 0 || Sh("command -v ip") != 0 || Sh("command -v dig") != 0) GTEST_SKIP() << "needs root, ip and dig";
  const std::string tag = std::to_string(getpid());
  const std::string a = "omdnsA" + tag, b = "omdnsB" + tag;
  auto cleanup = [&] {
    Sh("ip netns del " + a);
    Sh("ip netns del " + b);
  };
  cleanup();
  ASSERT_EQ(Sh("ip netns add " + a), 0);
  ASSERT_EQ(Sh("ip netns add " + b), 0);
  bool ok = Sh("ip -n " + a + " link add va type veth peer name vb netns " + b) == 0 &&
            Sh("ip -n " + a + " addr add 192.168.213.1/24 dev va") == 0 &&
            Sh("ip -n " + b + " addr add 192.168.213.2/24 dev vb") == 0 &&
            Sh("ip -n " + a + " link set va up multicast on") == 0 &&
            Sh("ip -n " + b + " link set vb up multicast on") == 0 && Sh("ip -n " + a + " link set lo up") == 0 &&
            Sh("ip -n " + b + " route add 224.0.0.0/4 dev vb") == 0;
  if (!ok) {
    cleanup();
    GTEST_SKIP() << "cannot make network namespaces here";
  }

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    int ns = open(("/run/netns/" + a).c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) _exit(3);
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::thread stop([&, cancel] {
      std::this_thread::sleep_for(std::chrono::seconds(20));
      cancel();
    });
    stop.detach();
    Serve(
        ctx, "durararav",
        [&](const std::string& name) {
          if (!name.empty()) (void)!write(fds[1], (name + "\n").data(), name.size() + 1);
        },
        [](const std::string&) {});
    _exit(0);
  }
  close(fds[1]);
  std::string claimed;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') claimed += c;
  close(fds[0]);
  EXPECT_EQ(claimed, "durararav.local");

  // A one-shot (legacy) query straight to the address; dig refuses replies
  // that come from another address than the one asked, so the group is not
  // asked here.
  const std::string ask = "ip netns exec " + b + " dig +short +tries=2 +time=2 -p 5353 @192.168.213.1 DuraraRAV.local A";
  EXPECT_EQ(Out(ask), "192.168.213.1");
  // Anybody on the network may send an empty or a malformed datagram: the
  // name is answered after each as before.
  struct Junk {
    const char* name;
    std::string data;
  } junk[] = {{"empty", ""}, {"one byte", std::string(1, '\0')}, {"not DNS", "hello"}, {"a cut header", "\x12\x34\x00"}};
  for (const Junk& j : junk) {
    SCOPED_TRACE(j.name);
    ASSERT_TRUE(SendFrom(b, j.data, "192.168.213.1", 5353));
    EXPECT_EQ(Out(ask), "192.168.213.1");
  }
  // Other names get no answer at all, so dig times out.
  EXPECT_NE(
      Out("ip netns exec " + b + " dig +short +tries=1 +time=2 -p 5353 @192.168.213.1 other.local A").find("timed out"),
      std::string::npos);

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  cleanup();
}

// A network of its own with only its loopback: no network to answer on, and
// the one line that says so ends with why.
TEST(NetNS, NoNetworkIsSaidWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    if (unshare(CLONE_NEWNET) != 0) _exit(3);
    Serve(base::Context::Background(), "durararav", [](const std::string&) {},
          [&](const std::string& line) { (void)!write(fds[1], (line + "\n").data(), line.size() + 1); });
    _exit(0);
  }
  close(fds[1]);
  std::string said;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot make a network namespace here";
  EXPECT_EQ(said,
            "mdns: no local network to answer for durararav.local on: no network interface that is up has a "
            "private IPv4 address it could listen on\n");
}

}  // namespace
}  // namespace orvane::mdns
