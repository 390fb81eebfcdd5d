#include "vekto/codemem.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace vekto {

namespace {

// Pages are mapped this many at a time for the pool.
constexpr size_t kPoolBatch = 16;

struct Pool {
  std::mutex lock;
  std::vector<void *> free_pages; // mapped read+write, not in use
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
  if (p.free_pages.empty()) {
    size_t ps = page_size();
    void *run =
        mmap(nullptr, ps * kPoolBatch, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (run == MAP_FAILED)
      return nullptr;
    for (size_t i = kPoolBatch; i-- > 0;)
      p.free_pages.push_back((char *)run + i * ps);
  }
  void *page = p.free_pages.back();
  p.free_pages.pop_back();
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
