// Entries that no reader of the agent's folders may read or write through,
// for the tables of the readers' tests (POSIX): a link to a file outside the
// folder, a link to an endless device, a FIFO, a folder, a file past the
// reader's bound. Each case makes its entry and then tells whether an entry
// is still the very one it made, so that a test can see it kept aside whole
// (moved, never copied) and the link's target untouched.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane::base::testing {

struct Hostile {
  std::string name;
  bool too_large = false;  // a regular file refused for its size, not its kind
  std::function<void(const std::string& path)> make;
  // Whether the entry at path is the one make put there.
  std::function<bool(const std::string& path)> same;
};

// The entries, their links pointing into outside (a folder of the test's
// own, beside the agent's); the oversized file holds limit + 1 bytes of
// JSON (an empty object and spaces), which a reader without the bound would
// take.
inline std::vector<Hostile> HostileEntries(const std::string& outside, int64_t limit) {
  namespace fs = std::filesystem;
  const std::string secret = outside + "/secret.txt";
  auto link_to = [](const std::string& target) {
    return [target](const std::string& path) { fs::create_symlink(target, path); };
  };
  auto links_to = [](const std::string& target) {
    return [target](const std::string& path) {
      std::error_code ec;
      return fs::is_symlink(fs::symlink_status(path, ec)) && fs::read_symlink(path, ec) == target;
    };
  };
  return {
      {"a link to a file outside", false, link_to(secret), links_to(secret)},
      {"a link to /dev/zero", false, link_to("/dev/zero"), links_to("/dev/zero")},
      {"a FIFO", false, [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p; },
       [](const std::string& p) {
         struct stat st {};
         return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
       }},
      {"a folder", false,
       [](const std::string& p) {
         fs::create_directories(p);
         std::ofstream(p + "/inside") << "kept";
       },
       [](const std::string& p) {
         std::ifstream in(p + "/inside");
         return fs::is_directory(fs::symlink_status(p)) && std::string(std::istreambuf_iterator<char>(in), {}) == "kept";
       }},
      {"a file past the bound", true,
       [limit](const std::string& p) {
         std::string body = "{}";
         body.resize(static_cast<size_t>(limit) + 1, ' ');
         std::ofstream(p, std::ios::binary) << body;
       },
       [limit](const std::string& p) {
         std::error_code ec;
         return fs::is_regular_file(fs::symlink_status(p, ec)) && fs::file_size(p, ec) == static_cast<uintmax_t>(limit) + 1;
       }},
  };
}

// The outside file the first link points at, written before a case and
// checked after it: no reader may change it or copy it anywhere.
inline const char kSecret[] = "root:x:0:0:the outside file\n";
inline void PutSecret(const std::string& outside) {
  std::filesystem::create_directories(outside);
  std::ofstream(outside + "/secret.txt", std::ios::binary | std::ios::trunc) << kSecret;
}
inline bool SecretUntouched(const std::string& outside) {
  std::ifstream in(outside + "/secret.txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {}) == kSecret;
}
// Whether any regular file under dir holds the outside file's bytes.
inline bool HoldsSecret(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), {}).find(kSecret) != std::string::npos) return true;
  }
  return false;
}

// Runs fn, which must not wait on the FIFO at path: when it is still busy
// after the deadline, the case fails and the FIFO's other end is opened,
// again and again, so that every wait of fn on it ends.
inline void WithoutWaitingOn(const std::string& fifo, const std::function<void()>& fn) {
  auto done = std::async(std::launch::async, fn);
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return done.get();
  ADD_FAILURE() << "still waiting on the FIFO " << fifo;
  // An open of both ends wakes an open waiting on either; once it is closed
  // again, a read waiting there sees the end.
  do {
    int both = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    if (both >= 0) ::close(both);
  } while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
  done.get();
}

}  // namespace orvane::base::testing
