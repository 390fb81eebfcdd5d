// SPDX-License-Identifier: LGPL-2.1-or-later
#include "vekto/x86/asm.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace vekto::x86 {

namespace {

// Encodes x86-64 instructions into bytes in code and writes the same instructions as Intel-style
// assembly lines in text. An emitter picks prefixes, opcode and operand form, appends the bytes
// and builds its line with Line, which gathers characters in a Chars. The two outputs must agree,
// so a change to an encoding has to be matched in the text. Labels are created, then bound and
// jumped to in either order; finish() must run after the last bind, since forward displacements
// stay zero until it patches them.
constexpr std::string_view gp64[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                     "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
constexpr std::string_view gp32[] = {"eax", "ecx", "edx",  "ebx",  "esp",  "ebp",  "esi",  "edi",
                                     "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
constexpr std::string_view gp16[] = {"ax",  "cx",  "dx",   "bx",   "sp",   "bp",   "si",   "di",
                                     "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
// The tables are indexed by the hardware register number, hence the order a, c, d, b. Numbers 4 to
// 7 here are spl to dil, which can be encoded only with a REX prefix; store() forces one for them.
constexpr std::string_view gp8[] = {"al",  "cl",  "dl",   "bl",   "spl",  "bpl",  "sil",  "dil",
                                    "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
// Indexed by the condition code that jcc() adds to the opcode, so the order must stay as it is:
// entry 5, jne, belongs to 0x75.
const char *const cond_names[] = {"jo", "jno", "jb", "jae", "je", "jne", "jbe", "ja",
                                  "js", "jns", "jp", "jnp", "jl", "jge", "jle", "jg"};

const std::string_view *gp_names(int size) {
  return size == 1 ? gp8 : size == 2 ? gp16 : size == 4 ? gp32 : gp64;
}

// Text being written: characters gathered in a small buffer and handed to the string a line at
// a time, since many small appends to a string cost more than the encoding itself.
class Chars {
public:
  // Nothing is sure to be in the target string until flush() or the destructor runs, so the string
  // must not be read or appended to elsewhere while a Chars on it is alive.
  explicit Chars(std::string &to) : to_(to) {}
  ~Chars() { flush(); }
  Chars(const Chars &) = delete;
  Chars &operator=(const Chars &) = delete;
  void add(char c) {
    if (n_ == sizeof b_)
      flush();
    b_[n_++] = c;
  }
  void add(const char *s, size_t len) {
    if (n_ + len > sizeof b_)
      flush();
    // A piece larger than the whole buffer goes straight to the string. The flush above has
    // already emptied the buffer, so the order is kept.
    if (len > sizeof b_) {
      to_.append(s, len);
      return;
    }
    std::memcpy(b_ + n_, s, len);
    n_ += len;
  }
  void add(const char *s) { add(s, std::strlen(s)); }
  void add(std::string_view s) { add(s.data(), s.size()); }
  void num(int64_t v) {
    if (v >= 0 && v < 100) { // most numbers: registers, scales, small offsets
      if (v >= 10)
        add((char)('0' + v / 10));
      add((char)('0' + v % 10));
      return;
    }
    // 24 characters hold the longest 64-bit number, 20 with its sign, so to_chars cannot run out
    // of room.
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    add(b, r.ptr - b);
  }
  void flush() {
    to_.append(b_, n_);
    n_ = 0;
  }

private:
  std::string &to_;
  char b_[128];
  size_t n_ = 0;
};

void append_num(std::string &t, int64_t v) {
  // The temporary Chars is destroyed at the end of the statement, which flushes the digits into t.
  Chars(t).num(v);
}

void append_mem(Chars &s, const Mem &m) {
  static constexpr std::string_view sizes[] = {
      "", "byte ptr ", "word ptr ",  "", "dword ptr ",   "",
      "", "",          "qword ptr ", "", "xmmword ptr ", "ymmword ptr "};
  // Sizes up to 8 index the table directly; 16 and 32 go to entries 10 and 11. Size 0, used by
  // lea, gives no size prefix.
  int k = m.size <= 8 ? m.size : m.size == 16 ? 10 : m.size == 32 ? 11 : 0;
  s.add(sizes[k]);
  s.add('[');
  s.add(gp64[m.base]);
  if (m.index >= 0) {
    s.add(" + ", 3);
    s.add(gp64[m.index]);
    s.add('*');
    s.num(m.scale);
  }
  if (m.disp > 0) {
    s.add(" + ", 3);
    s.num(m.disp);
  } else if (m.disp < 0) {
    s.add(" - ", 3);
    // Widened before negating, since the lowest 32-bit value has no positive counterpart in 32
    // bits.
    s.num(-(int64_t)m.disp);
  }
  s.add(']');
}

// One line of text: a mnemonic and its operands, comma-separated.
class Line {
public:
  Line(std::string &text, const char *mn) : t_(text) {
    t_.add('\t');
    t_.add(mn);
  }
  // A table entry's mnemonic: its name up to a variant suffix ("psllw_i" is "psllw").
  Line(std::string &text, const VecOp &o, bool v) : t_(text) {
    t_.add('\t');
    // Entries marked kVexOnly already carry the v in their name.
    if (v && !(o.flags & kVexOnly))
      t_.add('v');
    for (const char *c = o.name; *c && *c != '_'; c++)
      t_.add(*c);
  }
  // Ends the line; the destruction of t_ then flushes it. A Line used as a temporary is therefore
  // written out at the end of its statement, and a named one at the end of its scope.
  ~Line() { t_.add('\n'); }
  Line(const Line &) = delete;
  Line &operator=(const Line &) = delete;
  Line &vec(bool wide, int r) {
    sep();
    t_.add(wide ? "ymm" : "xmm", 3);
    t_.num(r);
    return *this;
  }
  Line &gp(int size, int r) {
    sep();
    t_.add(gp_names(size)[r]);
    return *this;
  }
  Line &mem(const Mem &m) {
    sep();
    append_mem(t_, m);
    return *this;
  }
  Line &imm(int64_t v) {
    sep();
    t_.num(v);
    return *this;
  }
  Line &word(const char *w) {
    sep();
    t_.add(w);
    return *this;
  }

private:
  void sep() {
    if (first_)
      t_.add(' ');
    else
      t_.add(", ", 2);
    first_ = false;
  }
  Chars t_;
  bool first_ = true;
};

// Moves used by vload/vstore; their text names are given where they are written.
constexpr VecOp kMovdLoad{"movd", 0x66, 1, 0x6e, -1, 0};
constexpr VecOp kMovdStore{"movd", 0x66, 1, 0x7e, -1, 0};
constexpr VecOp kMovqLoad{"movq", 0xf3, 1, 0x7e, -1, 0};
constexpr VecOp kMovqStore{"movq", 0x66, 1, 0xd6, -1, 0};
constexpr VecOp kMovduLoad{"movdqu", 0xf3, 1, 0x6f, -1, 0};
constexpr VecOp kMovduStore{"movdqu", 0xf3, 1, 0x7f, -1, 0};
constexpr VecOp kMovdqaLoad{"movdqa", 0x66, 1, 0x6f, -1, 0};
constexpr VecOp kMovdqaStore{"movdqa", 0x66, 1, 0x7f, -1, 0};
constexpr VecOp kMovntdq{"movntdq", 0x66, 1, 0xe7, -1, 0};
constexpr VecOp kExtract{"vextracti128", 0x66, 3, 0x39, -1, kVexOnly | kImm};

} // namespace

std::string vec_name(bool wide, int r) {
  std::string s = wide ? "ymm" : "xmm";
  append_num(s, r);
  return s;
}

std::string gp_name(int size, int r) {
  return std::string(gp_names(size)[r]);
}

std::string mem_text(const Mem &m) {
  std::string s;
  Chars c(s);
  append_mem(c, m);
  // Needed before the return: s is handed back before the destructor of c would flush it.
  c.flush();
  return s;
}

void Assembler::imm32(uint32_t v) {
  for (int i = 0; i < 4; i++)
    byte(v >> (8 * i));
}

// Mod 3 selects a register operand. Only the low three bits fit here; bit 3 of each number travels
// in the REX or VEX prefix.
void Assembler::modrm_reg(int reg, int rm) {
  byte(0xc0 | (reg & 7) << 3 | (rm & 7));
}

void Assembler::modrm_mem(int reg, const Mem &m) {
  int mod;
  // Mod 0 with base bits 5 does not mean [rbp] or [r13], so these bases get a one-byte
  // displacement of 0 instead.
  if (m.disp == 0 && (m.base & 7) != 5)
    mod = 0;
  else if (m.disp >= -128 && m.disp <= 127)
    mod = 1;
  else
    mod = 2;
  // Base bits 4, rsp or r12, announce a SIB byte, so such a base needs one even without an index.
  // Index bits 4 then mean "no index": [r12+8] gets the SIB byte 0x24. For the same reason rsp
  // cannot serve as an index.
  bool sib = m.index >= 0 || (m.base & 7) == 4;
  byte(mod << 6 | (reg & 7) << 3 | (sib ? 4 : (m.base & 7)));
  if (sib) {
    int ss = m.scale == 8 ? 3 : m.scale == 4 ? 2 : m.scale == 2 ? 1 : 0;
    int idx = m.index >= 0 ? (m.index & 7) : 4;
    byte(ss << 6 | idx << 3 | (m.base & 7));
  }
  if (mod == 1)
    byte((uint8_t)m.disp);
  else if (mod == 2)
    imm32(m.disp);
}

void Assembler::rex(bool w, int reg, int index, int base, bool force) {
  // The bits are W, R, X and B from high to low: a 64-bit operation with register 9 in the reg
  // field gives 0x4c. An index of -1 sets no bit, and a plain 0x40 is left out unless forced.
  uint8_t r = 0x40 | (w ? 8 : 0) | (reg >= 8 ? 4 : 0) | (index >= 8 ? 2 : 0) | (base >= 8 ? 1 : 0);
  if (r != 0x40 || force)
    byte(r);
}

void Assembler::rex_mem(bool w, int reg, const Mem &m, bool force) {
  rex(w, reg, m.index, m.base, force);
}

void Assembler::vex_prefix(bool r, bool x, bool b, int map, bool w, int vvvv, bool l, int pp) {
  // The two-byte form has no room for X, B, W or a map other than 1. R, X, B and vvvv are stored
  // inverted, so an unused vvvv is passed as 0 and comes out as 1111.
  if (map == 1 && !x && !b && !w) {
    byte(0xc5);
    byte((r ? 0 : 0x80) | (~vvvv & 15) << 3 | (l ? 4 : 0) | pp);
  } else {
    byte(0xc4);
    byte((r ? 0 : 0x80) | (x ? 0 : 0x40) | (b ? 0 : 0x20) | map);
    byte((w ? 0x80 : 0) | (~vvvv & 15) << 3 | (l ? 4 : 0) | pp);
  }
}

static int pp_of(uint8_t pfx) {
  return pfx == 0x66 ? 1 : pfx == 0xf3 ? 2 : pfx == 0xf2 ? 3 : 0;
}

void Assembler::legacy(const VecOp &o, bool w, int reg, int rm, const Mem *m) {
  // The mandatory prefix must come before REX, because REX counts only when it stands directly
  // before the opcode.
  if (o.pfx)
    byte(o.pfx);
  if (m)
    rex_mem(w, reg, *m);
  else
    rex(w, reg, -1, rm);
  byte(0x0f);
  if (o.map == 2)
    byte(0x38);
  else if (o.map == 3)
    byte(0x3a);
  byte(o.code);
  if (m)
    modrm_mem(reg, *m);
  else
    modrm_reg(reg, rm);
}

void Assembler::vexenc(const VecOp &o, bool w, bool l, int reg, int vvvv, int rm, const Mem *m) {
  if (m)
    vex_prefix(reg >= 8, m->index >= 8, m->base >= 8, o.map, w, vvvv, l, pp_of(o.pfx));
  else
    vex_prefix(reg >= 8, false, rm >= 8, o.map, w, vvvv, l, pp_of(o.pfx));
  byte(o.code);
  if (m)
    modrm_mem(reg, *m);
  else
    modrm_reg(reg, rm);
}

void Assembler::sse(const VecOp &o, int dst, int src, int imm) {
  Line t(text, o, false);
  t.vec(false, dst);
  // With an extension, as in shifts by an immediate, the reg field holds the extension and dst is
  // both source and target in rm, so the text names it once.
  if (o.ext >= 0) {
    legacy(o, o.flags & kW1, o.ext, dst, nullptr);
  } else {
    legacy(o, o.flags & kW1, dst, src, nullptr);
    t.vec(false, src);
  }
  if (o.flags & kImm) {
    byte(imm);
    t.imm(imm);
  }
}

void Assembler::vex(const VecOp &o, bool wide, int dst, int a, int b, int imm) {
  bool w = o.flags & kW1;
  Line t(text, o, true);
  // Instructions that narrow or widen mix register widths: kDstHalf prints the target as xmm and
  // kSrcHalf the last source, while the encoded length bit stays that of wide.
  t.vec(wide && !(o.flags & kDstHalf), dst);
  // Here the target sits in vvvv, since the reg field is taken by the extension; b is the register
  // being shifted.
  if (o.ext >= 0) {
    vexenc(o, w, wide, o.ext, dst, b, nullptr);
  } else if (o.flags & kNds) {
    vexenc(o, w, wide, dst, a, b, nullptr);
    t.vec(wide, a);
  } else {
    vexenc(o, w, wide, dst, 0, b, nullptr);
  }
  t.vec(wide && !(o.flags & kSrcHalf), b);
  if (o.flags & kImm) {
    byte(imm);
    t.imm(imm);
  }
}

void Assembler::vload(bool avx, int size, int dst, const Mem &m, int tmp) {
  vmem(true, avx, size, dst, m, tmp);
}

void Assembler::vstore(bool avx, int size, const Mem &m, int src, int tmp) {
  vmem(false, avx, size, src, m, tmp);
}

void Assembler::vmem(bool load, bool avx, int size, int reg, const Mem &m0, int tmp) {
  Mem m = m0;
  m.size = size;
  // The 1- and 2-byte cases are made of two emitters that write their own bytes and lines, and
  // they overwrite tmp. A load zero-extends into tmp first, so the rest of the vector register
  // becomes zero.
  if (size < 4) { // through the general register
    if (load) {
      this->load(size, false, tmp, m);
      movd_from_gp(avx, false, reg, tmp);
    } else {
      movd_to_gp(avx, false, tmp, reg);
      store(size, m, tmp);
    }
    return;
  }
  const VecOp &o = size == 4   ? (load ? kMovdLoad : kMovdStore)
                   : size == 8 ? (load ? kMovqLoad : kMovqStore)
                               : (load ? kMovduLoad : kMovduStore);
  if (avx)
    vexenc(o, false, size == 32, reg, 0, 0, &m);
  else
    legacy(o, false, reg, 0, &m);
  Line t(text, avx ? (size == 4   ? "vmovd"
                      : size == 8 ? "vmovq"
                                  : "vmovdqu")
                   : (size == 4   ? "movd"
                      : size == 8 ? "movq"
                                  : "movdqu"));
  if (load)
    t.vec(size == 32, reg).mem(m);
  else
    t.mem(m).vec(size == 32, reg);
}

// movntdq needs an address aligned to its operand size, unlike the unaligned moves of vload and
// vstore. Such stores are weakly ordered, which is what sfence() is for.
void Assembler::vstream(bool avx, int size, const Mem &m0, int src) {
  Mem m = m0;
  m.size = size;
  if (avx)
    vexenc(kMovntdq, false, size == 32, src, 0, 0, &m);
  else
    legacy(kMovntdq, false, src, 0, &m);
  Line(text, kMovntdq, avx).mem(m).vec(size == 32, src);
}

void Assembler::movnti(bool q, const Mem &m0, int src) {
  Mem m = m0;
  m.size = q ? 8 : 4;
  rex_mem(q, src, m);
  byte(0x0f);
  byte(0xc3);
  modrm_mem(src, m);
  Line(text, "movnti").mem(m).gp(q ? 8 : 4, src);
}

void Assembler::sfence() {
  byte(0x0f);
  byte(0xae);
  byte(0xf8);
  Line(text, "sfence");
}

void Assembler::vmov(bool avx, bool wide, int dst, int src) {
  if (avx) {
    // The assembler takes the store form when only the source needs VEX.R, for the short
    // prefix; so do we.
    if (src >= 8 && dst < 8)
      vexenc(kMovdqaStore, false, wide, src, 0, dst, nullptr);
    else
      vexenc(kMovdqaLoad, false, wide, dst, 0, src, nullptr);
  } else {
    legacy(kMovdqaLoad, false, dst, src, nullptr);
  }
  Line(text, avx ? "vmovdqa" : "movdqa").vec(wide, dst).vec(wide, src);
}

// One opcode serves both widths: q sets the W bit, which turns movd into movq.
void Assembler::movd_from_gp(bool avx, bool q, int dst, int gp) {
  if (avx)
    vexenc(kMovdLoad, q, false, dst, 0, gp, nullptr);
  else
    legacy(kMovdLoad, q, dst, gp, nullptr);
  Line(text, avx ? (q ? "vmovq" : "vmovd") : (q ? "movq" : "movd"))
      .vec(false, dst)
      .gp(q ? 8 : 4, gp);
}

void Assembler::movd_to_gp(bool avx, bool q, int gp, int src) {
  if (avx)
    vexenc(kMovdStore, q, false, src, 0, gp, nullptr);
  else
    legacy(kMovdStore, q, src, gp, nullptr);
  Line(text, avx ? (q ? "vmovq" : "vmovd") : (q ? "movq" : "movd"))
      .gp(q ? 8 : 4, gp)
      .vec(false, src);
}

void Assembler::vextracti128(int dst, int src, int imm) {
  // The source is the reg operand and the target is rm, the reverse of the order in the text.
  vexenc(kExtract, false, true, src, 0, dst, nullptr);
  byte(imm);
  Line(text, "vextracti128").vec(false, dst).vec(true, src).imm(imm);
}

void Assembler::vzeroupper() {
  byte(0xc5);
  byte(0xf8);
  byte(0x77);
  Line(text, "vzeroupper");
}

void Assembler::mov(bool q, int dst, int src) {
  rex(q, src, -1, dst);
  byte(0x89);
  modrm_reg(src, dst);
  Line(text, "mov").gp(q ? 8 : 4, dst).gp(q ? 8 : 4, src);
}

void Assembler::mov_imm(bool q, int dst, int64_t imm) {
  if (!q) {
    rex(false, 0, -1, dst);
    byte(0xb8 + (dst & 7));
    imm32(imm);
    // Printed as unsigned, to match the 32 bits stored: -1 appears as 4294967295. Writing the
    // 32-bit register also clears the upper half.
    Line(text, "mov").gp(4, dst).imm((int64_t)(uint32_t)imm);
  } else if (imm >= INT32_MIN && imm <= INT32_MAX) {
    rex(true, 0, -1, dst);
    byte(0xc7);
    modrm_reg(0, dst);
    imm32(imm);
    Line(text, "mov").gp(8, dst).imm(imm);
  } else {
    rex(true, 0, -1, dst);
    byte(0xb8 + (dst & 7));
    imm32(imm);
    imm32((uint64_t)imm >> 32);
    Line(text, "movabs").gp(8, dst).imm(imm);
  }
}

void Assembler::load(int size, bool sign, int dst, const Mem &m0) {
  Mem m = m0;
  m.size = size;
  const char *mn;
  int reg_size;
  // A 4-byte load without sign needs no special opcode, since writing a 32-bit register clears the
  // upper half.
  if (size == 8 || (size == 4 && !sign)) {
    rex_mem(size == 8, dst, m);
    byte(0x8b);
    mn = "mov", reg_size = size;
  } else if (size == 4) {
    rex_mem(true, dst, m);
    byte(0x63);
    mn = "movsxd", reg_size = 8;
  } else {
    rex_mem(sign, dst, m);
    byte(0x0f);
    // The 2-byte opcode follows the 1-byte one: 0xb6 and 0xb7 for zero extension, 0xbe and 0xbf
    // for sign extension.
    byte((sign ? 0xbe : 0xb6) + (size == 2));
    mn = sign ? "movsx" : "movzx", reg_size = sign ? 8 : 4;
  }
  modrm_mem(dst, m);
  Line(text, mn).gp(reg_size, dst).mem(m);
}

void Assembler::store(int size, const Mem &m0, int src) {
  Mem m = m0;
  m.size = size;
  if (size == 2)
    byte(0x66);
  // For a byte store, registers 4 to 7 without REX would mean ah, ch, dh and bh; the forced prefix
  // selects spl, bpl, sil and dil.
  rex_mem(size == 8, src, m, size == 1 && src >= 4);
  byte(size == 1 ? 0x88 : 0x89);
  modrm_mem(src, m);
  Line(text, "mov").mem(m).gp(size, src);
}

static int alu_code(const char *name) {
  // The position is the operation's number in the opcode and in the ModRM extension, so the order
  // must not change.
  static const char *const names[] = {"add", "or", "adc", "sbb", "and", "sub", "xor", "cmp"};
  for (int i = 0; i < 8; i++)
    if (!strcmp(name, names[i]))
      return i;
  return -1;
}

void Assembler::alu(const char *name, bool q, int dst, int src) {
  int c = alu_code(name);
  rex(q, src, -1, dst);
  // The number goes into bits 3 to 5: sub is 5, giving 0x29.
  byte(c < 0 ? 0x85 : (c << 3) | 1); // c < 0: test
  modrm_reg(src, dst);
  Line(text, name).gp(q ? 8 : 4, dst).gp(q ? 8 : 4, src);
}

// The name must be one of the eight in alu_code(), because the number found there becomes the
// ModRM extension.
void Assembler::alu_imm(const char *name, bool q, int dst, int32_t imm) {
  int c = alu_code(name);
  rex(q, 0, -1, dst);
  // A byte immediate is sign-extended by the processor, hence the range. For larger values rax has
  // a form without a ModRM byte, one byte shorter.
  if (imm >= -128 && imm <= 127) {
    byte(0x83);
    modrm_reg(c, dst);
    byte(imm);
  } else if (dst == rax) {
    byte((c << 3) | 5);
    imm32(imm);
  } else {
    byte(0x81);
    modrm_reg(c, dst);
    imm32(imm);
  }
  Line(text, name).gp(q ? 8 : 4, dst).imm(imm);
}

void Assembler::imul(bool q, int dst, int src) {
  rex(q, dst, -1, src);
  byte(0x0f);
  byte(0xaf);
  modrm_reg(dst, src);
  Line(text, "imul").gp(q ? 8 : 4, dst).gp(q ? 8 : 4, src);
}

void Assembler::lea(int dst, const Mem &m0) {
  Mem m = m0;
  m.size = 0;
  rex_mem(true, dst, m);
  byte(0x8d);
  modrm_mem(dst, m);
  Line(text, "lea").gp(8, dst).mem(m);
}

void Assembler::shift_imm(const char *name, bool q, int dst, int imm) {
  int c = !strcmp(name, "shl") ? 4 : !strcmp(name, "shr") ? 5 : 7;
  rex(q, 0, -1, dst);
  // A shift by one has its own opcode without an immediate byte, though the text still names the
  // 1.
  byte(imm == 1 ? 0xd1 : 0xc1);
  modrm_reg(c, dst);
  if (imm != 1)
    byte(imm);
  Line(text, name).gp(q ? 8 : 4, dst).imm(imm);
}

void Assembler::push(int r) {
  // Push and pop are 64 bits wide without the W bit, so REX appears just for r8 to r15.
  rex(false, 0, -1, r);
  byte(0x50 + (r & 7));
  Line(text, "push").gp(8, r);
}

void Assembler::pop(int r) {
  rex(false, 0, -1, r);
  byte(0x58 + (r & 7));
  Line(text, "pop").gp(8, r);
}

void Assembler::align(int to) {
  // The long nop forms, written as data so that the text assembles to these very bytes.
  static const uint8_t nops[][8] = {{0x90},
                                    {0x66, 0x90},
                                    {0x0f, 0x1f, 0x00},
                                    {0x0f, 0x1f, 0x40, 0x00},
                                    {0x0f, 0x1f, 0x44, 0x00, 0x00},
                                    {0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00},
                                    {0x0f, 0x1f, 0x80, 0x00, 0x00, 0x00, 0x00},
                                    {0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}};
  // The outer modulo turns a full step into none. At size 21 with to = 16 the padding is 11,
  // written as one 8-byte and one 3-byte nop; at size 32 it is 0.
  size_t pad = (to - code.size() % to) % to;
  while (pad > 0) {
    size_t n = pad > 8 ? 8 : pad;
    static const char hex[] = "0123456789abcdef";
    Line t(text, ".byte");
    for (size_t i = 0; i < n; i++) {
      uint8_t b = nops[n - 1][i];
      byte(b);
      char w[5] = {'0', 'x', hex[b >> 4], hex[b & 15], 0};
      t.word(w);
    }
    pad -= n;
  }
}

void Assembler::ret() {
  byte(0xc3);
  Line(text, "ret");
}

// Labels are the assembler's numeric local labels, so that several kernels can share one file.
Label Assembler::new_label() {
  // An offset of -1 marks a label not bound yet. Ids start at 1, so a label's slot is id - 1.
  labels_.push_back(-1);
  return Label{(int)labels_.size()};
}

void Assembler::bind(Label l) {
  labels_[l.id - 1] = code.size();
  append_num(text, l.id);
  text += ":\n";
}

// "jne 3b", or "{disp32} jne 3f": forward jumps keep the 32-bit displacement they were given.
void Assembler::jump_text(const char *mn, int label, bool forward) {
  text += forward ? "\t{disp32} " : "\t";
  text += mn;
  text += ' ';
  append_num(text, label);
  text += forward ? "f\n" : "b\n";
}

void Assembler::jump(const char *mn, const uint8_t *shortop, size_t nshort, const uint8_t *nearop,
                     size_t nnear, Label l) {
  int64_t target = labels_[l.id - 1];
  if (target >= 0) {
    // The displacement counts from the end of the jump. With the target at 10 and a jcc at 100,
    // the short form ends at 102 and d is -92. A bound target lies behind, so just the lower limit
    // needs checking.
    int64_t d = target - (int64_t)(code.size() + nshort + 1);
    if (d >= -128) {
      code.insert(code.end(), shortop, shortop + nshort);
      byte(d);
    } else {
      code.insert(code.end(), nearop, nearop + nnear);
      imm32(target - (int64_t)(code.size() + 4));
    }
    jump_text(mn, l.id, false);
  } else {
    // Forward: the near form, which the text asks for by name.
    code.insert(code.end(), nearop, nearop + nnear);
    // Records where the four displacement bytes start, so this must come after the opcode and
    // before the placeholder is written.
    fixups_.push_back({code.size(), l.id});
    imm32(0);
    jump_text(mn, l.id, true);
  }
}

void Assembler::jcc(Cond c, Label l) {
  // The condition is the low four bits of both opcodes: jne, number 5, is 0x75 short and 0x0f 0x85
  // near.
  uint8_t s = 0x70 + c;
  uint8_t n[2] = {0x0f, (uint8_t)(0x80 + c)};
  jump(cond_names[c], &s, 1, n, 2, l);
}

void Assembler::jmp(Label l) {
  uint8_t s = 0xeb, n = 0xe9;
  jump("jmp", &s, 1, &n, 1, l);
}

void Assembler::finish() {
  for (const Fixup &f : fixups_) {
    // The displacement field ends the instruction, so at + 4 is the address the jump counts from.
    // Each label jumped to must be bound by now.
    int64_t d = labels_[f.label - 1] - (int64_t)(f.at + 4);
    std::memcpy(&code[f.at], &d, 4);
  }
  // Emptied so that a second call does not patch the same places again.
  fixups_.clear();
}

} // namespace vekto::x86
