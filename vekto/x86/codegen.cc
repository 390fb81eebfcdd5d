// SPDX-License-Identifier: LGPL-2.1-or-later
#include "vekto/x86/codegen.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "vekto/compiler.h"
#include "vekto/cpu.h"
#include "vekto/opcodes.h"

namespace vekto::x86 {

namespace {

// Vector registers: xmm0/xmm1 sources, xmm2/xmm3 results, xmm4-xmm6 scratch for the rules,
// xmm7 for the helpers (operand copies, high halves), xmm8-xmm15 homes of variables.
enum { kSrc0 = 0, kSrc1 = 1, kRes0 = 2, kRes1 = 3, kT0 = 4, kT1 = 5, kT2 = 6, kX7 = 7 };
constexpr int kFirstHome = 8, kHomes = 8;
constexpr int kUnroll = 4;
constexpr int kStreamUnroll = 2;
// General registers: rax scratch, rcx element index, rdx n, rsi rows left, rdi the executor.
constexpr int kArrayRegs[] = {r8, r9, r10, r11, rbx, rbp, r12, r13, r14, r15};

struct Unsupported : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool is_array(int v) {
  return v < VEKTO_VAR_A1;
}

class Gen {
public:
  Gen(const VektoProgram *p, const std::vector<bool> &invariant, unsigned flags, Assembler &a,
      int64_t stream_bytes)
      : p_(p), flags_(flags), a_(a), invariant_(invariant), stream_bytes_(stream_bytes) {
    avx_ = flags & SSE_FLAG_AVX2;
    sse41_ = avx_ || (flags & SSE_FLAG_SSE41);
    sse42_ = avx_ || (flags & SSE_FLAG_SSE42);
    ssse3_ = avx_ || (flags & SSE_FLAG_SSSE3);
    W_ = avx_ ? 32 : 16;
  }

  // Mask constants (64-bit patterns splatted over a vector), on the stack above the homes; the
  // prologue, written last, sets up those the loops asked for.
  std::vector<uint64_t> pool;

  void generate();

private:
  const VektoProgram *p_;
  unsigned flags_;
  Assembler &a_;
  const std::vector<bool> &invariant_;
  int64_t stream_bytes_;
  std::vector<int> stream_dests_; // what the streaming loop writes non-temporally, widest first
  bool streaming_ = false;        // writing that loop
  std::vector<bool> hoisted_;     // computed once, before the loops
  bool avx_, sse41_, sse42_, ssse3_;
  int W_;
  int V_ = 1;   // elements per step of the loop being written
  int lag_ = 0; // elements past the index register that this step works on
  int home_reg_[VEKTO_N_VARIABLES];
  int home_stack_[VEKTO_N_VARIABLES];
  int count_stack_[VEKTO_N_VARIABLES];
  int array_reg_[VEKTO_N_VARIABLES];
  int pool_base_ = 0, frame_ = 0;
  std::vector<int> saved_;

  const VektoVariable &var(int v) const { return p_->vars[v]; }

  // ---- vector helpers: d = x op y, at the width of `bytes` (32: ymm) ----
  bool wide(int bytes) const { return bytes == 32; }

  void mov(int bytes, int d, int x) {
    if (d != x)
      a_.vmov(avx_, wide(bytes), d, x);
  }
  void op3(const VecOp &o, int bytes, int d, int x, int y, int imm = 0) {
    if (avx_) {
      a_.vex(o, wide(bytes), d, x, y, imm);
    } else if (d == x) {
      a_.sse(o, d, y, imm);
    } else if (d == y && commutes(o)) {
      a_.sse(o, d, x, imm);
    } else if (d == y) {
      if (x == kX7)
        throw std::logic_error("operand clash");
      a_.vmov(false, false, kX7, y);
      a_.vmov(false, false, d, x);
      a_.sse(o, d, kX7, imm);
    } else {
      a_.vmov(false, false, d, x);
      a_.sse(o, d, y, imm);
    }
  }
  // Integer operations only: with two NaNs the float ones return the first.
  static bool commutes(const VecOp &o) {
    static const VecOp *const list[] = {
        &op::paddb,   &op::paddw,   &op::paddd,   &op::paddq,   &op::paddsb,  &op::paddsw,
        &op::paddusb, &op::paddusw, &op::pmullw,  &op::pmulhw,  &op::pmulhuw, &op::pmuludq,
        &op::pmulld,  &op::pmuldq,  &op::pand,    &op::por,     &op::pxor,    &op::pavgb,
        &op::pavgw,   &op::pcmpeqb, &op::pcmpeqw, &op::pcmpeqd, &op::pcmpeqq, &op::pminub,
        &op::pmaxub,  &op::pminsw,  &op::pmaxsw,  &op::pminsb,  &op::pmaxsb,  &op::pminuw,
        &op::pmaxuw,  &op::pminsd,  &op::pmaxsd,  &op::pminud,  &op::pmaxud,  &op::psadbw};
    for (const VecOp *c : list)
      if (c == &o)
        return true;
    return false;
  }
  // Unary forms and shifts by an immediate.
  void op1(const VecOp &o, int bytes, int d, int x, int imm = 0) {
    if (avx_) {
      a_.vex(o, wide(bytes), d, 0, x, imm);
    } else if (o.ext >= 0) {
      mov(16, d, x);
      a_.sse(o, d, 0, imm);
    } else {
      a_.sse(o, d, x, imm);
    }
  }
  void zero(int d) { op3(op::pxor, 16, d, d, d); }
  void ones(int d) { op3(op::pcmpeqd, W_, d, d, d); }
  // d = the mask constant pattern splatted.
  void konst(int d, uint64_t pattern) {
    size_t i = 0;
    while (i < pool.size() && pool[i] != pattern)
      i++;
    if (i == pool.size())
      pool.push_back(pattern);
    a_.vload(avx_, W_, d, Mem{rsp, -1, 1, (int32_t)(pool_base_ + 32 * i)}, rax);
  }
  // d = m ? x : y
  void select(int bytes, int d, int m, int x, int y) {
    // d may be none of m, x, y's registers that are still needed; the rules pass kRes*.
    op3(op::pand, bytes, kX7, m, x);
    op3(op::pandn, bytes, d, m, y);
    op3(op::por, bytes, d, d, kX7);
  }

