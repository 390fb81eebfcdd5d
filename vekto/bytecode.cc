// SPDX-License-Identifier: LGPL-2.1-or-later
// Bytecode: a program as bytes that generated code embeds and the library reads back.
//
// Layout: "VK", version 1, then records (a tag byte and its payload) up to tag 0. Integers are
// zigzag LEB128, strings a length + 1 (0: none) and the bytes. A record per setting that is not
// the default, one per used variable slot in slot order, one per instruction in order.
#include "vekto/internal.h"
#include "vekto/opcodes.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vekto {
namespace {

// Turns a VektoProgram into a compact byte string and back. vekto_bytecode_from_program appends
// records through Writer; both loading functions wrap their input in a Reader and share
// read_program, which rebuilds the program record by record. Reader keeps one sticky ok flag: once
// it is false, read_program frees the half-built program and returns null. Tag values are part of
// the stored format and also fix the record order, so writer and reader must change together.
// Opcodes are stored as indexes into the sys set, which ties the bytes to that table's order.
enum Tag : uint8_t {
  END = 0,
  NAME,
  BACKUP_NAME,
  INIT_FUNCTION,
  IS_2D,
  CONSTANT_N,
  CONSTANT_M,
  N_MULTIPLE,
  N_MINIMUM,
  N_MAXIMUM,
  // From this tag on records may repeat; the settings above may appear once at most.
  VARIABLE,
  INSTRUCTION,
};
constexpr uint8_t VERSION = 1;
constexpr uint8_t NO_SLOT = 0xff;

struct Writer {
  std::vector<uint8_t> out;
  void byte(uint8_t b) { out.push_back(b); }
  // Low seven bits go first, with 0x80 meaning that more follow: 300 becomes 0xac 0x02. The do
  // loop makes 0 one byte instead of none.
  void uvar(uint64_t v) {
    do {
      uint8_t b = v & 0x7f;
      v >>= 7;
      byte(static_cast<uint8_t>(b | (v ? 0x80 : 0)));
    } while (v);
  }
  // Zigzag puts the sign in the lowest bit so that small negatives stay short: -1 becomes 1, 1
  // becomes 2, -3 becomes 5.
  void svar(int64_t v) { uvar((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
  void str(const char *s) {
    if (!s) {
      uvar(0);
      return;
    }
    size_t n = std::strlen(s);
    uvar(n + 1);
    out.insert(out.end(), s, s + n);
  }
};

struct Reader {
  const uint8_t *p;
  const uint8_t *end; // nullptr: trusted, unbounded
  bool ok = true;
  // ok is never set back to true, so one failure also stops later reads, and callers may read
  // several fields before testing it.
  bool more(size_t n) {
    if (end && static_cast<size_t>(end - p) < n)
      ok = false;
    return ok;
  }
  uint8_t byte() {
    if (!more(1))
      return 0;
    return *p++;
  }
  uint64_t uvar() {
    uint64_t v = 0;
    for (int shift = 0; ok; shift += 7) {
      uint8_t b = byte();
      // Nine bytes carry 63 bits, so the tenth may add just bit 63; larger values fail instead of
      // losing bits.
      if (shift > 63 || (shift == 63 && (b & 0x7e))) {
        ok = false;
        break;
      }
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) {
        // For example, 0x80 0x00 would be a second spelling of 0.
        if (b == 0 && shift > 0)
          ok = false; // only the shortest form is bytecode
        break;
      }
    }
    return v;
  }
  int64_t svar() {
    uint64_t u = uvar();
    // ~(u & 1) + 1 is 0 for even u and all ones for odd u, so 5 gives 2 with its bits flipped,
    // which is -3.
    return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
  }
  int int_value() {
    int64_t v = svar();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
      ok = false;
    return static_cast<int>(v);
  }
  // Returns whether a string was there; its bytes go to *s.
  bool str(std::string *s) {
    uint64_t n = uvar();
    if (!ok || n == 0)
      return false;
    n--;
    // The size cap also limits a reader without an end, where more() cannot; both tests come
    // before p moves.
    if (n > (1u << 20) || !more(n)) {
      ok = false;
      return false;
    }
    s->assign(reinterpret_cast<const char *>(p), n);
    p += n;
    return true;
  }
};

void set_opt_string(char **field, Reader &r) {
  std::string s;
  if (r.str(&s)) {
    // The field is a C string, so a zero byte inside would cut the name short, and saving it again
    // would give other bytes.
    if (s.find('\0') != std::string::npos)
      r.ok = false;
    else
      set_string(field, s.c_str());
  }
}

VektoProgram *read_program(Reader r) {
  // Input that is too short reads as 0 and fails the match; no program exists yet, so nothing
  // needs freeing.
  if (r.byte() != 'V' || r.byte() != 'K' || r.byte() != VERSION)
    return nullptr;
  VektoProgram *p = vekto_program_new();
  const VektoOpcodeSet *set = sys_opcodes();
  int last_var = -1;
  int last_tag = END;
  while (r.ok) {
    uint8_t tag = r.byte();
    if (!r.ok || tag == END)
      break;
    // One canonical form: settings once each and in tag order, then variables, then code.
    if (tag < last_tag || (tag == last_tag && tag < VARIABLE)) {
      r.ok = false;
      break;
    }
    last_tag = tag;
    switch (tag) {
    case NAME:
      set_opt_string(&p->name, r);
      r.ok = r.ok && p->name;
      break;
    case BACKUP_NAME:
      set_opt_string(&p->backup_name, r);
      r.ok = r.ok && p->backup_name;
      break;
    case INIT_FUNCTION:
      set_opt_string(&p->init_function, r);
      r.ok = r.ok && p->init_function;
      break;
    case IS_2D:
      p->is_2d = 1;
      break;
    case CONSTANT_N:
      p->constant_n = r.int_value();
      // The writer leaves out zero settings, so a stored zero is not the canonical form.
      r.ok = r.ok && p->constant_n != 0;
      break;
    case CONSTANT_M:
      p->constant_m = r.int_value();
      r.ok = r.ok && p->constant_m != 0;
      break;
    case N_MULTIPLE:
      p->n_multiple = r.int_value();
      r.ok = r.ok && p->n_multiple != 0;
      break;
    case N_MINIMUM:
      p->n_minimum = r.int_value();
      r.ok = r.ok && p->n_minimum != 0;
      break;
    case N_MAXIMUM:
      p->n_maximum = r.int_value();
      r.ok = r.ok && p->n_maximum != 0;
      break;
    case VARIABLE: {
      int slot = r.byte();
      int vartype = r.byte();
      int size = r.byte();
      int param_type = r.byte();
      int alignment = r.int_value();
      vekto_uint64 value = r.uvar();
      // Slots must rise strictly, which rules out duplicates, and the type must be the one
      // slot_type gives for that slot. The tests come before vars is indexed.
      if (!r.ok || slot >= VEKTO_N_VARIABLES || slot <= last_var || vartype != slot_type(slot) ||
          (size != 1 && size != 2 && size != 4 && size != 8) || param_type > 3) {
        r.ok = false;
        break;
      }
      last_var = slot;
      VektoVariable &v = p->vars[slot];
      v.vartype = static_cast<VektoVarType>(vartype);
      v.size = size;
      v.param_type = param_type;
      v.alignment = alignment;
      v.value = value;
      set_opt_string(&v.name, r);
      set_opt_string(&v.type_name, r);
      break;
    }
    case INSTRUCTION: {
      uint64_t index = r.uvar();
      uint64_t flags = r.uvar();
      if (!r.ok || index >= static_cast<uint64_t>(set->n_opcodes) || flags > 0xffffffffu ||
          p->n_insns >= VEKTO_N_INSNS) {
        r.ok = false;
        break;
      }
      VektoInstruction &insn = p->insns[p->n_insns++];
      insn.opcode = &set->opcodes[index];
      insn.flags = static_cast<unsigned>(flags);
      // An operand byte is present only where the opcode has a size for it, as in the writer;
      // reading one too many would shift all that follows. A slot beyond the range is still
      // returned but clears ok, so the program is discarded.
      auto operand = [&](int size) {
        if (!size)
          return -1;
        int s = r.byte();
        if (s == NO_SLOT)
          return -1;
        if (s >= VEKTO_N_VARIABLES)
          r.ok = false;
        return s;
      };
      for (int d = 0; d < 2; d++)
        insn.dest_args[d] = operand(insn.opcode->dest_size[d]);
      for (int s = 0; s < 4; s++)
        insn.src_args[s] = operand(insn.opcode->src_size[s]);
      break;
    }
    default:
      r.ok = false;
    }
  }
  // With a known end, END must be the last byte; leftovers are an error.
  if (!r.ok || (r.end && r.p != r.end)) {
    vekto_program_free(p);
    return nullptr;
  }
  p->code_exec = fallback_exec(p);
  return p;
}

} // namespace
} // namespace vekto

using namespace vekto;

extern "C" {

// The caller owns the result and releases it with vekto_bytecode_free.
VektoBytecode *vekto_bytecode_from_program(VektoProgram *p) {
  Writer w;
  w.byte('V');
  w.byte('K');
  w.byte(VERSION);
  auto string_record = [&](Tag tag, const char *s) {
    if (s) {
      w.byte(tag);
      w.str(s);
    }
  };
  auto int_record = [&](Tag tag, int v) {
    if (v) {
      w.byte(tag);
      w.svar(v);
    }
  };
  string_record(NAME, p->name);
  string_record(BACKUP_NAME, p->backup_name);
  string_record(INIT_FUNCTION, p->init_function);
  if (p->is_2d)
    w.byte(IS_2D);
  int_record(CONSTANT_N, p->constant_n);
  int_record(CONSTANT_M, p->constant_m);
  int_record(N_MULTIPLE, p->n_multiple);
  int_record(N_MINIMUM, p->n_minimum);
  int_record(N_MAXIMUM, p->n_maximum);
  for (int slot = 0; slot < VEKTO_N_VARIABLES; slot++) {
    const VektoVariable &v = p->vars[slot];
    // Size 0 marks a slot that is not in use.
    if (!v.size)
      continue;
    w.byte(VARIABLE);
    w.byte(static_cast<uint8_t>(slot));
    w.byte(static_cast<uint8_t>(v.vartype));
    w.byte(static_cast<uint8_t>(v.size));
    w.byte(static_cast<uint8_t>(v.param_type & 3));
    w.svar(v.alignment);
    w.uvar(v.value);
    w.str(v.name);
    w.str(v.type_name);
  }
  const VektoOpcodeSet *set = sys_opcodes();
  for (int k = 0; k < p->n_insns; k++) {
    const VektoInstruction &insn = p->insns[k];
    w.byte(INSTRUCTION);
    // The opcode pointer must point into the sys table, or the difference is no valid index.
    w.uvar(static_cast<uint64_t>(insn.opcode - set->opcodes));
    w.uvar(insn.flags);
    auto operand = [&](int size, int slot) {
      // An unset or out-of-range slot is stored as NO_SLOT and read back as -1.
      if (size)
        w.byte(slot < 0 || slot >= VEKTO_N_VARIABLES ? NO_SLOT : static_cast<uint8_t>(slot));
    };
    for (int d = 0; d < 2; d++)
      operand(insn.opcode->dest_size[d], insn.dest_args[d]);
    for (int s = 0; s < 4; s++)
      operand(insn.opcode->src_size[s], insn.src_args[s]);
  }
  w.byte(END);
  auto *bc = static_cast<VektoBytecode *>(std::malloc(sizeof(VektoBytecode)));
  bc->length = static_cast<int>(w.out.size());
  bc->bytecode = static_cast<vekto_uint8 *>(std::malloc(w.out.size()));
  std::memcpy(bc->bytecode, w.out.data(), w.out.size());
  return bc;
}

void vekto_bytecode_free(VektoBytecode *bc) {
  if (!bc)
    return;
  std::free(bc->bytecode);
  std::free(bc);
}

VektoProgram *vekto_program_new_from_static_bytecode(const vekto_uint8 *bytecode) {
  return bytecode ? read_program(Reader{bytecode, nullptr}) : nullptr;
}

VektoProgram *vekto_program_new_from_bytecode(const vekto_uint8 *bytecode, int length) {
  if (!bytecode || length <= 0)
    return nullptr;
  return read_program(Reader{bytecode, bytecode + length});
}

} // extern "C"
