// SPDX-License-Identifier: LGPL-2.1-or-later
// Code memory runs what was copied in and is never writable and executable at once.
#include "vekto/codemem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

using namespace vekto;

namespace {

// Lines of /proc/self/maps whose permissions have both w and x.
std::vector<std::string> writable_executable() {
  std::ifstream in("/proc/self/maps");
  std::vector<std::string> bad;
  for (std::string line; std::getline(in, line);) {
    size_t sp = line.find(' ');
    std::string perms = line.substr(sp + 1, 4);
    if (perms.find('w') != std::string::npos && perms.find('x') != std::string::npos)
      bad.push_back(line);
  }
  return bad;
}

// mov eax, imm32; ret
std::vector<uint8_t> return_value(uint32_t v) {
  return {0xb8, (uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24), 0xc3};
}

TEST(CodeMemory, RunsTheCopiedCode) {
  std::vector<CodeMemory> mems(40);
  for (size_t i = 0; i < mems.size(); i++) {
    auto code = return_value(1000 + i);
    ASSERT_TRUE(code_memory_alloc(&mems[i], code.data(), code.size()));
  }
  for (size_t i = 0; i < mems.size(); i++)
    EXPECT_EQ(((int (*)())mems[i].exec)(), (int)(1000 + i));
  EXPECT_EQ(writable_executable(), std::vector<std::string>());
  // Freed pages are handed out again, rewritten.
  void *first = mems[0].exec;
  code_memory_free(&mems[0]);
  EXPECT_EQ(mems[0].exec, nullptr);
  auto code = return_value(7);
  ASSERT_TRUE(code_memory_alloc(&mems[0], code.data(), code.size()));
  EXPECT_EQ(mems[0].exec, first);
  EXPECT_EQ(((int (*)())mems[0].exec)(), 7);
  for (CodeMemory &m : mems)
    code_memory_free(&m);
  code_memory_free(&mems[0]); // twice is harmless
}

// The mapping of /proc/self/maps that holds address a: its bounds and permissions ("" if none).
struct Mapping {
  uintptr_t lo = 0, hi = 0;
  std::string perms;
};

Mapping mapping_of(const void *a) {
  std::ifstream in("/proc/self/maps");
  for (std::string line; std::getline(in, line);) {
    unsigned long lo, hi;
    char perms[5];
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) == 3 && lo <= (uintptr_t)a &&
        (uintptr_t)a < hi)
      return {lo, hi, perms};
  }
  return {};
}

// A page from the pool is a mapping of its own, between inaccessible pages, both when it runs
// and when it waits in the pool to be written.
TEST(CodeMemory, PoolPagesStandAlone) {
  std::vector<CodeMemory> mems(20);
  for (size_t i = 0; i < mems.size(); i++) {
    auto code = return_value(i);
    ASSERT_TRUE(code_memory_alloc(&mems[i], code.data(), code.size()));
  }
  for (CodeMemory &m : mems) {
    char *page = (char *)m.exec;
    Mapping here = mapping_of(page);
    EXPECT_EQ(here.lo, (uintptr_t)page);
    EXPECT_EQ(here.hi, (uintptr_t)page + m.mapped);
    EXPECT_EQ(here.perms, "r-xp");
    EXPECT_EQ(mapping_of(page - 1).perms, "---p");
    EXPECT_EQ(mapping_of(page + m.mapped).perms, "---p");
  }
  char *freed = (char *)mems[3].exec;
  code_memory_free(&mems[3]);
  Mapping waiting = mapping_of(freed);
  EXPECT_EQ(waiting.perms, "rw-p");
  EXPECT_EQ(waiting.lo, (uintptr_t)freed);
  EXPECT_EQ(waiting.hi - waiting.lo, (uintptr_t)sysconf(_SC_PAGESIZE));
  for (CodeMemory &m : mems)
    code_memory_free(&m);
}

TEST(CodeMemory, LargeCodeGetsItsOwnPages) {
  std::vector<uint8_t> code(3 * 4096 + 5, 0x90); // nops, then the return at the very end
  auto tail = return_value(99);
  code.insert(code.end(), tail.begin(), tail.end());
  CodeMemory m;
  ASSERT_TRUE(code_memory_alloc(&m, code.data(), code.size()));
  EXPECT_GE(m.mapped, code.size());
  EXPECT_EQ(((int (*)())m.exec)(), 99);
  EXPECT_EQ(writable_executable(), std::vector<std::string>());
  code_memory_free(&m);
}

} // namespace
