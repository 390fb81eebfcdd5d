/* SPDX-License-Identifier: LGPL-2.1-or-later */
// x86-64 instruction encoder for the native target. Every instruction is written twice, as
// machine code bytes and as one line of GNU assembler text in Intel syntax (the target's
// preamble says ".intel_syntax noprefix"), so that the text assembles into exactly the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vekto::x86 {

// Builds x86-64 machine code by appending each instruction to a byte buffer and to an assembler
// text that must stay in step with it. Registers are passed as plain numbers, and those of this
// enum equal the hardware encoding: rsp is 4, and r8 to r15 need a fourth bit carried in a REX or
// VEX prefix. Vector arithmetic is table-driven: a row of the op table becomes a constant that is
// passed to sse() or vex(). Control flow uses labels: new_label(), then bind() and the jumps in
// either order, then finish(), after which the bytes can be used.
enum Gp : uint8_t { rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8, r9, r10, r11, r12, r13, r14, r15 };

// [base + index * scale + disp]; size is the access width in bytes, for the text's "ptr" word.
struct Mem {
  // A Gp number. Mem{} leaves it at zero, which is rax, so an address has to name its base
  // explicitly.
  int base;
  // A Gp number, or -1 for none, since 0 already means rax. The SIB byte cannot encode rsp as an
  // index, although r12 works.
  int index = -1;
  // The factor itself and not its logarithm; x86 can encode 1, 2, 4 and 8. {r8, rcx, 4, 8} means
  // [r8 + rcx*4 + 8].
  int scale = 1;
  // Signed. Values from -128 to 127 fit the one-byte displacement, others take four bytes.
  int32_t disp = 0;
  // May stay 0 for the calls that take their own size argument, as the tests do with loads and
  // stores.
  int size = 0;
};

// Flags of a vector instruction form.
enum : uint16_t {
  // In the legacy form such an instruction overwrites its first source. Immediate shifts lack this
  // flag although VEX also uses vvvv for them, there to hold the destination.
  kNds = 1 << 0,     // VEX form takes its first source in vvvv (three operands)
  kImm = 1 << 1,     // an 8-bit immediate follows
  // Can be all that separates two instructions: vpsllvd and vpsllvq share prefix, map and opcode
  // 0x47, and differ in this bit.
  kW1 = 1 << 2,      // VEX.W = 1 (REX.W in the legacy form)
  // Such an op must go to vex() and not to sse(). For the other ops the VEX mnemonic is the table
  // name with a "v" put in front.
  kVexOnly = 1 << 3, // no legacy form; the name already carries its "v"
  // Matters for the register name in the text: VEX has one length bit for the whole instruction,
  // so the bytes do not show the narrower operand. A wide psllw reads ymm0, ymm1, xmm2.
  kSrcHalf = 1 << 4, // the r/m operand is an xmm register even in a 256-bit form
  // Narrowing conversions: a wide cvtpd2ps turns four doubles in a ymm register into four floats,
  // which fit an xmm register.
  kDstHalf = 1 << 5, // the reg operand is an xmm register even in a 256-bit form
};

// One row serves both encodings, because VEX packs the same prefix, map and W choices into its own
// fields. Code may identify an op by the address of its constant, as the tests do.
struct VecOp {
  // The table identifier as a string. The "_i" of the immediate shifts keeps their C++ names apart
  // from the shifts by register; it is not part of the mnemonic, so the text must not contain it.
  const char *name;
  // Part of the opcode and not an option: 0x5a is cvtps2pd with 0 and cvtpd2ps with 0x66. VEX
  // stores it as a two-bit number: 0, 0x66, 0xf3, 0xf2 become 0, 1, 2, 3.
  uint8_t pfx; // 0, 0x66, 0xf2 or 0xf3
  // The numbers are those of the VEX map field; the legacy form spells them out as escape bytes
  // before the opcode.
  uint8_t map; // 1 = 0f, 2 = 0f38, 3 = 0f3a
  uint8_t code;
  // With an extension, ModRM.reg is taken, so the shifted register moves to the r/m field.
  // psrlw_i, psraw_i and psllw_i share opcode 0x71 and differ by 2, 4 and 6 here. 0 would be a
  // valid extension, hence -1 for none.
  int8_t ext; // opcode extension in ModRM.reg (shifts by an immediate), else -1
  uint16_t flags;
};

