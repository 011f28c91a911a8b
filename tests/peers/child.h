// A program a test starts in the background, standard input from the null
// device (or a pipe the test holds), its standard output and error collected
// as they come by a reader thread each. Destroying it kills a program still
// running. The same on Linux (posix_spawn) and Windows (CreateProcessW).
// Header-only; tests only.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "internal/base/handle_windows.h"
#include "internal/base/utf16.h"
#endif

namespace orvane::peers {

struct ChildOptions {
  bool stdin_pipe = false;   // standard input is a pipe open until CloseStdin
  bool search_path = false;  // a program without a folder is looked up in PATH
  bool pass_stderr = false;  // on Linux, standard error is the test's own
};

class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, ChildOptions opts = {}) {
#ifdef _WIN32
    StartWindows(program, args, opts);
#else
    int in[2] = {-1, -1}, out[2], err[2];
    if (opts.stdin_pipe && ::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      CloseAll({in[0], in[1]});
      return;
    }
    if (opts.pass_stderr) {
      err[0] = err[1] = -1;
    } else if (::pipe2(err, O_CLOEXEC) != 0) {
      CloseAll({in[0], in[1], out[0], out[1]});
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (opts.stdin_pipe) {
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    } else {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (!opts.pass_stderr) posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto spawn = opts.search_path ? posix_spawnp : posix_spawn;
    if (spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    CloseAll({in[0], out[1], err[1]});
    stdin_ = in[1];
    Readers(out[0], err[0]);
#endif
  }
  ~Child() {
    CloseStdin();
    if (Started() && code_ < 0) {
      Kill();
      Reap();
    }
    Join();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const {
#ifdef _WIN32
    return process_.Valid();
#else
    return pid_ > 0;
#endif
  }
#ifndef _WIN32
  void Signal(int sig) { ::kill(pid_, sig); }
#endif

  // The exit code (on Linux 128 + the signal for a killed program), or -1
  // when it has not ended within the time; then it is killed.
  int Wait(std::chrono::milliseconds limit) {
    if (!Started()) return -1;
    auto end = std::chrono::steady_clock::now() + limit;
    while (code_ < 0) {
      if (Ended()) break;
      if (std::chrono::steady_clock::now() > end) {
        Kill();
        Reap();
        Join();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Join();
    return code_;
  }
  // Ends the standard input pipe: the program reads its end.
  void CloseStdin() { ClosePipe(stdin_); }
  // The next line of standard output not yet taken, without its line end;
  // nothing when none comes within the limit or the output ends first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    size_t nl = std::string::npos;
    cv_.wait_for(lock, limit, [&] { return (nl = out_.find('\n', taken_)) != std::string::npos || closed_ == 2; });
    if (nl == std::string::npos) return std::nullopt;
    std::string line = out_.substr(taken_, nl - taken_);
    taken_ = nl + 1;
    return line;
  }
  // Waits until standard output holds text; false when the time passed first.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return out_.find(text) != std::string::npos || closed_ == 2; }) &&
           out_.find(text) != std::string::npos;
  }
  std::string Out() const {
    std::lock_guard lock(mu_);
    return out_;
  }
  std::string Err() const {
    std::lock_guard lock(mu_);
    return err_;
  }

 private:
#ifdef _WIN32
  using Pipe = base::Handle;
  static inline const HANDLE kNoPipe = nullptr;
  static bool Open(const Pipe& p) { return p.Valid(); }
  static long ReadPipe(const Pipe& p, char* buf, size_t n) {
    DWORD got = 0;
    if (!::ReadFile(p.Get(), buf, static_cast<DWORD>(n), &got, nullptr)) return -1;
    return static_cast<long>(got);
  }
  static void ClosePipe(Pipe& p) { p.Reset(); }
  // Both ends of a new pipe, or false with both left as they were.
  static bool MakePipe(Pipe& read, Pipe& write, SECURITY_ATTRIBUTES& sa) {
    HANDLE r = nullptr, w = nullptr;
    if (!::CreatePipe(&r, &w, &sa, 0)) return false;
    read.Reset(r);
    write.Reset(w);
    return true;
  }

  // One argument as the C runtime's parser reads it back: quoted when it
  // holds a space, a tab or a quote (or is empty), backslashes doubled
  // before a quote.
  static std::wstring Quote(const std::wstring& a) {
    if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
    std::wstring q = L"\"";
    size_t slashes = 0;
    for (wchar_t c : a) {
      if (c == L'\\') {
        ++slashes;
        continue;
      }
      q.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
      slashes = 0;
      q += c;
    }
    q.append(slashes * 2, L'\\');
    return q + L"\"";
  }

  void StartWindows(const std::string& program, const std::vector<std::string>& args, ChildOptions opts) {
    auto wprogram = base::Widen(program);
    if (!wprogram) return;
    std::wstring line = Quote(*wprogram);
    for (const auto& a : args) {
      auto w = base::Widen(a);
      if (!w) return;
      line += L" " + Quote(*w);
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    Pipe out_r, out_w, err_r, err_w;
    if (!MakePipe(out_r, out_w, sa) || !MakePipe(err_r, err_w, sa)) return;
    ::SetHandleInformation(out_r.Get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_r.Get(), HANDLE_FLAG_INHERIT, 0);
    Pipe null_in, in_w;
    if (opts.stdin_pipe) {
      if (MakePipe(null_in, in_w, sa)) ::SetHandleInformation(in_w.Get(), HANDLE_FLAG_INHERIT, 0);
    } else {
      null_in.Reset(
          ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    }
    // Only the three handles go to the child, so two children started at
    // once do not hold each other's pipes open.
    HANDLE inherit[3] = {null_in.Get(), out_w.Get(), err_w.Get()};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attrs(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.data());
    bool ok = null_in.Valid() && ::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
              ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit, nullptr,
                                          nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = null_in.Get();
    si.StartupInfo.hStdOutput = out_w.Get();
    si.StartupInfo.hStdError = err_w.Get();
    si.lpAttributeList = list;
    PROCESS_INFORMATION pi{};
    // Without a folder in its name the system looks the program up (PATH
    // among the places) when no application name is given.
    const bool search = opts.search_path && program.find_first_of("/\\") == std::string::npos;
    if (ok && ::CreateProcessW(search ? nullptr : wprogram->c_str(), line.data(), nullptr, nullptr, TRUE,
                               EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW, nullptr, nullptr,
                               &si.StartupInfo, &pi)) {
      process_.Reset(pi.hProcess);
      base::Handle(pi.hThread).Reset();  // never needed
    }
    if (ok) ::DeleteProcThreadAttributeList(list);
    // The child's ends are its own now: the reads end when it does.
    null_in.Reset();
    out_w.Reset();
    err_w.Reset();
    stdin_ = std::move(in_w);
    Readers(std::move(out_r), std::move(err_r));
  }
  bool Ended() {
    if (::WaitForSingleObject(process_.Get(), 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.Get(), &code);
    code_ = static_cast<int>(code);
    return true;
  }
  // Killed programs end with 137, as on Linux after SIGKILL.
  void Kill() { ::TerminateProcess(process_.Get(), 137); }
  void Reap() {
    ::WaitForSingleObject(process_.Get(), INFINITE);
    Ended();
  }

  base::Handle process_;  // closed after the body of ~Child has reaped it
#else
  using Pipe = int;
  static constexpr Pipe kNoPipe = -1;
  static void CloseAll(std::initializer_list<int> fds) {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  static bool Open(Pipe p) { return p != kNoPipe; }
  static long ReadPipe(Pipe p, char* buf, size_t n) { return static_cast<long>(::read(p, buf, n)); }
  static void ClosePipe(Pipe& p) {
    if (p != kNoPipe) ::close(p);
    p = kNoPipe;
  }

  bool Ended() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  void Kill() { ::kill(pid_, SIGKILL); }
  void Reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_ = -1;
#endif

  // Each stream has a reader of its own: a blocking read works on pipes of
  // both systems, where waiting on several at once does not. A reader owns
  // its end and closes it when the output ends.
  void Readers(Pipe out, Pipe err) {
    readers_[0] = std::thread([this, p = std::move(out)]() mutable { Drain(p, out_); });
    if (!Open(err)) {
      ++closed_;
    } else {
      readers_[1] = std::thread([this, p = std::move(err)]() mutable { Drain(p, err_); });
    }
  }
  void Drain(Pipe& p, std::string& sink) {
    char buf[4096];
    for (long n; (n = ReadPipe(p, buf, sizeof buf)) > 0;) {
      std::lock_guard lock(mu_);
      sink.append(buf, static_cast<size_t>(n));
      cv_.notify_all();
    }
    ClosePipe(p);
    std::lock_guard lock(mu_);
    ++closed_;
    cv_.notify_all();
  }
  void Join() {
    for (auto& t : readers_)
      if (t.joinable()) t.join();
  }

  int code_ = -1;
  Pipe stdin_{kNoPipe};
  size_t taken_ = 0;  // of out_, by ReadLine
  std::thread readers_[2];
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  int closed_ = 0;
};

}  // namespace orvane::peers
