// SPDX-License-Identifier: LGPL-2.1-or-later
#include "vekto/codemem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace vekto {

namespace {

// The pool reserves this many page slots at a time, each page between inaccessible ones. Alone in
// its mapping a page switches protection without the system splitting and merging mappings (half
// the cost of an mprotect), and code running off its end faults.
constexpr size_t kPoolBatch = 16;

struct Pool {
  std::mutex lock;
  std::vector<void *> free_pages; // read+write, not in use
  char *next = nullptr;           // the next slot never used, in a reserved run
  size_t left = 0;                // slots left in that run
};

Pool &pool() {
  static Pool *p = new Pool; // never destroyed: kernels may be freed from exit handlers
  return *p;
}

size_t page_size() {
  static const size_t s = sysconf(_SC_PAGESIZE);
  return s;
}

void *take_page() {
  Pool &p = pool();
  std::lock_guard<std::mutex> g(p.lock);
  if (!p.free_pages.empty()) {
    void *page = p.free_pages.back();
    p.free_pages.pop_back();
    return page;
  }
  size_t ps = page_size();
  if (p.left == 0) {
    void *run =
        mmap(nullptr, (2 * kPoolBatch + 1) * ps, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (run == MAP_FAILED)
      return nullptr;
    p.next = (char *)run + ps;
    p.left = kPoolBatch;
  }
  if (mprotect(p.next, ps, PROT_READ | PROT_WRITE) != 0)
    return nullptr;
  void *page = p.next;
  p.next += 2 * ps;
  p.left--;
  return page;
}

void give_page(void *page) {
  Pool &p = pool();
  std::lock_guard<std::mutex> g(p.lock);
  p.free_pages.push_back(page);
}

} // namespace

bool code_memory_alloc(CodeMemory *m, const void *code, size_t size) {
  size_t ps = page_size();
  size_t mapped = (size + ps - 1) / ps * ps;
  if (mapped == 0)
    mapped = ps;
  void *mem;
  if (mapped == ps) {
    mem = take_page();
    if (!mem)
      return false;
  } else {
    mem = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
      return false;
  }
  std::memcpy(mem, code, size);
  // int3 after the code, so a stray jump past its end traps.
  std::memset((char *)mem + size, 0xcc, mapped - size);
  if (mprotect(mem, mapped, PROT_READ | PROT_EXEC) != 0) {
    if (mapped == ps)
      give_page(mem);
    else
      munmap(mem, mapped);
    return false;
  }
  m->exec = mem;
  m->mapped = mapped;
  return true;
}

void code_memory_free(CodeMemory *m) {
  if (!m->exec)
    return;
  // A freed page goes back writable, so that the next compile switches it only once.
  if (m->mapped == page_size() && mprotect(m->exec, m->mapped, PROT_READ | PROT_WRITE) == 0)
    give_page(m->exec);
  else
    munmap(m->exec, m->mapped);
  m->exec = nullptr;
  m->mapped = 0;
}

} // namespace vekto
