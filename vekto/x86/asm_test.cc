// SPDX-License-Identifier: LGPL-2.1-or-later
// Every instruction form the encoder writes, assembled by the system assembler from the text
// the encoder wrote beside it: the bytes must be the same.
#include "vekto/x86/asm.h"

#include <gtest/gtest.h>

#include <functional>

#include "vekto/x86/tests/gas.h"

using namespace vekto::x86;

namespace {

// Checks the encoder against the system assembler. Generator functions run one instruction form at
// a time, or one small jump sequence, through a fresh Assembler and keep its text and bytes as a
// piece. The checker joins the texts of all pieces, assembles them in one go and walks the result
// piece by piece, so a mismatch is reported with the text that caused it.
struct Piece {
  std::string text;
  std::vector<uint8_t> code;
};

class Forms {
public:
  // f runs before add() returns, so the lambdas may capture loop variables by reference.
  void add(const std::function<void(Assembler &)> &f) {
    Assembler a;
    f(a);
    // Needed before the copy, since forward jumps are resolved here.
    a.finish();
    pieces.push_back({a.text, a.code});
  }
  std::vector<Piece> pieces;
};

// Filled from the encoder's own table, so a new row is tested without an edit here, unless it has
// no 128-bit form: then has_128 must list it.
const VecOp *const all_ops[] = {
#define VEKTO_X86_REF(n, p, m, c, e, f) &op::n,
    VEKTO_X86_VEC_OPS(VEKTO_X86_REF)
#undef VEKTO_X86_REF
};

// Compares addresses, which identify an op. The listed ones exist in 256-bit form alone.
bool has_128(const VecOp &o) {
  return &o != &op::vpermq && &o != &op::vpermd && &o != &op::vperm2i128 && &o != &op::vinserti128;
}

// Covers the irregular bases rsp, r12, rbp and r13, extended base and index registers, and
// displacements at the edges of one byte (127, -128) and beyond it (-300, 1000).
const Mem mems[] = {
    {rax},
    {rsp},
    {rbp},
    {r12},
    {r13},
    {r8, rcx, 4, 8},
    {rdi, r9, 1, -300},
    {rbx, -1, 1, 1000},
    {rsp, r13, 8, 127},
    {r15, -1, 1, -128},
};

void vector_forms(Forms &f) {
  // Registers from 8 up set prefix bits: here in neither operand, the first, the second, then
  // both.
  const int pairs[][2] = {{0, 1}, {8, 3}, {2, 15}, {9, 12}};
  // Puts the extended register in each position in turn. An extended last operand, as in {0, 1,
  // 10}, rules out the two-byte VEX prefix.
  const int triples[][3] = {{0, 1, 2}, {8, 1, 2}, {0, 9, 2}, {0, 1, 10}, {15, 14, 13}};
  for (const VecOp *o : all_ops) {
    if (!(o->flags & kVexOnly))
      for (auto &p : pairs)
        f.add([&](Assembler &a) { a.sse(*o, p[0], p[1], 3); });
    for (bool wide : {false, true}) {
      if (!wide && !has_128(*o))
        continue;
      // The immediate is passed for all ops, so this also shows that forms without kImm ignore it.
      for (auto &t : triples)
        f.add([&](Assembler &a) { a.vex(*o, wide, t[0], t[1], t[2], 5); });
    }
  }
}

void move_forms(Forms &f) {
  for (bool avx : {false, true}) {
    for (int size : {1, 2, 4, 8, 16, 32}) {
      // Legacy instructions reach 16 bytes at most.
      if (size == 32 && !avx)
        continue;
      for (const Mem &m : mems)
        for (int r : {0, 9}) {
          f.add([&](Assembler &a) { a.vload(avx, size, r, m, r == 0 ? rax : r11); });
          f.add([&](Assembler &a) { a.vstore(avx, size, m, r, r == 0 ? rsi : r11); });
          // Non-temporal vector stores exist for whole registers only.
          if (size >= 16)
            f.add([&](Assembler &a) { a.vstream(avx, size, m, r); });
        }
    }
    for (bool wide : {false, true})
      for (auto [d, s] : {std::pair{0, 1}, {8, 1}, {1, 8}, {8, 9}})
        if (avx || !wide)
          f.add([&](Assembler &a) { a.vmov(avx, wide, d, s); });
    for (bool q : {false, true})
      for (auto [x, g] : {std::pair{0, (int)rax}, {9, (int)r10}, {3, (int)r12}}) {
        f.add([&](Assembler &a) { a.movd_from_gp(avx, q, x, g); });
        f.add([&](Assembler &a) { a.movd_to_gp(avx, q, g, x); });
      }
  }
  f.add([](Assembler &a) { a.vextracti128(1, 9, 1); });
  f.add([](Assembler &a) { a.vextracti128(9, 1, 0); });
  f.add([](Assembler &a) { a.vzeroupper(); });
  f.add([](Assembler &a) { a.sfence(); });
}

void gp_forms(Forms &f) {
  const int regs[] = {rax, rcx, rsi, rsp, rbp, r8, r12, r13, r15};
  for (bool q : {false, true}) {
    for (int d : regs)
      for (int s : {(int)rax, (int)rdi, (int)r9}) {
        f.add([&](Assembler &a) { a.mov(q, d, s); });
        for (const char *n : {"add", "sub", "and", "or", "xor", "cmp", "test"})
          f.add([&](Assembler &a) { a.alu(n, q, d, s); });
        f.add([&](Assembler &a) { a.imul(q, d, s); });
      }
    // The values surround the limits of signed and unsigned 32-bit immediates; 1 << 40 fits
    // neither.
    for (int d : {(int)rax, (int)rcx, (int)r9})
      for (int64_t v : {0LL, 5LL, -1LL, 0x7fffffffLL, 0x80000000LL, -0x80000000LL, 1LL << 40})
        f.add([&](Assembler &a) { a.mov_imm(q, d, v); });
    // rax is included because x86 has a separate, shorter opcode for it with a four-byte
    // immediate. The values lie on both sides of the one-byte range.
    for (int d : {(int)rax, (int)rcx, (int)r9})
      for (int32_t v : {1, -1, 127, 128, -128, -129, 1000, -100000}) {
        for (const char *n : {"add", "sub", "and", "or", "cmp"})
          f.add([&](Assembler &a) { a.alu_imm(n, q, d, v); });
      }
    // A count of 1 has its own opcode without an immediate byte.
    for (int d : {(int)rax, (int)r10})
      for (const char *n : {"shl", "shr", "sar"})
        for (int v : {1, 3, 31})
          f.add([&](Assembler &a) { a.shift_imm(n, q, d, v); });
  }
  for (const Mem &m : mems) {
    for (int size : {1, 2, 4, 8})
      for (bool sign : {false, true})
        for (int d : {(int)rax, (int)r11})
          f.add([&](Assembler &a) { a.load(size, sign, d, m); });
    // rsi and rbp as byte sources need the otherwise empty REX prefix.
    for (int size : {1, 2, 4, 8})
      for (int s : {(int)rax, (int)rsi, (int)rbp, (int)r9})
        f.add([&](Assembler &a) { a.store(size, m, s); });
    for (bool q : {false, true})
      for (int s : {(int)rax, (int)r9})
        f.add([&](Assembler &a) { a.movnti(q, m, s); });
    f.add([&](Assembler &a) { a.lea(rdx, m); });
    f.add([&](Assembler &a) { a.lea(r14, m); });
  }
  for (int r : {(int)rbx, (int)rbp, (int)r12, (int)r15}) {
    f.add([&](Assembler &a) { a.push(r); });
    f.add([&](Assembler &a) { a.pop(r); });
  }
  f.add([](Assembler &a) { a.ret(); });
}

// Jumps back over short and long bodies, and forward.
void jump_forms(Forms &f) {
  // The add below takes 4 bytes, so the bodies span 0, 40, 160 and 800 bytes: the first two leave
  // the backward jumps short, the others force the near form.
  for (int body : {0, 10, 40, 200}) {
    f.add([&](Assembler &a) {
      Label top = a.new_label(), out = a.new_label();
      a.bind(top);
      // Jumps forward over the whole body, so its distance is unknown until finish().
      a.jcc(kE, out);
      for (int i = 0; i < body; i++)
        a.alu_imm("add", true, rax, 1);
      a.jcc(kNe, top);
      a.jcc(kL, top);
      a.jmp(top);
      // A forward jump over nothing: out is bound right behind it.
      a.jmp(out);
      a.bind(out);
      a.jcc(kAe, top);
    });
  }
}

// All texts share one source, so label names have to tolerate being defined again by the next
// piece.
void check_against_gas(const std::vector<Piece> &pieces) {
  std::string text = ".intel_syntax noprefix\n";
  std::vector<uint8_t> ours;
  for (const Piece &p : pieces) {
    text += p.text;
    ours.insert(ours.end(), p.code.begin(), p.code.end());
  }
  std::string err;
  auto theirs = gas_assemble(text, &err);
  ASSERT_TRUE(theirs) << err;
  size_t at = 0;
  for (const Piece &p : pieces) {
    // Keeps the slice below inside the assembled bytes if they are too few.
    ASSERT_LE(at + p.code.size(), theirs->size()) << p.text;
    std::vector<uint8_t> t(theirs->begin() + at, theirs->begin() + at + p.code.size());
    // Stops at the first difference, because a wrong length would shift all later pieces.
    ASSERT_EQ(t, p.code) << p.text;
    at += p.code.size();
  }
  // Catches surplus bytes after the last piece.
  EXPECT_EQ(at, theirs->size());
}

TEST(X86Asm, VectorFormsMatchTheAssembler) {
  Forms f;
  vector_forms(f);
  check_against_gas(f.pieces);
}

TEST(X86Asm, MovesMatchTheAssembler) {
  Forms f;
  move_forms(f);
  check_against_gas(f.pieces);
}

TEST(X86Asm, GeneralFormsMatchTheAssembler) {
  Forms f;
  gp_forms(f);
  check_against_gas(f.pieces);
}

TEST(X86Asm, JumpsMatchTheAssembler) {
  Forms f;
  jump_forms(f);
  check_against_gas(f.pieces);
}

} // namespace