// name, prefix, map, opcode, extension, flags
#define VEKTO_X86_VEC_OPS(X)                                                                       \
  X(paddb, 0x66, 1, 0xfc, -1, kNds)                                                                \
  X(paddw, 0x66, 1, 0xfd, -1, kNds)                                                                \
  X(paddd, 0x66, 1, 0xfe, -1, kNds)                                                                \
  X(paddq, 0x66, 1, 0xd4, -1, kNds)                                                                \
  X(psubb, 0x66, 1, 0xf8, -1, kNds)                                                                \
  X(psubw, 0x66, 1, 0xf9, -1, kNds)                                                                \
  X(psubd, 0x66, 1, 0xfa, -1, kNds)                                                                \
  X(psubq, 0x66, 1, 0xfb, -1, kNds)                                                                \
  X(paddsb, 0x66, 1, 0xec, -1, kNds)                                                               \
  X(paddsw, 0x66, 1, 0xed, -1, kNds)                                                               \
  X(paddusb, 0x66, 1, 0xdc, -1, kNds)                                                              \
  X(paddusw, 0x66, 1, 0xdd, -1, kNds)                                                              \
  X(psubsb, 0x66, 1, 0xe8, -1, kNds)                                                               \
  X(psubsw, 0x66, 1, 0xe9, -1, kNds)                                                               \
  X(psubusb, 0x66, 1, 0xd8, -1, kNds)                                                              \
  X(psubusw, 0x66, 1, 0xd9, -1, kNds)                                                              \
  X(pmullw, 0x66, 1, 0xd5, -1, kNds)                                                               \
  X(pmulhw, 0x66, 1, 0xe5, -1, kNds)                                                               \
  X(pmulhuw, 0x66, 1, 0xe4, -1, kNds)                                                              \
  X(pmuludq, 0x66, 1, 0xf4, -1, kNds)                                                              \
  X(pmulld, 0x66, 2, 0x40, -1, kNds)                                                               \
  X(pmuldq, 0x66, 2, 0x28, -1, kNds)                                                               \
  X(pmaddwd, 0x66, 1, 0xf5, -1, kNds)                                                              \
  X(pand, 0x66, 1, 0xdb, -1, kNds)                                                                 \
  X(pandn, 0x66, 1, 0xdf, -1, kNds)                                                                \
  X(por, 0x66, 1, 0xeb, -1, kNds)                                                                  \
  X(pxor, 0x66, 1, 0xef, -1, kNds)                                                                 \
  X(pminub, 0x66, 1, 0xda, -1, kNds)                                                               \
  X(pmaxub, 0x66, 1, 0xde, -1, kNds)                                                               \
  X(pminsw, 0x66, 1, 0xea, -1, kNds)                                                               \
  X(pmaxsw, 0x66, 1, 0xee, -1, kNds)                                                               \
  X(pminsb, 0x66, 2, 0x38, -1, kNds)                                                               \
  X(pmaxsb, 0x66, 2, 0x3c, -1, kNds)                                                               \
  X(pminuw, 0x66, 2, 0x3a, -1, kNds)                                                               \
  X(pmaxuw, 0x66, 2, 0x3e, -1, kNds)                                                               \
  X(pminsd, 0x66, 2, 0x39, -1, kNds)                                                               \
  X(pmaxsd, 0x66, 2, 0x3d, -1, kNds)                                                               \
  X(pminud, 0x66, 2, 0x3b, -1, kNds)                                                               \
  X(pmaxud, 0x66, 2, 0x3f, -1, kNds)                                                               \
  X(pavgb, 0x66, 1, 0xe0, -1, kNds)                                                                \
  X(pavgw, 0x66, 1, 0xe3, -1, kNds)                                                                \
  X(pcmpeqb, 0x66, 1, 0x74, -1, kNds)                                                              \
  X(pcmpeqw, 0x66, 1, 0x75, -1, kNds)                                                              \
  X(pcmpeqd, 0x66, 1, 0x76, -1, kNds)                                                              \
  X(pcmpeqq, 0x66, 2, 0x29, -1, kNds)                                                              \
  X(pcmpgtb, 0x66, 1, 0x64, -1, kNds)                                                              \
  X(pcmpgtw, 0x66, 1, 0x65, -1, kNds)                                                              \
  X(pcmpgtd, 0x66, 1, 0x66, -1, kNds)                                                              \
  X(pcmpgtq, 0x66, 2, 0x37, -1, kNds)                                                              \
  X(psignb, 0x66, 2, 0x08, -1, kNds)                                                               \
  X(psignw, 0x66, 2, 0x09, -1, kNds)                                                               \
  X(psignd, 0x66, 2, 0x0a, -1, kNds)                                                               \
  X(pabsb, 0x66, 2, 0x1c, -1, 0)                                                                   \
  X(pabsw, 0x66, 2, 0x1d, -1, 0)                                                                   \
  X(pabsd, 0x66, 2, 0x1e, -1, 0)                                                                   \
  X(pshufb, 0x66, 2, 0x00, -1, kNds)                                                               \
  X(packsswb, 0x66, 1, 0x63, -1, kNds)                                                             \
  X(packuswb, 0x66, 1, 0x67, -1, kNds)                                                             \
  X(packssdw, 0x66, 1, 0x6b, -1, kNds)                                                             \
  X(packusdw, 0x66, 2, 0x2b, -1, kNds)                                                             \
  X(punpcklbw, 0x66, 1, 0x60, -1, kNds)                                                            \
  X(punpcklwd, 0x66, 1, 0x61, -1, kNds)                                                            \
  X(punpckldq, 0x66, 1, 0x62, -1, kNds)                                                            \
  X(punpcklqdq, 0x66, 1, 0x6c, -1, kNds)                                                           \
  X(punpckhbw, 0x66, 1, 0x68, -1, kNds)                                                            \
  X(punpckhwd, 0x66, 1, 0x69, -1, kNds)                                                            \
  X(punpckhdq, 0x66, 1, 0x6a, -1, kNds)                                                            \
  X(punpckhqdq, 0x66, 1, 0x6d, -1, kNds)                                                           \
  X(psadbw, 0x66, 1, 0xf6, -1, kNds)                                                               \
  X(pmaddubsw, 0x66, 2, 0x04, -1, kNds)                                                            \
  X(psllw, 0x66, 1, 0xf1, -1, kNds | kSrcHalf)                                                     \
  X(pslld, 0x66, 1, 0xf2, -1, kNds | kSrcHalf)                                                     \
  X(psllq, 0x66, 1, 0xf3, -1, kNds | kSrcHalf)                                                     \
  X(psrlw, 0x66, 1, 0xd1, -1, kNds | kSrcHalf)                                                     \
  X(psrld, 0x66, 1, 0xd2, -1, kNds | kSrcHalf)                                                     \
  X(psrlq, 0x66, 1, 0xd3, -1, kNds | kSrcHalf)                                                     \
  X(psraw, 0x66, 1, 0xe1, -1, kNds | kSrcHalf)                                                     \
  X(psrad, 0x66, 1, 0xe2, -1, kNds | kSrcHalf)                                                     \
  X(psllw_i, 0x66, 1, 0x71, 6, kImm)                                                               \
  X(pslld_i, 0x66, 1, 0x72, 6, kImm)                                                               \
  X(psllq_i, 0x66, 1, 0x73, 6, kImm)                                                               \
  X(psrlw_i, 0x66, 1, 0x71, 2, kImm)                                                               \
  X(psrld_i, 0x66, 1, 0x72, 2, kImm)                                                               \
  X(psrlq_i, 0x66, 1, 0x73, 2, kImm)                                                               \
  X(psraw_i, 0x66, 1, 0x71, 4, kImm)                                                               \
  X(psrad_i, 0x66, 1, 0x72, 4, kImm)                                                               \
  X(psrldq_i, 0x66, 1, 0x73, 3, kImm)                                                              \
  X(pslldq_i, 0x66, 1, 0x73, 7, kImm)                                                              \
  X(pmovzxbw, 0x66, 2, 0x30, -1, kSrcHalf)                                                         \
  X(pmovzxbd, 0x66, 2, 0x31, -1, kSrcHalf)                                                         \
  X(pmovzxbq, 0x66, 2, 0x32, -1, kSrcHalf)                                                         \
  X(pmovzxwd, 0x66, 2, 0x33, -1, kSrcHalf)                                                         \
  X(pmovzxwq, 0x66, 2, 0x34, -1, kSrcHalf)                                                         \
  X(pmovzxdq, 0x66, 2, 0x35, -1, kSrcHalf)                                                         \
  X(pmovsxbw, 0x66, 2, 0x20, -1, kSrcHalf)                                                         \
  X(pmovsxbd, 0x66, 2, 0x21, -1, kSrcHalf)                                                         \
  X(pmovsxbq, 0x66, 2, 0x22, -1, kSrcHalf)                                                         \
  X(pmovsxwd, 0x66, 2, 0x23, -1, kSrcHalf)                                                         \
  X(pmovsxwq, 0x66, 2, 0x24, -1, kSrcHalf)                                                         \
  X(pmovsxdq, 0x66, 2, 0x25, -1, kSrcHalf)                                                         \
  X(pshufd, 0x66, 1, 0x70, -1, kImm)                                                               \
  X(pshuflw, 0xf2, 1, 0x70, -1, kImm)                                                              \
  X(pshufhw, 0xf3, 1, 0x70, -1, kImm)                                                              \
  X(palignr, 0x66, 3, 0x0f, -1, kNds | kImm)                                                       \
  X(pblendw, 0x66, 3, 0x0e, -1, kNds | kImm)                                                       \
  X(ptest, 0x66, 2, 0x17, -1, 0)                                                                   \
  X(addps, 0x00, 1, 0x58, -1, kNds)                                                                \
  X(addpd, 0x66, 1, 0x58, -1, kNds)                                                                \
  X(subps, 0x00, 1, 0x5c, -1, kNds)                                                                \
  X(subpd, 0x66, 1, 0x5c, -1, kNds)                                                                \
  X(mulps, 0x00, 1, 0x59, -1, kNds)                                                                \
  X(mulpd, 0x66, 1, 0x59, -1, kNds)                                                                \
  X(divps, 0x00, 1, 0x5e, -1, kNds)                                                                \
  X(divpd, 0x66, 1, 0x5e, -1, kNds)                                                                \
  X(minps, 0x00, 1, 0x5d, -1, kNds)                                                                \
  X(minpd, 0x66, 1, 0x5d, -1, kNds)                                                                \
  X(maxps, 0x00, 1, 0x5f, -1, kNds)                                                                \
  X(maxpd, 0x66, 1, 0x5f, -1, kNds)                                                                \
  X(sqrtps, 0x00, 1, 0x51, -1, 0)                                                                  \
  X(sqrtpd, 0x66, 1, 0x51, -1, 0)                                                                  \
  X(andps, 0x00, 1, 0x54, -1, kNds)                                                                \
  X(andnps, 0x00, 1, 0x55, -1, kNds)                                                               \
  X(orps, 0x00, 1, 0x56, -1, kNds)                                                                 \
  X(xorps, 0x00, 1, 0x57, -1, kNds)                                                                \
  X(cmpps, 0x00, 1, 0xc2, -1, kNds | kImm)                                                         \
  X(cmppd, 0x66, 1, 0xc2, -1, kNds | kImm)                                                         \
  X(shufps, 0x00, 1, 0xc6, -1, kNds | kImm)                                                        \
  X(cvtdq2ps, 0x00, 1, 0x5b, -1, 0)                                                                \
  X(cvttps2dq, 0xf3, 1, 0x5b, -1, 0)                                                               \
  X(cvtps2dq, 0x66, 1, 0x5b, -1, 0)                                                                \
  X(cvtps2pd, 0x00, 1, 0x5a, -1, kSrcHalf)                                                         \
  X(cvtpd2ps, 0x66, 1, 0x5a, -1, kDstHalf)                                                         \
  X(cvttpd2dq, 0x66, 1, 0xe6, -1, kDstHalf)                                                        \
  X(cvtpd2dq, 0xf2, 1, 0xe6, -1, kDstHalf)                                                         \
  X(cvtdq2pd, 0xf3, 1, 0xe6, -1, kSrcHalf)                                                         \
  X(vpbroadcastb, 0x66, 2, 0x78, -1, kVexOnly | kSrcHalf)                                          \
  X(vpbroadcastw, 0x66, 2, 0x79, -1, kVexOnly | kSrcHalf)                                          \
  X(vpbroadcastd, 0x66, 2, 0x58, -1, kVexOnly | kSrcHalf)                                          \
  X(vpbroadcastq, 0x66, 2, 0x59, -1, kVexOnly | kSrcHalf)                                          \
  X(vpermq, 0x66, 3, 0x00, -1, kVexOnly | kW1 | kImm)                                              \
  X(vpermd, 0x66, 2, 0x36, -1, kVexOnly | kNds)                                                    \
  X(vperm2i128, 0x66, 3, 0x46, -1, kVexOnly | kNds | kImm)                                         \
  X(vinserti128, 0x66, 3, 0x38, -1, kVexOnly | kNds | kImm | kSrcHalf)                             \
  X(vpblendd, 0x66, 3, 0x02, -1, kVexOnly | kNds | kImm)                                           \
  X(vpsllvd, 0x66, 2, 0x47, -1, kVexOnly | kNds)                                                   \
  X(vpsllvq, 0x66, 2, 0x47, -1, kVexOnly | kNds | kW1)                                             \
  X(vpsrlvd, 0x66, 2, 0x45, -1, kVexOnly | kNds)                                                   \
  X(vpsrlvq, 0x66, 2, 0x45, -1, kVexOnly | kNds | kW1)                                             \
  X(vpsravd, 0x66, 2, 0x46, -1, kVexOnly | kNds)

