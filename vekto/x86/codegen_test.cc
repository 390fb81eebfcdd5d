// Every opcode of "sys", compiled by the native generator in each program shape, against the
// opcode's reference function; on the AVX2 path, the SSE4.2 path and the bare SSE2 path. The
// text of every kernel must assemble into its bytes.
#include "vekto/x86/codegen.h"

#include <gtest/gtest.h>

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
  for (size_t i = 0; i < n; i++)
    b[i] = rng();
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

struct Run {
  int n, m;
  int param;
};

std::string describe(const VektoOpcode &o, Shape s, unsigned flags, int n) {
  return std::string(o.name) + " " + shape_names[s] + " flags " + std::to_string(flags) + " n " +
         std::to_string(n);
}

// Runs the compiled kernel and the reference over the same random data; returns "" or what
// differed.
std::string compare(const Kernel &k, VektoExecutorFunc exec, int n, int m, int param,
                    std::mt19937 &rng) {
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
    a.stride = n * size + 3 + v; // rows apart by an odd number of bytes
    a.native.resize(a.stride * m + 7);
    fill(rng, a.native.data(), a.native.size(), size);
    a.ref = a.native;
    ex.arrays[v] = a.native.data() + 1; // unaligned
    ex.params[v] = a.stride;
  }
  uint64_t pvalue = 0;
  if (p.vars[VEKTO_VAR_P1].size) {
    ex.params[VEKTO_VAR_P1] = param;
    pvalue = p.vars[VEKTO_VAR_P1].size == 8 ? (uint64_t)(int64_t)param : (uint64_t)(uint32_t)param;
  }
  exec(&ex);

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
        oe.src_ptrs[s] = arrays[v].ref.data() + 1 + r * arrays[v].stride;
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
          v < VEKTO_VAR_A1 ? (void *)(arrays[v].ref.data() + 1 + r * arrays[v].stride) : &acc;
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

void check_all(unsigned flags, const std::vector<int> &sizes) {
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
        ASSERT_TRUE(x86::generate(&k->p, {}, flags, a, &err))
            << describe(o, shape, flags, 0) << ": " << err;
        starts.push_back({describe(o, shape, flags, 0), all_code.size()});
        all_text += "# " + describe(o, shape, flags, 0) + "\n" + a.text;
        all_code.insert(all_code.end(), a.code.begin(), a.code.end());
        CodeMemory mem;
        ASSERT_TRUE(code_memory_alloc(&mem, a.code.data(), a.code.size()));
        auto exec = reinterpret_cast<VektoExecutorFunc>(mem.exec);
        std::vector<int> params = {1};
        if (shape == kParam) {
          params = {(int)rng(), -1, 0x7fff};
          if (o.flags & VEKTO_OPCODE_FLAG_SCALAR)
            params = {0, 1, 5, 8 * o.dest_size[0] - 1, 8 * o.dest_size[0], 300, -1};
        }
        for (int n : sizes)
          for (int param : params) {
            std::string diff = compare(*k, exec, n, 3, param, rng);
            EXPECT_EQ(diff, "") << describe(o, shape, flags, n) << " const " << c << " param "
                                << param << "\n"
                                << a.text;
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

TEST(X86Codegen, NoSse2NoCode) {
  auto k = build(*find_opcode("addw"), kSrc, 1);
  x86::Assembler a;
  std::string err;
  EXPECT_FALSE(x86::generate(&k->p, {}, SSE_FLAG_AVX2, a, &err));
  EXPECT_NE(err, "");
}

} // namespace
