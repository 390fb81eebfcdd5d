// SPDX-License-Identifier: LGPL-2.1-or-later
// Every opcode of "sys", compiled by the native generator in each program shape, against the
// opcode's reference function; on the AVX2 path, the SSE4.2 path and the bare SSE2 path. The
// text of every kernel must assemble into its bytes.
#include "vekto/x86/codegen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>

#include "vekto/codemem.h"
#include "vekto/compiler.h"
#include "vekto/cpu.h"
#include "vekto/opcodes.h"
#include "vekto/x86/tests/gas.h"

using namespace vekto;

namespace {

enum Shape { kSrc, kConst, kParam, kInPlace, kSrc2d, kConstN, kConstN2d };
const char *const shape_names[] = {"src",    "const",       "param",         "inplace",
                                   "src_2d", "src_const_n", "src_const_n_2d"};

struct Kernel {
  VektoProgram p{};
  int add(int slot, VektoVarType t, int size) {
    VektoVariable &v = p.vars[slot];
    v.size = size;
    v.vartype = t;
    v.alignment = size;
    v.used = 1;
    return slot;
  }
};

// The program vektocheck builds for this opcode and shape; nullptr when the shape does not apply.
std::unique_ptr<Kernel> build(const VektoOpcode &o, Shape shape, uint64_t constant) {
  bool scalar = o.flags & VEKTO_OPCODE_FLAG_SCALAR, acc = o.flags & VEKTO_OPCODE_FLAG_ACCUMULATOR;
  bool two_dest = o.dest_size[1] > 0, two_src = o.src_size[1] > 0;
  if ((shape == kConst || shape == kParam) && !two_src)
    return nullptr;
  if (shape == kInPlace && (o.dest_size[0] != o.src_size[0] || acc || scalar))
    return nullptr;
  if ((shape == kSrc || shape >= kSrc2d) && scalar)
    return nullptr;
  auto k = std::make_unique<Kernel>();
  VektoProgram &p = k->p;
  VektoInstruction &in = p.insns[0];
  p.n_insns = 1;
  in.opcode = &o;
  for (int &a : in.dest_args)
    a = -1;
  for (int &a : in.src_args)
    a = -1;
  in.dest_args[0] = acc ? k->add(VEKTO_VAR_A1, VEKTO_VAR_TYPE_ACCUMULATOR, o.dest_size[0])
                        : k->add(VEKTO_VAR_D1, VEKTO_VAR_TYPE_DEST, o.dest_size[0]);
  if (two_dest)
    in.dest_args[1] = k->add(VEKTO_VAR_D2, VEKTO_VAR_TYPE_DEST, o.dest_size[1]);
  if (shape == kInPlace) {
    in.src_args[0] = VEKTO_VAR_D1;
    if (two_src)
      in.src_args[1] = k->add(VEKTO_VAR_S2, VEKTO_VAR_TYPE_SRC, o.src_size[0]);
  } else {
    in.src_args[0] = k->add(VEKTO_VAR_S1, VEKTO_VAR_TYPE_SRC, o.src_size[0]);
    if (two_src) {
      if (shape == kConst) {
        in.src_args[1] = k->add(VEKTO_VAR_C1, VEKTO_VAR_TYPE_CONST, o.src_size[1]);
        p.vars[VEKTO_VAR_C1].value = constant;
      } else if (shape == kParam) {
        in.src_args[1] = k->add(VEKTO_VAR_P1, VEKTO_VAR_TYPE_PARAM, o.src_size[1]);
      } else {
        in.src_args[1] = k->add(VEKTO_VAR_S2, VEKTO_VAR_TYPE_SRC, o.src_size[1]);
      }
    }
  }
  if (shape == kSrc2d || shape == kConstN2d)
    p.is_2d = 1;
  if (shape == kConstN || shape == kConstN2d)
    p.constant_n = 8;
  return k;
}

// Random bytes with the edge values of every width mixed in.
void fill(std::mt19937 &rng, uint8_t *b, size_t n, int size) {
  for (size_t i = 0; i < n; i += 4) { // four bytes a draw
    uint32_t r = rng();
    std::memcpy(b + i, &r, std::min<size_t>(4, n - i));
  }
  for (size_t i = 0; i + size <= n; i += size) {
    switch (rng() % 8) {
    case 0:
      std::memset(b + i, 0, size);
      break;
    case 1:
      std::memset(b + i, 0xff, size);
      break;
    case 2: // most negative
      std::memset(b + i, 0, size);
      b[i + size - 1] = 0x80;
      break;
    case 3: // largest
      std::memset(b + i, 0xff, size);
      b[i + size - 1] = 0x7f;
      break;
    case 4: // small, as a float or double too
      if (size == 4) {
        float f = (int)(rng() % 200) - 100.5f;
        std::memcpy(b + i, &f, 4);
      } else if (size == 8) {
        double f = (int)(rng() % 200) - 100.25;
        std::memcpy(b + i, &f, 8);
      } else {
        std::memset(b + i, 0, size);
        b[i] = rng() % 20;
      }
      break;
    }
  }
}

// Where the arrays lie: array v starts offset + v * spread * (its element size) bytes past a
// 64-byte boundary; 2-D rows are apart by an odd number of bytes, or (element_rows) by a
// multiple of the element size, so that every row can be aligned by a head.
struct Layout {
  int offset = 1; // unaligned
  int spread = 0;
  bool element_rows = false;
};

// The streaming loop's sfence made into a mark: mov [rdi + 12], edi writes counter1, which
// nothing else writes. false when the code has no streaming loop.
bool mark_streaming(std::vector<uint8_t> &code) {
  const uint8_t sfence[] = {0x0f, 0xae, 0xf8}, mark[] = {0x89, 0x7f, 0x0c};
  auto at = std::search(code.begin(), code.end(), sfence, sfence + 3);
  if (at == code.end())
    return false;
  std::copy(mark, mark + 3, at);
  return true;
}

bool marked(const VektoExecutor &ex) {
  return ex.counter1 == (int)(uint32_t)(uintptr_t)&ex;
}

std::string describe(const VektoOpcode &o, Shape s, unsigned flags, int n) {
  return std::string(o.name) + " " + shape_names[s] + " flags " + std::to_string(flags) + " n " +
         std::to_string(n);
}

// Runs the compiled kernel and the reference over the same random data; returns "" or what
// differed.
std::string compare(const Kernel &k, VektoExecutorFunc exec, int n, int m, int param,
                    std::mt19937 &rng, const Layout &layout = {}, bool *streamed = nullptr) {
  const VektoProgram &p = k.p;
  const VektoInstruction &in = p.insns[0];
  const VektoOpcode &o = *in.opcode;
  if (p.constant_n)
    n = p.constant_n;
  if (!p.is_2d)
    m = 1;
  struct Array {
    std::vector<uint8_t> native, ref;
    int stride;
    size_t start;
  };
  std::map<int, Array> arrays;
  VektoExecutor ex;
  std::memset(&ex, 0x5a, sizeof ex); // generated code reads only what it was given
  ex.n = n;
  VEKTO_EXECUTOR_M(&ex) = m;
  for (int v = 0; v < VEKTO_VAR_A1; v++) {
    int size = p.vars[v].size;
    if (!size)
      continue;
    Array &a = arrays[v];
    a.stride = n * size + (layout.element_rows ? size * (v + 1) : 3 + v);
    a.native.resize(a.stride * m + 7 + 64 + layout.offset + v * layout.spread * size);
    fill(rng, a.native.data(), a.native.size(), size);
    a.ref = a.native;
    a.start =
        (64 - (uintptr_t)a.native.data() % 64) % 64 + layout.offset + v * layout.spread * size;
    ex.arrays[v] = a.native.data() + a.start;
    ex.params[v] = a.stride;
  }
  uint64_t pvalue = 0;
  if (p.vars[VEKTO_VAR_P1].size) {
    ex.params[VEKTO_VAR_P1] = param;
    pvalue = p.vars[VEKTO_VAR_P1].size == 8 ? (uint64_t)(int64_t)param : (uint64_t)(uint32_t)param;
  }
  exec(&ex);
  if (streamed)
    *streamed = marked(ex);

  // reference
  uint64_t acc = 0;
  for (int r = 0; r < m; r++) {
    VektoOpcodeExecutor oe{};
    oe.opcode = &o;
    std::vector<std::vector<uint8_t>> splats;
    for (int s = 0; s < 4; s++) {
      int v = in.src_args[s];
      if (v < 0)
        continue;
      int size = p.vars[v].size;
      if (v < VEKTO_VAR_A1) {
        oe.src_ptrs[s] = arrays[v].ref.data() + arrays[v].start + r * arrays[v].stride;
      } else {
        uint64_t value = v >= VEKTO_VAR_P1 ? pvalue : p.vars[v].value;
        splats.emplace_back(size * (n + 1));
        for (int i = 0; i < n; i++)
          std::memcpy(splats.back().data() + i * size, &value, size);
        oe.src_ptrs[s] = splats.back().data();
      }
    }
    for (int d = 0; d < 2; d++) {
      int v = in.dest_args[d];
      if (v < 0)
        continue;
      oe.dest_ptrs[d] =
          v < VEKTO_VAR_A1 ? (void *)(arrays[v].ref.data() + arrays[v].start + r * arrays[v].stride)
                           : &acc;
    }
    o.emulate(&oe, n);
  }
  for (auto &[v, a] : arrays)
    for (size_t i = 0; i < a.ref.size(); i++)
      if (a.ref[i] != a.native[i])
        return "array " + std::to_string(v) + " byte " + std::to_string(i) + ": expected " +
               std::to_string(a.ref[i]) + ", got " + std::to_string(a.native[i]);
  if (in.dest_args[0] >= VEKTO_VAR_A1) {
    uint32_t want = o.dest_size[0] == 2 ? (uint16_t)acc : (uint32_t)acc;
    if ((uint32_t)ex.accumulators[0] != want)
      return "accumulator: expected " + std::to_string(want) + ", got " +
             std::to_string((uint32_t)ex.accumulators[0]);
  }
  return "";
}

// Whether the generator gives this kernel a streaming loop: a destination that is not read,
// and 4 bytes of it or more per step of the main loop.
bool expect_stream_loop(const VektoProgram &p, unsigned flags) {
  int maxsize = 1;
  for (const VektoVariable &v : p.vars)
    if (v.used && v.size > maxsize)
      maxsize = v.size;
  int vmain = (flags & SSE_FLAG_AVX2 ? 32 : 16) / maxsize;
  const VektoInstruction &in = p.insns[0];
  bool any = false;
  for (int d : in.dest_args)
    if (d >= 0 && d < VEKTO_VAR_A1 && in.src_args[0] != d && vmain > 1 &&
        vmain * p.vars[d].size >= 4)
      any = true;
  return any;
}

// Every opcode in every shape under these flags, over each n of sizes and each layout. With
// stream_bytes (the generator's threshold; 0: never) the streaming loop must be there exactly
// when expected, and run at n 200 when the arrays share one element-aligned offset.
void check_all(unsigned flags, const std::vector<int> &sizes, int64_t stream_bytes = 0,
               const std::vector<Layout> &layouts = {Layout{}}) {
  const VektoOpcodeSet *set = sys_opcodes();
  std::mt19937 rng(1234);
  std::string all_text = ".intel_syntax noprefix\n";
  std::vector<uint8_t> all_code;
  std::vector<std::pair<std::string, size_t>> starts;
  for (int i = 0; i < set->n_opcodes; i++) {
    const VektoOpcode &o = set->opcodes[i];
    for (int s = kSrc; s <= kConstN2d; s++) {
      Shape shape = (Shape)s;
      std::vector<uint64_t> constants = {1};
      if (o.flags & VEKTO_OPCODE_FLAG_SCALAR) // shift counts, to the width and past it
        constants = {0,
                     1,
                     3,
                     (uint64_t)8 * o.dest_size[0] - 1,
                     (uint64_t)8 * o.dest_size[0],
                     200,
                     0xffffffffffffull};
      for (uint64_t c : constants) {
        auto k = build(o, shape, c);
        if (!k)
          continue;
        x86::Assembler a;
        std::string err;
        ASSERT_TRUE(x86::generate(&k->p, {}, flags, a, &err, stream_bytes))
            << describe(o, shape, flags, 0) << ": " << err;
        starts.push_back({describe(o, shape, flags, 0), all_code.size()});
        all_text += "# " + describe(o, shape, flags, 0) + "\n" + a.text;
        all_code.insert(all_code.end(), a.code.begin(), a.code.end());
        std::vector<uint8_t> code = a.code;
        bool stream_loop = mark_streaming(code);
        EXPECT_EQ(stream_loop, stream_bytes > 0 && expect_stream_loop(k->p, flags))
            << describe(o, shape, flags, 0);
        CodeMemory mem;
        ASSERT_TRUE(code_memory_alloc(&mem, code.data(), code.size()));
        auto exec = reinterpret_cast<VektoExecutorFunc>(mem.exec);
        std::vector<int> params = {1};
        if (shape == kParam) {
          params = {(int)rng(), -1, 0x7fff};
          if (o.flags & VEKTO_OPCODE_FLAG_SCALAR)
            params = {0, 1, 5, 8 * o.dest_size[0] - 1, 8 * o.dest_size[0], 300, -1};
        }
        for (const Layout &layout : layouts)
          for (int n : sizes)
            for (int param : params) {
              bool streamed = false;
              std::string diff = compare(*k, exec, n, 3, param, rng, layout, &streamed);
              EXPECT_EQ(diff, "") << describe(o, shape, flags, n) << " const " << c << " param "
                                  << param << " offset " << layout.offset << "\n"
                                  << a.text;
              if (n == 200 && !k->p.constant_n && layout.offset % 8 == 0 && !layout.spread) {
                EXPECT_EQ(streamed, stream_loop) << describe(o, shape, flags, n);
              }
              if (!diff.empty()) {
                code_memory_free(&mem);
                return;
              }
            }
        code_memory_free(&mem);
      }
    }
  }
  std::string err;
  auto theirs = gas_assemble(all_text, &err);
  ASSERT_TRUE(theirs) << err;
  if (*theirs != all_code) {
    size_t at = 0;
    while (at < all_code.size() && at < theirs->size() && all_code[at] == (*theirs)[at])
      at++;
    std::string where;
    for (auto &[name, start] : starts)
      if (start <= at)
        where = name;
    FAIL() << "machine code and assembled text differ at byte " << at << " (" << where << ")";
  }
}

const std::vector<int> kSizes = {0, 1, 2, 7, 33, 67};

TEST(X86Codegen, EveryOpcodeOnTheAvx2Path) {
  if (!(cpu_info().features & SSE_FLAG_AVX2))
    GTEST_SKIP() << "no AVX2 here";
  check_all(cpu_info().features, kSizes);
}

TEST(X86Codegen, EveryOpcodeOnTheSsePath) {
  check_all(cpu_info().features & ~SSE_FLAG_AVX2, kSizes);
}

TEST(X86Codegen, EveryOpcodeWithSse2Only) {
  check_all(SSE_FLAG_SSE2, {0, 1, 5, 19});
}

// The streaming loop in every kernel that can have one (a threshold of one byte), its head
// aligning destinations that start anywhere in a vector, 2-D rows each aligned anew.
const std::vector<Layout> kStreamLayouts = {
    {0, 0, true}, {8, 0, true}, {24, 3, true}, {16, 5, false}, {1, 0, false}};

TEST(X86Codegen, EveryOpcodeStreamingOnTheAvx2Path) {
  if (!(cpu_info().features & SSE_FLAG_AVX2))
    GTEST_SKIP() << "no AVX2 here";
  check_all(cpu_info().features, {7, 67, 200}, 1, kStreamLayouts);
}

TEST(X86Codegen, EveryOpcodeStreamingWithSse2Only) {
  check_all(SSE_FLAG_SSE2, {7, 67, 200}, 1, kStreamLayouts);
}

struct Compiled {
  CodeMemory mem{};
  VektoExecutorFunc exec = nullptr;
  ~Compiled() {
    if (exec)
      code_memory_free(&mem);
  }
};

// Generates k with this threshold, its sfence made into the mark.
void compile_marked(Kernel &k, unsigned flags, int64_t stream_bytes, Compiled &c) {
  x86::Assembler a;
  std::string err;
  ASSERT_TRUE(x86::generate(&k.p, {}, flags, a, &err, stream_bytes)) << err;
  ASSERT_TRUE(mark_streaming(a.code));
  ASSERT_TRUE(code_memory_alloc(&c.mem, a.code.data(), a.code.size()));
  c.exec = reinterpret_cast<VektoExecutorFunc>(c.mem.exec);
}

std::vector<unsigned> both_paths() {
  std::vector<unsigned> flags = {SSE_FLAG_SSE2};
  if (cpu_info().features & SSE_FLAG_AVX2)
    flags.push_back(cpu_info().features);
  return flags;
}

// addl touches 12 bytes an element: a threshold of 12000 bytes streams from 1000 elements on,
// counting all rows; each 4-byte offset of the destination takes its head, other offsets the
// regular loops.
TEST(X86Codegen, StreamsFromTheThresholdOn) {
  std::mt19937 rng(99);
  for (unsigned flags : both_paths()) {
    for (Shape shape : {kSrc, kSrc2d}) {
      auto k = build(*find_opcode("addl"), shape, 1);
      Compiled c;
      compile_marked(*k, flags, 12000, c);
      struct Case {
        int n, m;
        bool streams;
      };
      std::vector<Case> cases = {{999, 1, false}, {1000, 1, true}, {1001, 1, true}};
      if (shape == kSrc2d)
        cases = {{100, 9, false}, {100, 10, true}, {1001, 1, true}, {999, 1, false}};
      for (const Case &t : cases)
        for (int offset = 0; offset < 36; offset++) {
          bool streamed = false;
          EXPECT_EQ(compare(*k, c.exec, t.n, t.m, 1, rng, {offset, 0, true}, &streamed), "")
              << "flags " << flags << " n " << t.n << " m " << t.m << " offset " << offset;
          EXPECT_EQ(streamed, t.streams && offset % 4 == 0)
              << "flags " << flags << " n " << t.n << " m " << t.m << " offset " << offset;
        }
    }
  }
}

// The threshold the target uses, crossed by addq (24 bytes an element).
TEST(X86Codegen, StreamsPastTheTargetThreshold) {
  std::mt19937 rng(7);
  int64_t threshold = x86::stream_threshold();
  ASSERT_GE(threshold, 1 << 20);
  int from = (int)((threshold + 23) / 24);
  for (unsigned flags : both_paths()) {
    auto k = build(*find_opcode("addq"), kSrc, 1);
    Compiled c;
    compile_marked(*k, flags, threshold, c);
    for (int n : {from - 1, from}) {
      bool streamed = false;
      EXPECT_EQ(compare(*k, c.exec, n, 1, 1, rng, {8, 1, false}, &streamed), "") << n;
      EXPECT_EQ(streamed, n >= from) << n;
    }
  }
}

TEST(X86Codegen, NoSse2NoCode) {
  auto k = build(*find_opcode("addw"), kSrc, 1);
  x86::Assembler a;
  std::string err;
  EXPECT_FALSE(x86::generate(&k->p, {}, SSE_FLAG_AVX2, a, &err));
  EXPECT_NE(err, "");
}

} // namespace