namespace op {
// Inline gives each constant a single address across all translation units, which comparing ops by
// address relies on.
#define VEKTO_X86_DECLARE(n, p, m, c, e, f) inline constexpr VecOp n{#n, p, m, c, e, f};
// The paddb row becomes op::paddb{"paddb", 0x66, 1, 0xfc, -1, kNds}. A row added to the table gets
// its constant here without further edits.
VEKTO_X86_VEC_OPS(VEKTO_X86_DECLARE)
#undef VEKTO_X86_DECLARE
} // namespace op

// The order is the hardware condition code and must not change: the code is added to 0x70 for a
// short jump, or to 0x80 after 0x0f for a near one. kE is 4, giving 74 or 0f 84. Flipping the
// lowest bit negates a condition, as with kE and kNe. kB, kAe, kBe and kA compare unsigned, kL,
// kGe, kLe and kG signed.
enum Cond : uint8_t { kO, kNo, kB, kAe, kE, kNe, kBe, kA, kS, kNs, kP, kNp, kL, kGe, kLe, kG };

// A small handle that can be copied freely; the position it stands for is kept in the Assembler,
// so a label belongs to the Assembler that made it.
struct Label {
  // Negative until new_label() supplies one, so a default-made Label must not be bound or jumped
  // to.
  int id = -1;
};

