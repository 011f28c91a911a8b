// The commands' platform questions on POSIX systems.
#include <elf.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "cmd/orvane-ups/platform.h"

namespace orvane::cmd {

struct Interrupts::Waiter {
  sigset_t set{};
  sigset_t old{};
  std::atomic<bool> stopping{false};
  base::CancelFunc cancel;
  std::thread thread;
};

Interrupts::Interrupts() : ctx_(base::Context::Background()), waiter_(std::make_unique<Waiter>()) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  ctx_ = ctx;
  waiter_->cancel = cancel;
  sigemptyset(&waiter_->set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&waiter_->set, sig);
  pthread_sigmask(SIG_BLOCK, &waiter_->set, &waiter_->old);
  Waiter* w = waiter_.get();
  w->thread = std::thread([w] {
    for (;;) {
      int sig = 0;
      if (sigwait(&w->set, &sig) != 0) continue;
      if (w->stopping.load()) return;
      w->cancel();
    }
  });
}

Interrupts::~Interrupts() {
  waiter_->stopping.store(true);
  // The waiter takes this signal as the word to end; a real one that comes
  // at the same moment is taken with it.
  pthread_kill(waiter_->thread.native_handle(), SIGTERM);
  waiter_->thread.join();
  pthread_sigmask(SIG_SETMASK, &waiter_->old, nullptr);
}

base::Result<std::vector<std::string>> commandLineArgs(int argc, char** argv) {
  if (argc <= 1) return std::vector<std::string>{};
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool elevated() { return ::geteuid() == 0; }

bool isService() { return false; }

namespace {

// Page-granular bounds of [begin, end) that lie wholly inside it.
struct Span {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  bool Overlaps(uintptr_t b, uintptr_t e) const { return begin < e && b < end; }
};

bool hasTextRelocations(const dl_phdr_info& info) {
  for (int i = 0; i < info.dlpi_phnum; i++) {
    const ElfW(Phdr)& p = info.dlpi_phdr[i];
    if (p.p_type != PT_DYNAMIC) continue;
    for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(info.dlpi_addr + p.p_vaddr); d->d_tag != DT_NULL; d++) {
      if (d->d_tag == DT_TEXTREL) return true;
      if (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL) != 0) return true;
    }
  }
  return false;
}

// Drops the resident pages of one loaded object's segments that were never
// writable. Only those are safe to drop: a private page once written (the
// relocated tables, made read-only afterwards, and code patched for text
// relocations) lives only in memory and would come back as the file's
// unrelocated bytes.
int dropReadOnlyPages(dl_phdr_info* info, size_t, void*) {
  // The kernel's own object has no file behind it.
  if (info->dlpi_addr == ::getauxval(AT_SYSINFO_EHDR) && info->dlpi_addr != 0) return 0;
  if (hasTextRelocations(*info)) return 0;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  Span relro;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type != PT_GNU_RELRO) continue;
    relro.begin = (info->dlpi_addr + p.p_vaddr) & ~(page - 1);
    relro.end = (info->dlpi_addr + p.p_vaddr + p.p_memsz + page - 1) & ~(page - 1);
  }
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type != PT_LOAD || (p.p_flags & PF_W) != 0) continue;
    const uintptr_t start = info->dlpi_addr + p.p_vaddr;
    const uintptr_t b = (start + page - 1) & ~(page - 1);
    const uintptr_t e = (start + p.p_filesz) & ~(page - 1);
    if (b >= e || relro.Overlaps(b, e)) continue;
    // A failure leaves the pages where they are, which is harmless.
    ::madvise(reinterpret_cast<void*>(b), e - b, MADV_DONTNEED);
  }
  return 0;
}

}  // namespace

void releaseStartPages() {
  ::dl_iterate_phdr(dropReadOnlyPages, nullptr);
  ::malloc_trim(0);
}

}  // namespace orvane::cmd