  // Sign- or zero-extends elements of size `from` to `to` (d has `bytes`).
  void widen(bool sign, int from, int to, int d, int x, int bytes) {
    if (sse41_) {
      static const VecOp *const zx[4][4] = {
          {nullptr, &op::pmovzxbw, &op::pmovzxbd, &op::pmovzxbq},
          {nullptr, nullptr, &op::pmovzxwd, &op::pmovzxwq},
          {nullptr, nullptr, nullptr, &op::pmovzxdq},
      };
      static const VecOp *const sx[4][4] = {
          {nullptr, &op::pmovsxbw, &op::pmovsxbd, &op::pmovsxbq},
          {nullptr, nullptr, &op::pmovsxwd, &op::pmovsxwq},
          {nullptr, nullptr, nullptr, &op::pmovsxdq},
      };
      auto lg = [](int s) { return s == 1 ? 0 : s == 2 ? 1 : s == 4 ? 2 : 3; };
      op1(*(sign ? sx : zx)[lg(from)][lg(to)], bytes, d, x);
      return;
    }
    int cur = x;
    for (int size = from; size < to; size *= 2) {
      const VecOp &unpack = size == 1 ? op::punpcklbw : size == 2 ? op::punpcklwd : op::punpckldq;
      if (!sign) {
        zero(kX7);
        op3(unpack, 16, d, cur, kX7);
      } else if (size == 4) {
        mov(16, kX7, cur);
        op1(op::psrad_i, 16, kX7, kX7, 31);
        op3(unpack, 16, d, cur, kX7);
      } else {
        op3(unpack, 16, d, cur, cur);
        op1(size == 1 ? op::psraw_i : op::psrad_i, 16, d, d, 8 * size);
      }
      cur = d;
    }
  }
  // d = o (low half, high half) of x's elements, bytes the width of x: 256-bit packs work per
  // lane, so the high half of a ymm register goes through xmm7.
  void pack(const VecOp &o, int d, int x, int bytes) {
    if (bytes == 32) {
      a_.vextracti128(kX7, x, 1);
      a_.vex(o, false, d, x, kX7);
    } else {
      op3(o, 16, d, x, x);
    }
  }
  void shuffle_pairs(int d, int x, int bytes, int imm) { // dwords 0, 2 (0x88) or 1, 3 (0xdd)
    if (bytes == 32) {
      a_.vextracti128(kX7, x, 1);
      a_.vex(op::shufps, false, d, x, kX7, imm);
    } else {
      op3(op::shufps, 16, d, x, x, imm);
    }
  }
  // Truncating narrow from `from` bytes to half, x holding `bytes`.
  void narrow(int from, int d, int x, int bytes) {
    if (from == 2) {
      konst(kX7, 0x00ff00ff00ff00ffull);
      op3(op::pand, bytes, kT2, x, kX7);
      pack(op::packuswb, d, kT2, bytes);
    } else if (from == 4) {
      if (sse41_) {
        konst(kX7, 0x0000ffff0000ffffull);
        op3(op::pand, bytes, kT2, x, kX7);
        pack(op::packusdw, d, kT2, bytes);
      } else {
        op1(op::pslld_i, bytes, kT2, x, 16);
        op1(op::psrad_i, bytes, kT2, kT2, 16);
        pack(op::packssdw, d, kT2, bytes);
      }
    } else {
      shuffle_pairs(d, x, bytes, 0x88);
    }
  }
  // d = x > y as signed 64-bit integers.
  void gtq(int bytes, int d, int x, int y) {
    if (sse42_) {
      op3(op::pcmpgtq, bytes, d, x, y);
      return;
    }
    // High dwords compared signed; equal high dwords defer to the low dwords, unsigned.
    konst(kT2, 0x0000000080000000ull);
    op3(op::pxor, 16, kX7, x, kT2);
    op3(op::pxor, 16, kT2, y, kT2);
    op3(op::pcmpgtd, 16, kX7, kX7, kT2); // low dwords unsigned >
    op1(op::pshufd, 16, kT2, kX7, 0xa0); // ... moved up to the high dwords
    op3(op::pcmpeqd, 16, kX7, x, y);     // equal
    op3(op::pand, 16, kT2, kT2, kX7);
    op3(op::pcmpgtd, 16, kX7, x, y); // high dwords signed >
    op3(op::por, 16, kT2, kT2, kX7);
    op1(op::pshufd, 16, d, kT2, 0xf5);
  }
  // Keeps the low `bytes` of x (zeroes the rest of the W-byte register) in d.
  void keep_low(int d, int x, int bytes) {
    if (bytes == W_) {
      mov(bytes, d, x);
      return;
    }
    a_.vmov(avx_, false, d, x); // a VEX.128 move clears the upper half
    if (bytes < 16) {
      op1(op::pslldq_i, 16, d, d, 16 - bytes);
      op1(op::psrldq_i, 16, d, d, 16 - bytes);
    }
  }

  // ---- the rules: one per opcode ----
  void lower(int insn, const VektoInstruction &in);
  void lower_shift(const VektoInstruction &in, const std::string &name, int size, int d, int x);

  // Locations
  int fetch(int v, int scratch, int size);
  void put(int v, int reg, int size);