// General and vector registers are both bare ints, so the compiler cannot catch a mix-up: 1 is rcx
// in one parameter and xmm1 in another. Operands come destination first, as in Intel syntax, which
// puts the Mem first in stores.
class Assembler {
public:
  // The current size is the position of the next instruction. Jumps to labels bound later have
  // their displacements settled by finish(), so copy the bytes after that call.
  std::vector<uint8_t> code;
  std::string text;

  // Vector instruction in its legacy form: dst = dst op src (or dst = op src for unary forms).
  // Immediate shifts take their register as dst.
  void sse(const VecOp &o, int dst, int src, int imm = 0);
  // The VEX form: dst = a op b, 256 bits wide when wide is set. Unary forms ignore a; immediate
  // shifts shift b into dst.
  void vex(const VecOp &o, bool wide, int dst, int a, int b, int imm = 0);

  // Vector moves between registers and memory, size bytes: 1, 2, 4, 8, 16 or 32 (VEX). The
  // 1- and 2-byte forms go through the scratch register tmp.
  void vload(bool avx, int size, int dst, const Mem &m, int tmp);
  // tmp is a general register, not a vector one, and its old value is lost in the small forms; it
  // must therefore not be a register that m uses.
  void vstore(bool avx, int size, const Mem &m, int src, int tmp);
  // Non-temporal store of 16 or 32 (VEX) bytes to an address aligned to size: movntdq.
  void vstream(bool avx, int size, const Mem &m, int src);
  // Non-temporal store of a general register, 4 or 8 (q) bytes: movnti.
  void movnti(bool q, const Mem &m, int src);
  // movntdq and movnti are weakly ordered, so without the fence another thread could see a later
  // "ready" flag before the data.
  void sfence(); // orders the non-temporal stores before what follows
  // wide needs avx, since legacy instructions cannot reach a ymm register. The 128-bit VEX copy
  // clears the upper half of the destination, the legacy copy leaves it unchanged.
  void vmov(bool avx, bool wide, int dst, int src); // register copy
  // Copies 4 bytes, or 8 with q, and clears the rest of the xmm register.
  void movd_from_gp(bool avx, bool q, int dst, int gp);
  // Both directions keep the vector register in ModRM.reg and the general one in r/m, so the
  // operand roles swap while the fields do not. Without q the upper half of gp is cleared.
  void movd_to_gp(bool avx, bool q, int gp, int src);
  // src is a ymm register and dst an xmm one; imm 0 takes the low half and 1 the high half. The
  // source sits in ModRM.reg and the destination in r/m, the reverse of the table's instructions,
  // so it has no row there.
  void vextracti128(int dst, int src, int imm);
  // Discards the upper halves of the ymm registers, so emit it once no 256-bit value is live. It
  // avoids slowdowns when legacy SSE code runs next.
  void vzeroupper();

