// Code memory runs what was copied in and is never writable and executable at once.
#include "vekto/codemem.h"

#include <gtest/gtest.h>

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