  void assign_homes();
  void prologue();
  void epilogue();
  void body();
  void hoist(int v);
  void scalar_loop(Label done);
  void vector_loop(int vmain, int U, Label past);
  void load_n();
  int64_t array_bytes() const; // of one element of every array
  std::vector<int> pick_stream_dests(int vmain) const;
  void stream_loop(int vmain, Label regular, Label single);
  void loops();
};

void Gen::assign_homes() {
  for (int v = 0; v < VEKTO_N_VARIABLES; v++)
    home_reg_[v] = home_stack_[v] = count_stack_[v] = array_reg_[v] = -1;
  int next_reg = kFirstHome, stack = 0, gp = 0;
  bool fp = flags_ & SSE_FLAG_FRAME_POINTER;
  auto used = [&](int v) { return var(v).size > 0 && var(v).used; };
  for (int v = 0; v < VEKTO_VAR_A1; v++) {
    if (!used(v))
      continue;
    while (gp < 10 && fp && kArrayRegs[gp] == rbp)
      gp++;
    if (gp == 10)
      throw Unsupported("more arrays than the target has registers for");
    array_reg_[v] = kArrayRegs[gp++];
  }
  // Accumulators first (they live through the whole run), then temporaries, parameters and
  // constants; what finds no register lives on the stack.
  const int order[][2] = {{VEKTO_VAR_A1, VEKTO_VAR_C1},
                          {VEKTO_VAR_T1, VEKTO_N_VARIABLES},
                          {VEKTO_VAR_P1, VEKTO_VAR_T1},
                          {VEKTO_VAR_C1, VEKTO_VAR_P1}};
  for (auto &range : order)
    for (int v = range[0]; v < range[1]; v++) {
      if (!used(v))
        continue;
      if (next_reg < kFirstHome + kHomes) {
        home_reg_[v] = next_reg++;
      } else {
        if (v < VEKTO_VAR_C1)
          throw Unsupported("too many accumulators");
        home_stack_[v] = stack;
        stack += 32;
      }
    }
  // Parameters that count shifts keep their count as a 64-bit value.
  for (int i = 0; i < p_->n_insns; i++) {
    const VektoInstruction &in = p_->insns[i];
    if (!(in.opcode->flags & VEKTO_OPCODE_FLAG_SCALAR))
      continue;
    int c = in.src_args[1];
    if (c >= VEKTO_VAR_P1 && c < VEKTO_VAR_T1 && count_stack_[c] < 0) {
      count_stack_[c] = stack;
      stack += 16;
    }
  }
  pool_base_ = stack;
  for (int v = 0; v < VEKTO_VAR_A1; v++)
    if (array_reg_[v] >= 0 && array_reg_[v] != r8 && array_reg_[v] != r9 && array_reg_[v] != r10 &&
        array_reg_[v] != r11)
      saved_.push_back(array_reg_[v]);
}

// The register that holds variable v's value for this iteration (loaded into scratch if it
// lives in memory).
int Gen::fetch(int v, int scratch, int size) {
  int bytes = V_ * size;
  if (is_array(v)) {
    a_.vload(avx_, bytes, scratch, Mem{array_reg_[v], rcx, size, lag_ * size}, rax);
    return scratch;
  }
  if (home_reg_[v] >= 0)
    return home_reg_[v];
  a_.vload(avx_, bytes < 4 ? 4 : bytes, scratch, Mem{rsp, -1, 1, home_stack_[v]}, rax);
  return scratch;
}

void Gen::put(int v, int reg, int size) {
  int bytes = V_ * size;
  bool stream = is_array(v) && streaming_ &&
                std::find(stream_dests_.begin(), stream_dests_.end(), v) != stream_dests_.end();
  Mem at{array_reg_[v], rcx, size, lag_ * size};
  if (stream && bytes >= 16) {
    a_.vstream(avx_, bytes, at, reg);
  } else if (stream) { // 4 or 8 bytes through rax
    a_.movd_to_gp(avx_, bytes == 8, rax, reg);
    a_.movnti(bytes == 8, at, rax);
  } else if (is_array(v)) {
    a_.vstore(avx_, bytes, at, reg, rax);
  } else if (home_reg_[v] >= 0) {
    mov(W_, home_reg_[v], reg);
  } else {
    a_.vstore(avx_, bytes < 4 ? 4 : bytes, Mem{rsp, -1, 1, home_stack_[v]}, reg, rax);
  }
}

void Gen::prologue() {
  bool fp = flags_ & SSE_FLAG_FRAME_POINTER;
  if (fp) {
    a_.push(rbp);
    a_.mov(true, rbp, rsp);
  }
  for (int r : saved_)
    a_.push(r);
  if (frame_ > 0)
    a_.alu_imm("sub", true, rsp, frame_);
  for (int v = 0; v < VEKTO_VAR_A1; v++)
    if (array_reg_[v] >= 0)
      a_.load(8, false, array_reg_[v], Mem{rdi, -1, 1, VEKTO_EXECUTOR_OFFSET_ARRAYS + 8 * v});
  auto broadcast_q = [&](int x) {
    if (avx_)
      a_.vex(op::vpbroadcastq, true, x, 0, x);
    else
      a_.sse(op::punpcklqdq, x, x);
  };
  auto home = [&](int v, int x) { // x holds v's splatted value
    if (home_reg_[v] >= 0)
      mov(W_, home_reg_[v], x);
    else
      a_.vstore(avx_, W_, Mem{rsp, -1, 1, home_stack_[v]}, x, rax);
  };
  for (size_t i = 0; i < pool.size(); i++) {
    a_.mov_imm(true, rax, (int64_t)pool[i]);
    a_.movd_from_gp(avx_, true, kT0, rax);
    broadcast_q(kT0);
    a_.vstore(avx_, W_, Mem{rsp, -1, 1, (int32_t)(pool_base_ + 32 * i)}, kT0, rax);
  }
  for (int v = VEKTO_VAR_C1; v < VEKTO_VAR_P1; v++) {
    if (home_reg_[v] < 0 && home_stack_[v] < 0)
      continue;
    int s = var(v).size;
    uint64_t x = var(v).value;
    if (s < 8)
      x &= (1ull << (8 * s)) - 1;
    uint64_t rep = s == 1   ? 0x0101010101010101ull
                   : s == 2 ? 0x0001000100010001ull
                   : s == 4 ? 0x0000000100000001ull
                            : 1;
    a_.mov_imm(true, rax, (int64_t)(x * rep));
    a_.movd_from_gp(avx_, true, kT0, rax);
    broadcast_q(kT0);
    home(v, kT0);
  }
  for (int v = VEKTO_VAR_P1; v < VEKTO_VAR_T1; v++) {
    if (home_reg_[v] < 0 && home_stack_[v] < 0 && count_stack_[v] < 0)
      continue;
    int s = var(v).size;
    Mem lo{rdi, -1, 1, VEKTO_EXECUTOR_OFFSET_PARAMS + 4 * v};
    if (s == 8) {
      if (var(v).param_type == VEKTO_PARAM_TYPE_INT64 ||
          var(v).param_type == VEKTO_PARAM_TYPE_DOUBLE) {
        int hi = VEKTO_VAR_T1 + (v - VEKTO_VAR_P1);
        a_.load(4, false, rax, Mem{rdi, -1, 1, VEKTO_EXECUTOR_OFFSET_PARAMS + 4 * hi});
        a_.shift_imm("shl", true, rax, 32);
        a_.load(4, false, rdx, lo);
        a_.alu("or", true, rax, rdx);
      } else {
        a_.load(4, true, rax, lo);
      }
      if (count_stack_[v] >= 0)
        a_.store(8, Mem{rsp, -1, 1, count_stack_[v]}, rax);
      a_.movd_from_gp(avx_, true, kT0, rax);
      broadcast_q(kT0);
    } else {
      a_.load(s, false, rax, lo);
      if (count_stack_[v] >= 0)
        a_.store(8, Mem{rsp, -1, 1, count_stack_[v]}, rax);
      if (s < 4) {
        a_.mov_imm(false, rdx, s == 1 ? 0x01010101 : 0x00010001);
        a_.imul(false, rax, rdx);
      }
      a_.movd_from_gp(avx_, false, kT0, rax);
      if (avx_)
        a_.vex(op::vpbroadcastd, true, kT0, 0, kT0);
      else
        a_.sse(op::pshufd, kT0, kT0, 0);
    }
    if (home_reg_[v] >= 0 || home_stack_[v] >= 0)
      home(v, kT0);
  }
  for (int v = VEKTO_VAR_A1; v < VEKTO_VAR_C1; v++)
    if (home_reg_[v] >= 0)
      zero(home_reg_[v]);
}

void Gen::epilogue() {
  for (int v = VEKTO_VAR_A1; v < VEKTO_VAR_C1; v++) {
    int h = home_reg_[v];
    if (h < 0)
      continue;
    // accw sums words; accl and accsadubl (whose qword sums fit in their low dwords) dwords
    bool words = var(v).size == 2;
    const VecOp &add = words ? op::paddw : op::paddd;
    if (avx_) {
      a_.vextracti128(kX7, h, 1);
      a_.vex(add, false, h, h, kX7);
    }
    op1(op::pshufd, 16, kT0, h, 0x4e);
    op3(add, 16, h, h, kT0);
    op1(op::pshufd, 16, kT0, h, 0xb1);
    op3(add, 16, h, h, kT0);
    if (words) {
      op1(op::psrld_i, 16, kT0, h, 16);
      op3(add, 16, h, h, kT0);
    }
    a_.movd_to_gp(avx_, false, rax, h);
    if (var(v).size == 2)
      a_.alu_imm("and", false, rax, 0xffff);
    a_.store(4, Mem{rdi, -1, 1, VEKTO_EXECUTOR_OFFSET_ACCUMULATORS + 4 * (v - VEKTO_VAR_A1)}, rax);
  }
  if (avx_)
    a_.vzeroupper();
  if (frame_ > 0)
    a_.alu_imm("add", true, rsp, frame_);
  for (size_t i = saved_.size(); i-- > 0;)
    a_.pop(saved_[i]);
  if (flags_ & SSE_FLAG_FRAME_POINTER)
    a_.pop(rbp);
  a_.ret();
}

void Gen::body() {
  for (int i = 0; i < p_->n_insns; i++)
    if (!hoisted_[i])
      lower(i, p_->insns[i]);
}

// Instructions with one value for every element that write a temporary nothing else writes,
// from sources that are constants, parameters or such temporaries, run once before the loops.
// Their registers then hold the value in every lane, which serves the tail as well.
void Gen::hoist(int v) {
  hoisted_.assign(p_->n_insns, false);
  std::vector<bool> ready(VEKTO_N_VARIABLES, false);
  for (int s = VEKTO_VAR_C1; s < VEKTO_VAR_T1; s++)
    ready[s] = true;
  for (int i = 0; i < p_->n_insns; i++) {
    const VektoInstruction &in = p_->insns[i];
    int d = in.dest_args[0];
    if (i >= (int)invariant_.size() || !invariant_[i] || d < VEKTO_VAR_T1 || in.dest_args[1] >= 0)
      continue;
    bool ok = true;
    for (int k = 0; k < 4; k++)
      if (in.src_args[k] >= 0 && in.opcode->src_size[k] && !ready[in.src_args[k]])
        ok = false;
    for (int j = 0; j < p_->n_insns && ok; j++)
      if (j != i && (p_->insns[j].dest_args[0] == d || p_->insns[j].dest_args[1] == d))
        ok = false;
    if (!ok)
      continue;
    V_ = v;
    lower(i, in);
    hoisted_[i] = true;
    ready[d] = true;
  }
}

// One element at a time while the index is below rdx; to `done` if it is not at first.
void Gen::scalar_loop(Label done) {
  Label top = a_.new_label();
  a_.alu("cmp", true, rcx, rdx);
  a_.jcc(kGe, done);
  a_.bind(top);
  V_ = 1;
  body();
  a_.alu_imm("add", true, rcx, 1);
  a_.alu("cmp", true, rcx, rdx);
  a_.jcc(kL, top);
}

// U steps of vmain elements while the index is at most n - U * vmain (rdx becomes that); to
// `past` if it is not at first.
void Gen::vector_loop(int vmain, int U, Label past) {
  Label top = a_.new_label();
  a_.alu_imm("sub", true, rdx, U * vmain);
  a_.alu("cmp", true, rcx, rdx);
  a_.jcc(kG, past);
  a_.align(32);
  a_.bind(top);
  V_ = vmain;
  for (int u = 0; u < U; u++) {
    lag_ = u * vmain;
    body();
  }
  lag_ = 0;
  a_.alu_imm("add", true, rcx, U * vmain);
  a_.alu("cmp", true, rcx, rdx);
  a_.jcc(kLe, top);
}

void Gen::load_n() {
  if (p_->constant_n > 0)
    a_.mov_imm(false, rdx, p_->constant_n);
  else
    a_.load(4, true, rdx, Mem{rdi, -1, 1, VEKTO_EXECUTOR_OFFSET_N});
}

int64_t Gen::array_bytes() const {
  int64_t sum = 0;
  for (int v = 0; v < VEKTO_VAR_A1; v++)
    if (var(v).used)
      sum += var(v).size;
  return sum;
}

// The destinations that stream: written, not read back, at least 4 bytes of each per step (a
// vector store, or one of a general register), widest first. None if no run reaches
// stream_bytes_.
std::vector<int> Gen::pick_stream_dests(int vmain) const {
  std::vector<int> out;
  if (stream_bytes_ <= 0 || vmain <= 1)
    return out;
  if (p_->constant_n > 0 && (!p_->is_2d || p_->constant_m > 0)) {
    int64_t elements = (int64_t)p_->constant_n * (p_->is_2d ? p_->constant_m : 1);
    if (elements * array_bytes() < stream_bytes_)
      return out;
  }
  for (int v = VEKTO_VAR_D1; v <= VEKTO_VAR_D4; v++) {
    if (!var(v).used || vmain * var(v).size < 4)
      continue;
    bool read = false;
    for (int i = 0; i < p_->n_insns; i++)
      for (int k = 0; k < 4; k++)
        read |= p_->insns[i].src_args[k] == v;
    if (!read)
      out.push_back(v);
  }
  std::stable_sort(out.begin(), out.end(), [&](int x, int y) { return var(x).size > var(y).size; });
  return out;
}

// A run large enough goes here: a scalar head up to where the streaming destinations are
// aligned to their stores, then a main loop (unrolled less: it waits on memory) with
// non-temporal stores, then the regular code's last step and tail (at `single`). Too small a
// run, or destinations that one head cannot align, take the regular loops.
void Gen::stream_loop(int vmain, Label regular, Label single) {
  const int U = kStreamUnroll, lead = stream_dests_[0], size = var(lead).size;
  int64_t per_element = array_bytes();
  int64_t elements = (stream_bytes_ + per_element - 1) / per_element;
  if (elements > INT32_MAX)
    elements = INT32_MAX;
  if (p_->is_2d) { // rows times n
    if (p_->constant_m > 0)
      a_.mov_imm(false, rax, p_->constant_m);
    else
      a_.load(4, true, rax, Mem{rdi, -1, 1, VEKTO_EXECUTOR_OFFSET_M});
    a_.imul(true, rax, rdx);
    a_.alu_imm("cmp", true, rax, (int32_t)elements);
  } else {
    a_.alu_imm("cmp", true, rdx, (int32_t)elements);
  }
  a_.jcc(kL, regular);
  int d = array_reg_[lead];
  if (size > 1) {
    a_.mov(false, rax, d);
    a_.alu_imm("and", false, rax, size - 1);
    a_.jcc(kNe, regular);
  }
  // head: (-address mod step) / size elements of the widest, at most n; every other streaming
  // destination must be aligned to its step there too (rdx is n again at `regular`)
  a_.alu("xor", false, rax, rax);
  a_.alu("sub", true, rax, d);
  a_.alu_imm("and", false, rax, vmain * size - 1);
  if (size > 1)
    a_.shift_imm("shr", false, rax, size == 2 ? 1 : size == 4 ? 2 : 3);
  for (size_t k = 1; k < stream_dests_.size(); k++) {
    int v = stream_dests_[k];
    a_.lea(rdx, Mem{array_reg_[v], rax, var(v).size, 0});
    a_.alu_imm("and", false, rdx, vmain * var(v).size - 1);
    a_.jcc(kNe, regular);
  }
  if (stream_dests_.size() > 1)
    load_n();
  Label keep = a_.new_label(), head_done = a_.new_label(), past = a_.new_label();
  a_.alu("cmp", true, rax, rdx);
  a_.jcc(kGe, keep);
  a_.mov(true, rdx, rax);
  a_.bind(keep);
  scalar_loop(head_done);
  a_.bind(head_done);
  load_n();
  streaming_ = true;
  vector_loop(vmain, U, past);
  streaming_ = false;
  a_.sfence();
  a_.bind(past);
  // the regular code's last step expects the index bound of its own main loop
  if (U != kUnroll)
    a_.alu_imm("sub", true, rdx, (kUnroll - U) * vmain);
  a_.jmp(single);
}

void Gen::loops() {
  int maxsize = 1;
  for (int v = 0; v < VEKTO_N_VARIABLES; v++)
    if (var(v).used && var(v).size > maxsize)
      maxsize = var(v).size;
  int vmain = W_ / maxsize;
  hoist(vmain);
  stream_dests_ = pick_stream_dests(vmain);

  load_n();
  Label done = a_.new_label();
  Label row = a_.new_label();
  if (p_->is_2d) {
    if (p_->constant_m > 0)
      a_.mov_imm(false, rsi, p_->constant_m);
    else
      a_.load(4, true, rsi, Mem{rdi, -1, 1, VEKTO_EXECUTOR_OFFSET_M});
    a_.alu("test", true, rsi, rsi);
    a_.jcc(kLe, done);
    a_.bind(row);
  }
  a_.alu("xor", false, rcx, rcx);
  Label tail = a_.new_label(), row_end = a_.new_label();
  if (vmain > 1) {
    // The vector loop does U steps of V elements while the index is at most n - UV (in
    // rdx), then one more step if V are left; one element at a time does the rest.
    Label single = a_.new_label(), regular = a_.new_label();
    const int U = kUnroll;
    if (!stream_dests_.empty()) {
      stream_loop(vmain, regular, single);
      a_.bind(regular);
      if (stream_dests_.size() > 1)
        load_n();
    }
    vector_loop(vmain, U, single);
    a_.bind(single);
    a_.alu_imm("add", true, rdx, (U - 1) * vmain);
    a_.alu("cmp", true, rcx, rdx);
    a_.jcc(kG, tail);
    body();
    a_.alu_imm("add", true, rcx, vmain);
    a_.bind(tail);
    a_.alu_imm("add", true, rdx, vmain);
  } else {
    a_.bind(tail);
  }
  scalar_loop(row_end);
  a_.bind(row_end);
  if (p_->is_2d) {
    for (int v = 0; v < VEKTO_VAR_A1; v++) {
      if (array_reg_[v] < 0)
        continue;
      a_.load(4, true, rax, Mem{rdi, -1, 1, VEKTO_EXECUTOR_OFFSET_PARAMS + 4 * v});
      a_.alu("add", true, array_reg_[v], rax);
    }
    a_.alu_imm("sub", true, rsi, 1);
    a_.jcc(kNe, row);
  }
  a_.bind(done);
}

void Gen::generate() {
  a_.text.reserve(4096);
  a_.code.reserve(1024);
  assign_homes();
  loops();
  frame_ = pool_base_ + 32 * (int)pool.size();
  epilogue();
  a_.finish();
  // The prologue goes in front; it has no jumps, so the loops' stay as they are.
  Assembler rest;
  std::swap(rest, a_);
  prologue();
  a_.code.insert(a_.code.end(), rest.code.begin(), rest.code.end());
  a_.text += rest.text;
}

// ---- rules ----

void Gen::lower_shift(const VektoInstruction &in, const std::string &name, int size, int d, int x) {
  int c = in.src_args[1];
  bool by_imm = var(c).vartype == VEKTO_VAR_TYPE_CONST;
  int imm = 0;
  if (by_imm) {
    uint64_t v = var(c).value;
    if (size < 8)
      v &= (1ull << (8 * size)) - 1;
    imm = v > 255 ? 255 : (int)v;
  } else if (count_stack_[c] < 0) {
    throw Unsupported("shift count must be a constant or a parameter");
  }
  int bytes = V_ * size;
  char kind = name[2] == 'l' ? 'l' : name[3] == 's' ? 's' : 'u'; // shl, shrs, shru
  // the count register, when it is not an immediate
  int cnt = kT2;
  if (!by_imm)
    a_.vload(avx_, 8, cnt, Mem{rsp, -1, 1, count_stack_[c]}, rax);
  auto shift = [&](const VecOp &by_reg, const VecOp &by_imm_op, int bytes2, int dd, int xx) {
    if (by_imm)
      op1(by_imm_op, bytes2, dd, xx, imm);
    else
      op3(by_reg, bytes2, dd, xx, cnt);
  };
  if (size == 1) {
    // Bytes go through words: unpack, shift, pack (each step per 128-bit lane, so the lanes
    // come back in order).
    int b2 = bytes < 16 ? 16 : bytes;
    if (kind == 'u') {
      zero(kX7);
      op3(op::punpcklbw, b2, kT0, x, kX7);
      op3(op::punpckhbw, b2, kT1, x, kX7);
    } else {
      op3(op::punpcklbw, b2, kT0, x, x);
      op3(op::punpckhbw, b2, kT1, x, x);
      if (kind == 's') {
        op1(op::psraw_i, b2, kT0, kT0, 8);
        op1(op::psraw_i, b2, kT1, kT1, 8);
      }
    }
    const VecOp &r = kind == 'l' ? op::psllw : kind == 's' ? op::psraw : op::psrlw;
    const VecOp &i = kind == 'l' ? op::psllw_i : kind == 's' ? op::psraw_i : op::psrlw_i;
    shift(r, i, b2, kT0, kT0);
    shift(r, i, b2, kT1, kT1);
    if (kind == 'l') {
      konst(kX7, 0x00ff00ff00ff00ffull);
      op3(op::pand, b2, kT0, kT0, kX7);
      op3(op::pand, b2, kT1, kT1, kX7);
    }
    op3(kind == 's' ? op::packsswb : op::packuswb, b2, d, kT0, kT1);
    return;
  }
  if (size == 8 && kind == 's') {
    // No arithmetic 64-bit shift: flip by the sign, shift logically, flip back.
    op1(op::psrad_i, bytes, kT0, x, 31);
    op1(op::pshufd, bytes, kT0, kT0, 0xf5);
    op3(op::pxor, bytes, kT1, x, kT0);
    shift(op::psrlq, op::psrlq_i, bytes, kT1, kT1);
    op3(op::pxor, bytes, d, kT1, kT0);
    return;
  }
  static const VecOp *const table[3][3][2] = {
      {{&op::psllw, &op::psllw_i}, {&op::psraw, &op::psraw_i}, {&op::psrlw, &op::psrlw_i}},
      {{&op::pslld, &op::pslld_i}, {&op::psrad, &op::psrad_i}, {&op::psrld, &op::psrld_i}},
      {{&op::psllq, &op::psllq_i}, {nullptr, nullptr}, {&op::psrlq, &op::psrlq_i}},
  };
  int row = size == 2 ? 0 : size == 4 ? 1 : 2;
  int col = kind == 'l' ? 0 : kind == 's' ? 1 : 2;
  shift(*table[row][col][0], *table[row][col][1], bytes, d, x);
}

// Opcodes whose rule is a single instruction on every path.
static bool one_instruction(const std::string &name) {
  static const char *const names[] = {
      "addb",    "addw",   "addl",   "addq",   "subb",   "subw",   "subl",   "subq",    "andb",
      "andw",    "andl",   "andq",   "orb",    "orw",    "orl",    "orq",    "xorb",    "xorw",
      "xorl",    "xorq",   "andnb",  "andnw",  "andnl",  "andnq",  "shlw",   "shll",    "shlq",
      "shruw",   "shrul",  "shruq",  "shrsw",  "shrsl",  "addssb", "addssw", "addusb",  "addusw",
      "subssb",  "subssw", "subusb", "subusw", "mullw",  "mulhsw", "mulhuw", "avgub",   "avguw",
      "minub",   "maxub",  "minsw",  "maxsw",  "cmpeqb", "cmpeqw", "cmpeql", "cmpgtsb", "cmpgtsw",
      "cmpgtsl", "addf",   "subf",   "mulf",   "divf",   "addd",   "subd",   "muld",    "divd",
      "minf",    "maxf",   "mind",   "maxd",   "cmpeqf", "cmpltf", "cmplef", "cmpeqd",  "cmpltd",
      "cmpled"};
  for (const char *n : names)
    if (name == n)
      return true;
  return false;
}

void Gen::lower(int, const VektoInstruction &in) {
  const VektoOpcode *o = in.opcode;
#ifdef VEKTO_DELIBERATE_MISCOMPILE
  // Only in a test copy of the library: one opcode is compiled as another, so that the self-test
  // can be seen to catch a wrong compile.
  if (std::strcmp(o->name, VEKTO_DELIBERATE_MISCOMPILE) == 0)
    o = find_opcode(VEKTO_DELIBERATE_MISCOMPILE_AS);
#endif
  const std::string name = o->name;
  int ds = o->dest_size[0], ss = o->src_size[0];
  int bd = V_ * ds, bs = V_ * ss;
  bool two_src = o->src_size[1] > 0;
  int d = kRes0;

  // Accumulators add into their home.
  if (o->flags & VEKTO_OPCODE_FLAG_ACCUMULATOR) {
    int acc = home_reg_[in.dest_args[0]];
    int x = fetch(in.src_args[0], kSrc0, ss);
    keep_low(kT0, x, bs);
    if (name == "accsadubl") {
      int y = fetch(in.src_args[1], kSrc1, o->src_size[1]);
      keep_low(kT1, y, bs);
      op3(op::psadbw, W_, kT0, kT0, kT1);
      op3(op::paddd, W_, acc, acc, kT0);
    } else {
      op3(name == "accw" ? op::paddw : op::paddd, W_, acc, acc, kT0);
    }
    return;
  }

  int a = fetch(in.src_args[0], kSrc0, ss);
  int b = -1;
  if (two_src && !(o->flags & VEKTO_OPCODE_FLAG_SCALAR))
    b = fetch(in.src_args[1], kSrc1, o->src_size[1]);
  // A temporary's result goes straight to its register, unless a source is there and the rule
  // reads its sources after writing d (rules of one instruction do not).
  int dv = in.dest_args[0];
  if (dv >= VEKTO_VAR_T1 && home_reg_[dv] >= 0 &&
      ((home_reg_[dv] != a && home_reg_[dv] != b) || one_instruction(name)))
    d = home_reg_[dv];

  auto family = [&](const char *stem) { // "add" matches addb, addw, addl, addq
    size_t n = std::strlen(stem);
    return name.size() == n + 1 && name.compare(0, n, stem) == 0 &&
           std::strchr("bwlq", name[n]) != nullptr;
  };
  auto by_size = [&](const VecOp *b1, const VecOp *w2, const VecOp *l4, const VecOp *q8) {
    const VecOp *r = ds == 1 ? b1 : ds == 2 ? w2 : ds == 4 ? l4 : q8;
    if (!r)
      throw Unsupported("no rule for opcode " + name);
    return r;
  };
  auto bias = [&](int size) -> uint64_t {
    return size == 1   ? 0x8080808080808080ull
           : size == 2 ? 0x8000800080008000ull
                       : 0x8000000080000000ull;
  };
  // unsigned x > y, as signed compares of biased values
  auto gtu = [&](int size, int dd, int x, int y) {
    konst(kT2, bias(size));
    op3(op::pxor, bd, kX7, x, kT2);
    op3(op::pxor, bd, kT2, kT2, y);
    op3(*by_size(&op::pcmpgtb, &op::pcmpgtw, &op::pcmpgtd, nullptr), bd, dd, kX7, kT2);
  };
  auto result = [&]() { put(in.dest_args[0], d, ds); };

  // ---- copies and splats ----
  if (family("copy")) {
    put(in.dest_args[0], a, ds);
    return;
  }
  if (name.compare(0, 5, "splat") == 0) {
    widen(false, ss, ds, kT0, a, bd);
    const VecOp &sh = ds == 2 ? op::psllw_i : ds == 4 ? op::pslld_i : op::psllq_i;
    if (name == "splatbl") {
      op1(sh, bd, kT1, kT0, 8);
      op3(op::por, bd, kT0, kT0, kT1);
      op1(sh, bd, kT1, kT0, 16);
    } else {
      op1(sh, bd, kT1, kT0, 8 * ss);
    }
    op3(op::por, bd, d, kT0, kT1);
    return result();
  }
  // ---- wrapping arithmetic and logic ----
  if (family("add"))
    return op3(*by_size(&op::paddb, &op::paddw, &op::paddd, &op::paddq), bd, d, a, b), result();
  if (family("sub"))
    return op3(*by_size(&op::psubb, &op::psubw, &op::psubd, &op::psubq), bd, d, a, b), result();
  if (family("and"))
    return op3(op::pand, bd, d, a, b), result();
  if (family("or"))
    return op3(op::por, bd, d, a, b), result();
  if (family("xor"))
    return op3(op::pxor, bd, d, a, b), result();
  if (family("andn")) // a & ~b
    return op3(op::pandn, bd, d, b, a), result();
  if (family("shl") || family("shrs") || family("shru"))
    return lower_shift(in, name, ds, d, a), result();

  // ---- saturating ----
  if (name == "addssb" || name == "addssw")
    return op3(ds == 1 ? op::paddsb : op::paddsw, bd, d, a, b), result();
  if (name == "addusb" || name == "addusw")
    return op3(ds == 1 ? op::paddusb : op::paddusw, bd, d, a, b), result();
  if (name == "subssb" || name == "subssw")
    return op3(ds == 1 ? op::psubsb : op::psubsw, bd, d, a, b), result();
  if (name == "subusb" || name == "subusw")
    return op3(ds == 1 ? op::psubusb : op::psubusw, bd, d, a, b), result();
  if (name == "addssl" || name == "subssl") {
    bool add = name[0] == 'a';
    op3(add ? op::paddd : op::psubd, bd, kT0, a, b); // r
    // overflow: add: (a ^ r) & (b ^ r); sub: (a ^ b) & (a ^ r); sign bit set
    op3(op::pxor, bd, kT1, a, kT0);
    op3(op::pxor, bd, kT2, add ? b : a, add ? kT0 : b);
    op3(op::pand, bd, kT1, kT1, kT2);
    op1(op::psrad_i, bd, kT1, kT1, 31);
    // the bound a's sign points to: a < 0 ? INT_MIN : INT_MAX
    op1(op::psrad_i, bd, kT2, a, 31);
    konst(kRes1, 0x7fffffff7fffffffull);
    op3(op::pxor, bd, kT2, kT2, kRes1);
    select(bd, d, kT1, kT2, kT0);
    return result();
  }
  if (name == "addusl") {
    op3(op::paddd, bd, kT0, a, b);
    gtu(4, kT1, a, kT0); // carried out: a > r
    op3(op::por, bd, d, kT0, kT1);
    return result();
  }
  if (name == "subusl") {
    op3(op::psubd, bd, kT0, a, b);
    gtu(4, kT1, b, a); // borrowed: b > a
    op3(op::pandn, bd, d, kT1, kT0);
    return result();
  }

  // ---- multiplies ----
  if (name == "mullb" || name == "mulhsb" || name == "mulhub") {
    int b2 = bd < 16 ? 16 : bd;
    bool low = name == "mullb", sgn = name == "mulhsb";
    // both sources' bytes as words (low product bytes need no extension), half by half
    auto as_words = [&](const VecOp &unpack, int da, int db) {
      if (low || sgn) {
        op3(unpack, b2, da, a, a);
        op3(unpack, b2, db, b, b);
        if (sgn) {
          op1(op::psraw_i, b2, da, da, 8);
          op1(op::psraw_i, b2, db, db, 8);
        }
      } else {
        zero(kX7);
        op3(unpack, b2, da, a, kX7);
        op3(unpack, b2, db, b, kX7);
      }
    };
    as_words(op::punpcklbw, kT0, kT1);
    op3(op::pmullw, b2, kT0, kT0, kT1);
    as_words(op::punpckhbw, kT1, kT2);
    op3(op::pmullw, b2, kT1, kT1, kT2);
    if (low) {
      konst(kX7, 0x00ff00ff00ff00ffull);
      op3(op::pand, b2, kT0, kT0, kX7);
      op3(op::pand, b2, kT1, kT1, kX7);
      op3(op::packuswb, b2, d, kT0, kT1);
    } else {
      const VecOp &sh = sgn ? op::psraw_i : op::psrlw_i;
      op1(sh, b2, kT0, kT0, 8);
      op1(sh, b2, kT1, kT1, 8);
      op3(sgn ? op::packsswb : op::packuswb, b2, d, kT0, kT1);
    }
    return result();
  }
  if (name == "mullw")
    return op3(op::pmullw, bd, d, a, b), result();
  if (name == "mulhsw")
    return op3(op::pmulhw, bd, d, a, b), result();
  if (name == "mulhuw")
    return op3(op::pmulhuw, bd, d, a, b), result();
  if (name == "mulll" && sse41_)
    return op3(op::pmulld, bd, d, a, b), result();
  if (name == "mulll" || name == "mulhul" || name == "mulhsl") {
    // even elements, then odd elements, as 64-bit products
    op3(op::pmuludq, bd, kT0, a, b);
    op1(op::psrlq_i, bd, kT1, a, 32);
    op1(op::psrlq_i, bd, kT2, b, 32);
    op3(op::pmuludq, bd, kT1, kT1, kT2);
    int pick = name == "mulll" ? 0x08 : 0x0d; // low or high dwords
    op1(op::pshufd, bd, kT0, kT0, pick);
    op1(op::pshufd, bd, kT1, kT1, pick);
    op3(op::punpckldq, bd, d, kT0, kT1);
    if (name == "mulhsl") {
      // signed high half = unsigned high half - (a < 0 ? b : 0) - (b < 0 ? a : 0)
      op1(op::psrad_i, bd, kT0, a, 31);
      op3(op::pand, bd, kT0, kT0, b);
      op1(op::psrad_i, bd, kT1, b, 31);
      op3(op::pand, bd, kT1, kT1, a);
      op3(op::paddd, bd, kT0, kT0, kT1);
      op3(op::psubd, bd, d, d, kT0);
    }
    return result();
  }
  if (name == "mulsbw" || name == "mulubw") {
    widen(name[3] == 's', 1, 2, kT0, a, bd);
    widen(name[3] == 's', 1, 2, kT1, b, bd);
    return op3(op::pmullw, bd, d, kT0, kT1), result();
  }
  if (name == "mulswl" || name == "muluwl") {
    bool sgn = name[3] == 's';
    if (sse41_) {
      widen(sgn, 2, 4, kT0, a, bd);
      widen(sgn, 2, 4, kT1, b, bd);
      return op3(op::pmulld, bd, d, kT0, kT1), result();
    }
    op3(op::pmullw, 16, kT0, a, b);
    op3(sgn ? op::pmulhw : op::pmulhuw, 16, kT1, a, b);
    return op3(op::punpcklwd, 16, d, kT0, kT1), result();
  }
  if (name == "mulslq" || name == "mululq") {
    bool sgn = name[3] == 's';
    if (!sgn || sse41_) {
      widen(false, 4, 8, kT0, a, bd);
      widen(false, 4, 8, kT1, b, bd);
      return op3(sgn ? op::pmuldq : op::pmuludq, bd, d, kT0, kT1), result();
    }
    // 64 x 64 low product of the sign-extended values
    widen(true, 4, 8, kT0, a, bd);
    widen(true, 4, 8, kT1, b, bd);
    op1(op::psrlq_i, bd, kT2, kT0, 32);
    op3(op::pmuludq, bd, kT2, kT2, kT1);
    op1(op::psrlq_i, bd, kRes1, kT1, 32);
    op3(op::pmuludq, bd, kRes1, kRes1, kT0);
    op3(op::paddq, bd, kT2, kT2, kRes1);
    op1(op::psllq_i, bd, kT2, kT2, 32);
    op3(op::pmuludq, bd, d, kT0, kT1);
    return op3(op::paddq, bd, d, d, kT2), result();
  }

  // ---- min, max, average ----
  if (name.compare(0, 3, "min") == 0 || name.compare(0, 3, "max") == 0) {
    if (o->flags & VEKTO_OPCODE_FLAG_FLOAT_SRC) {
      bool mn = name[1] == 'i';
      const VecOp &f = ds == 4 ? (mn ? op::minps : op::maxps) : (mn ? op::minpd : op::maxpd);
      return op3(f, bd, d, a, b), result();
    }
    bool mn = name[1] == 'i', sgn = name[3] == 's';
    const VecOp *native = nullptr;
    if (ds == 1)
      native = sgn ? (sse41_ ? (mn ? &op::pminsb : &op::pmaxsb) : nullptr)
                   : (mn ? &op::pminub : &op::pmaxub);
    else if (ds == 2)
      native = sgn ? (mn ? &op::pminsw : &op::pmaxsw)
                   : (sse41_ ? (mn ? &op::pminuw : &op::pmaxuw) : nullptr);
    else if (sse41_)
      native = sgn ? (mn ? &op::pminsd : &op::pmaxsd) : (mn ? &op::pminud : &op::pmaxud);
    if (native)
      return op3(*native, bd, d, a, b), result();
    if (ds == 2) { // unsigned words: a - (a -sat b) is min, (a -sat b) + b is max
      op3(op::psubusw, bd, kT0, a, b);
      if (mn)
        op3(op::psubw, bd, d, a, kT0);
      else
        op3(op::paddw, bd, d, kT0, b);
      return result();
    }
    if (sgn)
      op3(ds == 1 ? op::pcmpgtb : op::pcmpgtd, bd, kT0, a, b);
    else
      gtu(ds, kT0, a, b);
    // kT0: a > b
    if (mn)
      select(bd, d, kT0, b, a);
    else
      select(bd, d, kT0, a, b);
    return result();
  }
  if (name == "avgub" || name == "avguw")
    return op3(ds == 1 ? op::pavgb : op::pavgw, bd, d, a, b), result();
  if (name == "avgsb" || name == "avgsw") {
    konst(kT2, bias(ds));
    op3(op::pxor, bd, kT0, a, kT2);
    op3(op::pxor, bd, kT1, b, kT2);
    op3(ds == 1 ? op::pavgb : op::pavgw, bd, kT0, kT0, kT1);
    return op3(op::pxor, bd, d, kT0, kT2), result();
  }
  if (name == "avgul" || name == "avgsl") {
    int x = a, y = b;
    if (name == "avgsl") {
      konst(kT2, bias(4));
      op3(op::pxor, bd, kRes1, a, kT2);
      op3(op::pxor, bd, kT2, b, kT2);
      x = kRes1, y = kT2;
    }
    // (a | b) - ((a ^ b) >> 1) is (a + b + 1) >> 1 without a carry out
    op3(op::por, bd, kT0, x, y);
    op3(op::pxor, bd, kT1, x, y);
    op1(op::psrld_i, bd, kT1, kT1, 1);
    op3(op::psubd, bd, d, kT0, kT1);
    if (name == "avgsl") {
      konst(kT2, bias(4));
      op3(op::pxor, bd, d, d, kT2);
    }
    return result();
  }
  if (name == "absb" || name == "absw" || name == "absl") {
    if (ssse3_)
      return op1(*by_size(&op::pabsb, &op::pabsw, &op::pabsd, nullptr), bd, d, a), result();
    if (ds == 1) {
      zero(kT0);
      op3(op::pcmpgtb, bd, kT0, kT0, a);
    } else {
      op1(ds == 2 ? op::psraw_i : op::psrad_i, bd, kT0, a, 8 * ds - 1);
    }
    op3(op::pxor, bd, kT1, a, kT0);
    return op3(*by_size(&op::psubb, &op::psubw, &op::psubd, nullptr), bd, d, kT1, kT0), result();
  }
  if (name == "signb" || name == "signw" || name == "signl") {
    const VecOp &gt = *by_size(&op::pcmpgtb, &op::pcmpgtw, &op::pcmpgtd, nullptr);
    zero(kT2);
    op3(gt, bd, kT0, a, kT2); // a > 0: -1
    op3(gt, bd, kT1, kT2, a); // a < 0: -1
    return op3(*by_size(&op::psubb, &op::psubw, &op::psubd, nullptr), bd, d, kT1, kT0), result();
  }

  // ---- compares ----
  if (name == "cmpeqq" && !sse41_) {
    op3(op::pcmpeqd, bd, kT0, a, b);
    op1(op::pshufd, bd, kT1, kT0, 0xb1);
    return op3(op::pand, bd, d, kT0, kT1), result();
  }
  if (family("cmpeq"))
    return op3(*by_size(&op::pcmpeqb, &op::pcmpeqw, &op::pcmpeqd, &op::pcmpeqq), bd, d, a, b),
           result();
  if (name == "cmpgtsq")
    return gtq(bd, d, a, b), result();
  if (name == "cmpgtsb" || name == "cmpgtsw" || name == "cmpgtsl")
    return op3(*by_size(&op::pcmpgtb, &op::pcmpgtw, &op::pcmpgtd, nullptr), bd, d, a, b), result();

  // ---- converts ----
  if (name == "convsbw" || name == "convubw" || name == "convswl" || name == "convuwl" ||
      name == "convslq" || name == "convulq")
    return widen(name[4] == 's', ss, ds, d, a, bd), result();
  if (name == "convwb" || name == "convlw" || name == "convql")
    return narrow(ss, d, a, bs), result();
  if (name == "convssswb")
    return pack(op::packsswb, d, a, bs), result();
  if (name == "convsuswb")
    return pack(op::packuswb, d, a, bs), result();
  if (name == "convuuswb") {
    konst(kT1, 0x00ff00ff00ff00ffull);
    op3(op::psubusw, bs, kT0, a, kT1);
    op3(op::psubw, bs, kT0, a, kT0); // min (a, 255)
    return pack(op::packuswb, d, kT0, bs), result();
  }
  if (name == "convssslw")
    return pack(op::packssdw, d, a, bs), result();
  if (name == "convsuslw" && sse41_)
    return pack(op::packusdw, d, a, bs), result();
  if (name == "convsuslw" || name == "convuuslw") {
    if (name == "convsuslw") { // below 0 is 0
      op1(op::psrad_i, bs, kT0, a, 31);
      op3(op::pandn, bs, kT0, kT0, a);
      konst(kT1, 0x0000ffff0000ffffull);
      op3(op::pcmpgtd, bs, kT1, kT0, kT1);
    } else {
      konst(kT2, bias(4));
      op3(op::pxor, bs, kT0, a, kT2);
      konst(kT1, 0x8000ffff8000ffffull);
      op3(op::pcmpgtd, bs, kT1, kT0, kT1);
      mov(bs, kT0, a);
    }
    op3(op::por, bs, kT0, kT0, kT1); // above 65535 is all ones
    return narrow(4, d, kT0, bs), result();
  }
  if (name == "convsssql") {
    konst(kT0, 0x000000007fffffffull);
    gtq(bs, kT1, a, kT0);
    select(bs, kRes1, kT1, kT0, a);
    konst(kT0, 0xffffffff80000000ull);
    gtq(bs, kT1, kT0, kRes1);
    select(bs, kT0, kT1, kT0, kRes1);
    return narrow(8, d, kT0, bs), result();
  }
  if (name == "convuusql") {
    zero(kT0);
    op3(op::pcmpeqd, bs, kT0, a, kT0);
    op1(op::pshufd, bs, kT0, kT0, 0xf5); // high dword zero
    ones(kT1);
    op3(op::pandn, bs, kT0, kT0, kT1);
    op3(op::por, bs, kT0, kT0, a);
    return narrow(8, d, kT0, bs), result();
  }

  // ---- splits and merges ----
  if (name == "splitwb" || name == "splitlw" || name == "splitql") {
    int d2 = kRes1;
    narrow(ss, d, a, bs);
    put(in.dest_args[0], d, ds);
    if (ss == 8) {
      shuffle_pairs(d2, a, bs, 0xdd);
    } else {
      op1(ss == 2 ? op::psrlw_i : op::psrld_i, bs, kT0, a, 8 * ds);
      narrow(ss, d2, kT0, bs);
    }
    put(in.dest_args[1], d2, ds);
    return;
  }
  if (name == "mergebw" || name == "mergewl" || name == "mergelq") {
    widen(false, ss, ds, kT0, a, bd);
    widen(false, ss, ds, kT1, b, bd);
    op1(ds == 2 ? op::psllw_i : ds == 4 ? op::pslld_i : op::psllq_i, bd, kT1, kT1, 8 * ss);
    return op3(op::por, bd, d, kT0, kT1), result();
  }

  // ---- byte swaps ----
  if (name == "swapw" || name == "swapl" || name == "swapq" || name == "swapwl" ||
      name == "swaplq") {
    int x = a;
    if (name == "swaplq" || name == "swapq") {
      op1(op::pshufd, bd, kT0, x, 0xb1);
      x = kT0;
    }
    if (name == "swapwl" || name == "swapl" || name == "swapq") {
      op1(op::pshuflw, bd, kT0, x, 0xb1);
      op1(op::pshufhw, bd, kT0, kT0, 0xb1);
      x = kT0;
    }
    if (name == "swapw" || name == "swapl" || name == "swapq") {
      op1(op::psllw_i, bd, kT1, x, 8);
      op1(op::psrlw_i, bd, kT2, x, 8);
      op3(op::por, bd, d, kT1, kT2);
      x = d;
    }
    mov(bd, d, x);
    return result();
  }

  // ---- floats ----
  if (o->flags & (VEKTO_OPCODE_FLAG_FLOAT_SRC | VEKTO_OPCODE_FLAG_FLOAT_DEST)) {
    bool f = name.back() == 'f';
    static const std::map<std::string, std::pair<const VecOp *, const VecOp *>> arith = {
        {"add", {&op::addps, &op::addpd}},
        {"sub", {&op::subps, &op::subpd}},
        {"mul", {&op::mulps, &op::mulpd}},
        {"div", {&op::divps, &op::divpd}},
    };
    std::string stem = name.substr(0, name.size() - 1);
    auto it = arith.find(stem);
    if (it != arith.end() && (name.back() == 'f' || name.back() == 'd'))
      return op3(f ? *it->second.first : *it->second.second, bd, d, a, b), result();
    if (name == "sqrtf" || name == "sqrtd")
      return op1(f ? op::sqrtps : op::sqrtpd, bd, d, a), result();
    if (stem == "cmpeq" || stem == "cmplt" || stem == "cmple") {
      int pred = stem == "cmpeq" ? 0 : stem == "cmplt" ? 1 : 2;
      return op3(f ? op::cmpps : op::cmppd, bd, d, a, b, pred), result();
    }
    if (name == "convfl")
      return op1(op::cvttps2dq, bd, d, a), result();
    if (name == "convlf")
      return op1(op::cvtdq2ps, bd, d, a), result();
    if (name == "convdl")
      return op1(op::cvttpd2dq, bs, d, a), result();
    if (name == "convld")
      return op1(op::cvtdq2pd, bd, d, a), result();
    if (name == "convfd")
      return op1(op::cvtps2pd, bd, d, a), result();
    if (name == "convdf")
      return op1(op::cvtpd2ps, bs, d, a), result();
  }
  throw Unsupported("no rule for opcode " + name);
}

} // namespace

bool generate(const VektoProgram *p, const std::vector<bool> &invariant, unsigned flags,
              Assembler &a, std::string *err, int64_t stream_bytes) {
  if (!(flags & SSE_FLAG_SSE2)) {
    *err = "the target needs SSE2";
    return false;
  }
  try {
    Gen g(p, invariant, flags, a, stream_bytes);
    g.generate();
  } catch (const Unsupported &e) {
    *err = e.what();
    return false;
  }
  return true;
}

int64_t stream_threshold() {
  int64_t l2 = cpu_info().l2;
  return l2 > 0 ? 4 * l2 : 4 << 20;
}

} // namespace vekto::x86