  // General-purpose instructions (q selects 64-bit operands, else 32-bit).
  void mov(bool q, int dst, int src);
  // The value decides which encodings are possible. With q, 0x80000000 can use a 32-bit move,
  // which clears the upper half; -1 can use a sign-extended 32-bit immediate; 1 << 40 needs all
  // eight bytes.
  void mov_imm(bool q, int dst, int64_t imm);
  void load(int size, bool sign, int dst, const Mem &m); // zero- or sign-extending to 64 bits
  // Writes the low size bytes of src. A one-byte store from rsp, rbp, rsi or rdi needs a REX
  // prefix, see rex().
  void store(int size, const Mem &m, int src);
  // cmp and test set the flags and leave dst unchanged. The name is a mnemonic given as a string,
  // so a misspelling is not caught at compile time.
  void alu(const char *name, bool q, int dst, int src); // add, sub, and, or, xor, cmp, test
  // With q the immediate is sign-extended to 64 bits. x86 has a shorter form for -128 to 127, so
  // 127 takes one byte and 128 takes four; the choice has to agree with what the assembler makes
  // of the text.
  void alu_imm(const char *name, bool q, int dst, int32_t imm);
  void imul(bool q, int dst, int src);
  // Computes the address without reading memory or changing flags, so it can stand between a
  // compare and its jump.
  void lea(int dst, const Mem &m);
  // The CPU masks the count to 5 bits, or 6 with q, so a 32-bit shift by 32 does nothing instead
  // of clearing the register.
  void shift_imm(const char *name, bool q, int dst, int imm); // shl, shr, sar
  // Moves rsp down by 8, which shifts any rsp-based Mem used afterwards. Pops must follow in
  // reverse order and be complete before ret().
  void push(int r);
  void pop(int r);
  void ret();
  // Pads with nops up to a multiple of `to` bytes (loop heads).
  void align(int to);

  // Creates the label before its position is known, which is what makes forward jumps possible.
  Label new_label();
  // Ties the label to the current end of the code. Jumps emitted later are backward with a known
  // distance; earlier ones wait for finish().
  void bind(Label l);
  // The short form is 2 bytes and reaches -128 to 127 from its own end; the near form is 6 bytes
  // with a 32-bit distance.
  void jcc(Cond c, Label l);
  void jmp(Label l);
  // Resolves the forward jumps; call once when done.
  void finish();

private:
  // A jump whose target was not yet bound when it was written.
  struct Fixup {
    // An offset and not a pointer, because code may reallocate as it grows.
    size_t at;
    int label;
  };
  std::vector<int64_t> labels_;
  std::vector<Fixup> fixups_;

  // The assembler chooses jump sizes itself, so the line has to lead it to the same size as the
  // bytes.
  void jump_text(const char *mn, int label, bool forward);
  void vmem(bool load, bool avx, int size, int reg, const Mem &m, int tmp);
  // Touches code alone; whoever emits bytes must also write the matching text.
  void byte(uint8_t b) { code.push_back(b); }
  // Least significant byte first. A negative value wraps on conversion: -300 becomes 0xfffffed4
  // and is written d4 fe ff ff.
  void imm32(uint32_t v);
  // Holds the low three bits of each register number; the fourth goes in the prefix. reg 9 and rm
  // 12 give 0xc0 | 1 << 3 | 4 = 0xcc.
  void modrm_reg(int reg, int rm);
  // Two bases are irregular. rsp and r12 need a SIB byte, because their low bits announce one. rbp
  // and r13 need a displacement even when it is 0, because without it their code means a
  // rip-relative address: [rbp] with reg 0 is 45 00.
  void modrm_mem(int reg, const Mem &m);
  // Adds the fourth register bits and W to 0x40; w with reg r9 and base rax gives 0x4c. force
  // keeps a prefix that would carry no bits: without it byte registers 4 to 7 mean ah, ch, dh and
  // bh instead of spl, bpl, sil and dil. It must directly precede the opcode, after any 66, f2 or
  // f3.
  void rex(bool w, int reg, int index, int base, bool force = false);
  // A missing index must count as 0 here, since -1 has its fourth bit set and would select an
  // extended index register.
  void rex_mem(bool w, int reg, const Mem &m, bool force = false);
  // The register bits and vvvv are stored inverted, so an unused vvvv reads 1111. The two-byte
  // form can be used when x, b and w are clear and map is 1. vpaddb xmm0, xmm1, xmm2 is c5 f1 fc
  // c2.
  void vex_prefix(bool r, bool x, bool b, int map, bool w, int vvvv, bool l, int pp);
  // The order of the parts is fixed: prefix, REX, escape bytes, opcode, ModRM. sse(op::paddd, 8,
  // 3) gives 66 44 0f fe c3.
  void legacy(const VecOp &o, bool w, int reg, int rm, const Mem *m);
  // For immediate shifts the extension goes in reg and the destination in vvvv: shifting xmm2 left
  // by 5 into xmm0 with psllw_i is c5 f9 71 f2 05.
  void vexenc(const VecOp &o, bool w, bool l, int reg, int vvvv, int rm, const Mem *m);
  // Opcodes come with their lengths because a near jcc has two opcode bytes and a near jmp one.
  // The distance counts from the end of the jump, so a short jmp to itself is eb fe.
  void jump(const char *mn, const uint8_t *shortop, size_t nshort, const uint8_t *nearop,
            size_t nnear, Label l);
};

std::string vec_name(bool wide, int r);
// size selects the name of the same register: number 0 is al, ax, eax or rax for 1, 2, 4 or 8
// bytes.
std::string gp_name(int size, int r);
std::string mem_text(const Mem &m);

} // namespace vekto::x86
