// SPDX-License-Identifier: LGPL-2.1-or-later
// Programs: construction, the compile driver and compiled code that outlives its program.
#include "vekto/internal.h"
#include "vekto/opcodes.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace vekto {

// The public struct holds the C++ side as an untyped pointer. vekto_program_new sets it, so the
// cast is valid for programs made there. Constness of p does not carry over to the result.
ProgramPriv *priv(const VektoProgram *p) {
  return static_cast<ProgramPriv *>(p->priv);
}

// Null in gives null out, so optional strings can be copied without a test. The copy comes from
// malloc and has to be released with free, not delete. Running out of memory throws.
char *dup(const char *s) {
  if (!s)
    return nullptr;
  size_t n = std::strlen(s) + 1;
  char *d = static_cast<char *>(std::malloc(n));
  if (!d)
    throw std::bad_alloc();
  std::memcpy(d, s, n);
  return d;
}

// Copies before freeing, so value may point into the old string, and a throwing copy leaves the
// field as it was. A null value clears the field.
void set_string(char **field, const char *value) {
  char *copy = dup(value);
  std::free(*field);
  *field = copy;
}

// Records that building went wrong without stopping the caller. Only the first message is kept,
// since later ones may just follow from it, but each one is logged.
void build_error(VektoProgram *p, const std::string &message) {
  ProgramPriv *pp = priv(p);
  if (pp->build_error.empty())
    pp->build_error = message;
  VEKTO_WARNING("program %s: %s", p->name ? p->name : "(unnamed)", message.c_str());
}

// Short name of a slot for messages and listings, numbered from 1 within its kind: VEKTO_VAR_S1 +
// 2 gives "s3". A number outside the ranges gives "v" and the number itself.
std::string slot_name(int slot) {
  static const struct {
    int first, count;
    char letter;
  } ranges[] = {{VEKTO_VAR_D1, 4, 'd'}, {VEKTO_VAR_S1, 8, 's'}, {VEKTO_VAR_A1, 4, 'a'},
                {VEKTO_VAR_C1, 8, 'c'}, {VEKTO_VAR_P1, 8, 'p'}, {VEKTO_VAR_T1, 16, 't'}};
  for (const auto &r : ranges)
    if (slot >= r.first && slot < r.first + r.count)
      return std::string(1, r.letter) + std::to_string(slot - r.first + 1);
  return "v" + std::to_string(slot);
}

// Works by comparing with the first slot of the next kind, so it depends on the order
// destinations, sources, accumulators, constants, parameters, temporaries. Numbers outside the
// slots, such as the -1 of an empty operand, give NONE.
VektoVarType slot_type(int slot) {
  if (slot < 0 || slot >= VEKTO_VAR_T16 + 1)
    return VEKTO_VAR_TYPE_NONE;
  if (slot < VEKTO_VAR_S1)
    return VEKTO_VAR_TYPE_DEST;
  if (slot < VEKTO_VAR_A1)
    return VEKTO_VAR_TYPE_SRC;
  if (slot < VEKTO_VAR_C1)
    return VEKTO_VAR_TYPE_ACCUMULATOR;
  if (slot < VEKTO_VAR_P1)
    return VEKTO_VAR_TYPE_CONST;
  if (slot < VEKTO_VAR_T1)
    return VEKTO_VAR_TYPE_PARAM;
  return VEKTO_VAR_TYPE_TEMP;
}

// Marks which slots the instructions read and write. Only operand places count: a slot in a source
// place is read, one in a destination place is written, and one used in both ways gets both marks.
// Both arrays are cleared first, so callers need not set them up.
void slot_uses(const VektoProgram *p, bool read[VEKTO_N_VARIABLES],
               bool written[VEKTO_N_VARIABLES]) {
  for (int i = 0; i < VEKTO_N_VARIABLES; i++)
    read[i] = written[i] = false;
  for (int k = 0; k < p->n_insns; k++) {
    const VektoInstruction &insn = p->insns[k];
    // A place counts if the opcode has it and a variable was given; the -1 of a missing operand
    // must not be used as an index.
    for (int s = 0; s < 4; s++)
      if (insn.opcode->src_size[s] && insn.src_args[s] >= 0)
        read[insn.src_args[s]] = true;
    for (int d = 0; d < 2; d++)
      if (insn.opcode->dest_size[d] && insn.dest_args[d] >= 0)
        written[insn.dest_args[d]] = true;
  }
}

// What runs when there is no native code: the backup function if one is set, otherwise the
// emulator.
VektoExecutorFunc fallback_exec(const VektoProgram *p) {
  return p->backup_func ? p->backup_func : vekto_executor_emulate;
}

// Frees the strings of the model and leaves the pointers as they are, so the program has to be
// freed or refilled right after.
void clear_model(VektoProgram *p) {
  std::free(p->name);
  std::free(p->backup_name);
  std::free(p->init_function);
  for (VektoVariable &v : p->vars) {
    std::free(v.name);
    std::free(v.type_name);
  }
}

// Copies what describes the program, not what a compile produced. dst has to be fresh: its strings
// are overwritten without being freed.
void copy_model(VektoProgram *dst, const VektoProgram *src) {
  dst->name = dup(src->name);
  dst->backup_name = dup(src->backup_name);
  dst->backup_func = src->backup_func;
  dst->init_function = dup(src->init_function);
  dst->is_2d = src->is_2d;
  dst->constant_n = src->constant_n;
  dst->constant_m = src->constant_m;
  dst->n_multiple = src->n_multiple;
  dst->n_minimum = src->n_minimum;
  dst->n_maximum = src->n_maximum;
  for (int i = 0; i < VEKTO_N_VARIABLES; i++) {
    // The assignment copies the pointers of src too. They are replaced at once by copies, or both
    // programs would free the same strings.
    dst->vars[i] = src->vars[i];
    dst->vars[i].name = dup(src->vars[i].name);
    dst->vars[i].type_name = dup(src->vars[i].type_name);
  }
  std::memcpy(dst->insns, src->insns, sizeof dst->insns);
  dst->n_insns = src->n_insns;
  // The build error goes along, so a copy of a badly built program is still marked as such.
  priv(dst)->build_error = priv(src)->build_error;
}

namespace {

// Forgets the result of the last compile.
void release_compiled(VektoProgram *p) {
  // Native code is released through its own function and handle. Resetting the struct afterwards
  // keeps a second call from releasing it again.
  ProgramPriv *pp = priv(p);
  if (pp->native.release)
    pp->native.release(pp->native.handle);
  pp->native = NativeCode();
  pp->compiled = false;
  std::free(p->error_msg);
  std::free(p->code);
  std::free(p->asm_code);
  p->error_msg = nullptr;
  p->code = nullptr;
  p->code_size = 0;
  p->asm_code = nullptr;
  p->compile_result = VEKTO_COMPILE_RESULT_OK;
  p->target = nullptr;
  p->target_flags = 0;
  // code_exec may have pointed into the code just released, so it must go back to the fallback.
  p->code_exec = fallback_exec(p);
}

// Puts a variable in the first free slot of its kind, first to first + count - 1, and returns that
// slot number, or -1 with a build error. With two sources declared, the next one gets VEKTO_VAR_S1
// + 2. All checks come before the first write, so a failure leaves the slots unchanged.
int add_variable(VektoProgram *p, VektoVarType type, int first, int count, int size,
                 const char *name) {
  // A nonzero size is also what marks a slot as taken, so 0 must not get through here.
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    build_error(p, "variable " + std::string(name ? name : "?") + " has size " +
                       std::to_string(size) + ": sizes are 1, 2, 4 and 8");
    return -1;
  }
  if (!name || !*name) {
    build_error(p, "variable without a name");
    return -1;
  }
  // The search covers all kinds, so a temporary cannot share its name with a source.
  if (vekto_program_find_variable(p, name) >= 0) {
    build_error(p, "variable " + std::string(name) + " declared twice");
    return -1;
  }
  for (int i = first; i < first + count; i++) {
    VektoVariable &v = p->vars[i];
    if (v.size)
      continue;
    v.size = size;
    // Natural alignment is the default; with_type() and the parser's "align" may replace it
    // afterwards.
    v.alignment = size;
    v.vartype = type;
    v.name = dup(name);
    v.first_use = v.last_use = -1;
    return i;
  }
  build_error(p, "too many variables of the kind of " + std::string(name));
  return -1;
}

// Shared end of all the append functions. args lists the operands in order, and unused ones at the
// end are ignored. An unknown opcode or a full program records a build error and adds nothing.
void append(VektoProgram *p, const char *name, unsigned flags, const int *args, int n_args) {
  const VektoOpcode *op = find_opcode(name ? name : "");
  if (!op) {
    build_error(p, "unknown opcode " + std::string(name ? name : "(null)"));
    return;
  }
  if (p->n_insns >= VEKTO_N_INSNS) {
    build_error(p, "too many instructions (at most " + std::to_string(VEKTO_N_INSNS) + ")");
    return;
  }
  // Counted up only after both checks, so the new entry is always within the array.
  VektoInstruction &insn = p->insns[p->n_insns++];
  insn.opcode = op;
  insn.flags = flags;
  // All places start at -1, "no variable", so those the opcode lacks are not mistaken for slot 0.
  for (int &d : insn.dest_args)
    d = -1;
  for (int &s : insn.src_args)
    s = -1;
  // Places are filled destinations first, then sources, as the opcode has them.
  int k = 0;
  // k runs on from the destinations into the sources. With args {d, s1, s2}, an opcode with one
  // destination and one source takes d and s1 and leaves s2 alone; one with two destinations takes
  // d and s1 as destinations and s2 as source. If args runs out, the place stays -1.
  for (int i = 0; i < 2; i++)
    if (op->dest_size[i])
      insn.dest_args[i] = k < n_args ? args[k++] : -1;
  for (int i = 0; i < 4; i++)
    if (op->src_size[i])
      insn.src_args[i] = k < n_args ? args[k++] : -1;
}

// The _full forms: a type name and an alignment for a new array.
int with_type(VektoProgram *p, int var, const char *type_name, int alignment) {
  // A failed add passes its -1 through, having recorded its own error. The alignment given here
  // replaces the default, which was the element size.
  if (var >= 0) {
    vekto_program_set_type_name(p, var, type_name);
    p->vars[var].alignment = alignment;
  }
  return var;
}

// A null name means that the operand is not used and gives -1 silently. An unknown name also gives
// -1 but leaves a build error, which tells the two cases apart later.
int lookup(VektoProgram *p, const char *name) {
  if (!name)
    return -1;
  int v = vekto_program_find_variable(p, name);
  if (v < 0)
    build_error(p, "unknown variable " + std::string(name));
  return v;
}

} // namespace

// Makes release_compiled, which is local to this source, available to the rest of the library.
void reset_compiled(VektoProgram *p) {
  release_compiled(p);
}

} // namespace vekto

using namespace vekto;

extern "C" {

VektoProgram *vekto_program_new(void) {
  // Zeroed memory is part of the design: a slot with size 0 is free, and null strings can be freed
  // or replaced. The private part is a C++ object, so it is made with new and later deleted apart
  // from the struct.
  auto *p = static_cast<VektoProgram *>(std::calloc(1, sizeof(VektoProgram)));
  if (!p)
    return nullptr;
  p->priv = new ProgramPriv();
  for (VektoVariable &v : p->vars)
    v.first_use = v.last_use = -1;
  // A new program can run before any compile, through the emulator.
  p->code_exec = vekto_executor_emulate;
  return p;
}

void vekto_program_free(VektoProgram *p) {
  if (!p)
    return;
  // The order matters: release_compiled() reads the private part, so that is deleted after it, and
  // the struct itself goes last.
  release_compiled(p);
  clear_model(p);
  delete priv(p);
  std::free(p);
}

void vekto_program_set_name(VektoProgram *p, const char *name) {
  set_string(&p->name, name);
}

// A program with native code keeps running it. Otherwise the change takes effect at once, and a
// null func brings back the emulator.
void vekto_program_set_backup_function(VektoProgram *p, VektoExecutorFunc func) {
  p->backup_func = func;
  if (!priv(p)->native.exec)
    p->code_exec = fallback_exec(p);
}

void vekto_program_set_backup_name(VektoProgram *p, const char *name) {
  set_string(&p->backup_name, name);
}

// This and the setters below just store their value. A result already compiled stays as it is
// until the next compile or reset.
void vekto_program_set_2d(VektoProgram *p) {
  p->is_2d = 1;
}
void vekto_program_set_constant_n(VektoProgram *p, int n) {
  p->constant_n = n;
}
void vekto_program_set_constant_m(VektoProgram *p, int m) {
  p->constant_m = m;
}
void vekto_program_set_n_multiple(VektoProgram *p, int v) {
  p->n_multiple = v;
}
void vekto_program_set_n_minimum(VektoProgram *p, int v) {
  p->n_minimum = v;
}
void vekto_program_set_n_maximum(VektoProgram *p, int v) {
  p->n_maximum = v;
}

int vekto_program_add_destination(VektoProgram *p, int size, const char *name) {
  return add_variable(p, VEKTO_VAR_TYPE_DEST, VEKTO_VAR_D1, VEKTO_N_DEST_VARS, size, name);
}

// The _full forms add first and then set the extras, so a refused type name leaves the variable
// declared, with a build error recorded.
int vekto_program_add_destination_full(VektoProgram *p, int size, const char *name,
                                       const char *type_name, int alignment) {
  return with_type(p, vekto_program_add_destination(p, size, name), type_name, alignment);
}

int vekto_program_add_source(VektoProgram *p, int size, const char *name) {
  return add_variable(p, VEKTO_VAR_TYPE_SRC, VEKTO_VAR_S1, VEKTO_N_SRC_VARS, size, name);
}

int vekto_program_add_source_full(VektoProgram *p, int size, const char *name,
                                  const char *type_name, int alignment) {
  return with_type(p, vekto_program_add_source(p, size, name), type_name, alignment);
}

int vekto_program_add_accumulator(VektoProgram *p, int size, const char *name) {
  return add_variable(p, VEKTO_VAR_TYPE_ACCUMULATOR, VEKTO_VAR_A1, VEKTO_N_ACCUM_VARS, size, name);
}

// The value is cut to the size of the constant: -1 with size 2 is stored as 0xffff, the same as
// 65535. Size 8 skips the mask, because a shift by 64 bits is undefined.
int vekto_program_add_constant_int64(VektoProgram *p, int size, vekto_int64 value,
                                     const char *name) {
  int v = add_variable(p, VEKTO_VAR_TYPE_CONST, VEKTO_VAR_C1, VEKTO_N_CONST_VARS, size, name);
  if (v >= 0) {
    vekto_uint64 bits = static_cast<vekto_uint64>(value);
    if (size < 8)
      bits &= (vekto_uint64(1) << (8 * size)) - 1;
    p->vars[v].value = bits;
  }
  return v;
}

// The int is widened with its sign, so -2 with size 8 becomes 0xfffffffffffffffe.
int vekto_program_add_constant(VektoProgram *p, int size, int value, const char *name) {
  return vekto_program_add_constant_int64(p, size, value, name);
}

// Stores the bit pattern, not the number: 1.0f becomes 0x3f800000. The unsigned cast keeps the
// upper half zero for negative values, whose top bit is set.
int vekto_program_add_constant_float(VektoProgram *p, int size, float value, const char *name) {
  vekto_union32 u;
  u.f = value;
  return vekto_program_add_constant_int64(p, size, static_cast<vekto_uint32>(u.i), name);
}

// Stores the 64-bit pattern, so the size should be 8; the mask for a smaller one would keep just
// the low bytes.
int vekto_program_add_constant_double(VektoProgram *p, int size, double value, const char *name) {
  vekto_union64 u;
  u.f = value;
  return vekto_program_add_constant_int64(p, size, u.i, name);
}

// Parameters of all types share one set of slots; param_type is what tells them apart.
static int add_parameter(VektoProgram *p, int size, const char *name, VektoParamType type) {
  int v = add_variable(p, VEKTO_VAR_TYPE_PARAM, VEKTO_VAR_P1, VEKTO_N_PARAM_VARS, size, name);
  if (v >= 0)
    p->vars[v].param_type = type;
  return v;
}

int vekto_program_add_parameter(VektoProgram *p, int size, const char *name) {
  return add_parameter(p, size, name, VEKTO_PARAM_TYPE_INT);
}
int vekto_program_add_parameter_float(VektoProgram *p, int size, const char *name) {
  return add_parameter(p, size, name, VEKTO_PARAM_TYPE_FLOAT);
}
int vekto_program_add_parameter_int64(VektoProgram *p, int size, const char *name) {
  return add_parameter(p, size, name, VEKTO_PARAM_TYPE_INT64);
}
int vekto_program_add_parameter_double(VektoProgram *p, int size, const char *name) {
  return add_parameter(p, size, name, VEKTO_PARAM_TYPE_DOUBLE);
}

int vekto_program_add_temporary(VektoProgram *p, int size, const char *name) {
  return add_variable(p, VEKTO_VAR_TYPE_TEMP, VEKTO_VAR_T1, VEKTO_N_TEMP_VARS, size, name);
}

// A null type_name removes the type. A name that is refused leaves the old one in place, and a
// slot number out of range, such as the -1 of a failed add, is ignored.
void vekto_program_set_type_name(VektoProgram *p, int var, const char *type_name) {
  if (var < 0 || var >= VEKTO_N_VARIABLES)
    return;
  if (type_name && !is_c_identifier(type_name, true)) {
    build_error(p, "type name " + std::string(type_name) + " is not a C identifier");
    return;
  }
  set_string(&p->vars[var].type_name, type_name);
}

// Slots with size 0 are free and are skipped. Names are unique across kinds, so the first match is
// the only one. Returns -1 without a build error, which lets callers use it as a plain test.
int vekto_program_find_variable(VektoProgram *p, const char *name) {
  if (!name)
    return -1;
  for (int i = 0; i < VEKTO_N_VARIABLES; i++)
    if (p->vars[i].size && p->vars[i].name && std::strcmp(p->vars[i].name, name) == 0)
      return i;
  return -1;
}

// Also serves opcodes with a single source: s2 is then not used.
void vekto_program_append(VektoProgram *p, const char *opcode, int d, int s1, int s2) {
  int args[] = {d, s1, s2};
  append(p, opcode, 0, args, 3);
}

void vekto_program_append_ds(VektoProgram *p, const char *opcode, int d, int s) {
  int args[] = {d, s};
  append(p, opcode, 0, args, 2);
}

void vekto_program_append_dds(VektoProgram *p, const char *opcode, int d1, int d2, int s) {
  int args[] = {d1, d2, s};
  append(p, opcode, 0, args, 3);
}

// Takes flags and up to four operands in the order of the opcode's places, destinations first. The
// parser adds its instructions through this one.
void vekto_program_append_2(VektoProgram *p, const char *opcode, unsigned int flags, int arg0,
                            int arg1, int arg2, int arg3) {
  int args[] = {arg0, arg1, arg2, arg3};
  append(p, opcode, flags, args, 4);
}

// The braces evaluate the lookups from left to right, so if several names are unknown, the first
// is the one kept as the build error. Pass null for s2 if the opcode has one source.
void vekto_program_append_str(VektoProgram *p, const char *opcode, const char *d, const char *s1,
                              const char *s2) {
  int args[] = {lookup(p, d), lookup(p, s1), lookup(p, s2)};
  append(p, opcode, 0, args, 3);
}

void vekto_program_append_ds_str(VektoProgram *p, const char *opcode, const char *d,
                                 const char *s) {
  int args[] = {lookup(p, d), lookup(p, s)};
  append(p, opcode, 0, args, 2);
}

void vekto_program_append_dds_str(VektoProgram *p, const char *opcode, const char *d1,
                                  const char *d2, const char *s) {
  int args[] = {lookup(p, d1), lookup(p, d2), lookup(p, s)};
  append(p, opcode, 0, args, 3);
}

// Drops the last result, checks the program, lets the target fill a job and takes over what it
// made. On failure the reason is in error_msg, and the program still runs through its fallback.
VektoCompileResult vekto_program_compile_full(VektoProgram *p, const VektoTarget *target,
                                              unsigned int flags) {
  release_compiled(p);
  ProgramPriv *pp = priv(p);
  // Set before anything can fail: vekto_program_take_code looks at it and does not try a failed
  // compile a second time.
  pp->compiled = true;
  p->target = target;
  p->target_flags = flags;
  int result = VEKTO_COMPILE_RESULT_OK;
  std::string message;
  CompileJob job;
  if (!target) {
    result = VEKTO_COMPILE_RESULT_NO_TARGET;
    message = "no such target";
  } else if (check_program(p, &result, &message, &job.invariant, p)) {
    job.program = p;
    job.target = target;
    job.flags = flags;
    // Running out of memory becomes an ordinary failed result, as no exception should leave a C
    // function.
    try {
      target->compile(job);
    } catch (const std::bad_alloc &) {
      job.fail(VEKTO_COMPILE_RESULT_UNKNOWN_COMPILE, "out of memory");
    }
    result = job.result;
    message = job.error_msg;
  }
  p->compile_result = result;
  if (!VEKTO_COMPILE_RESULT_IS_SUCCESSFUL(result)) {
    // A target may have made native code before it failed. The program does not take it over, so
    // it is released here.
    if (job.native.release)
      job.native.release(job.native.handle);
    p->error_msg = dup(message.empty() ? "compile failed" : message.c_str());
    VEKTO_WARNING("program %s failed to compile: %s", p->name ? p->name : "(unnamed)",
                  p->error_msg);
    return static_cast<VektoCompileResult>(result);
  }
  p->asm_code = dup(job.text.c_str());
  // An empty code buffer is left as null with size 0, for instance when a target gives only text.
  if (!job.code.empty()) {
    p->code = static_cast<unsigned char *>(std::malloc(job.code.size()));
    std::memcpy(p->code, job.code.data(), job.code.size());
    p->code_size = static_cast<int>(job.code.size());
  }
  // From here the program owns the native code, and release_compiled() gives it back.
  pp->native = job.native;
  // "VEKTO_CODE=backup" keeps the compiled code but runs the backup function.
  if (job.native.exec && !code_env_has("backup"))
    p->code_exec = job.native.exec;
  return static_cast<VektoCompileResult>(result);
}

// Default flags are asked for only when there is a target; a null one goes on and comes back as
// the "no such target" result.
VektoCompileResult vekto_program_compile_for_target(VektoProgram *p, const VektoTarget *target) {
  return vekto_program_compile_full(p, target, target ? vekto_target_get_default_flags(target) : 0);
}

VektoCompileResult vekto_program_compile(VektoProgram *p) {
  return vekto_program_compile_for_target(p, vekto_target_get_default());
}

void vekto_program_reset(VektoProgram *p) {
  release_compiled(p);
}

const char *vekto_program_get_name(VektoProgram *p) {
  return p->name;
}
// Null unless the last compile succeeded. This string, the error and the machine code belong to
// the program and are gone after the next compile or reset.
const char *vekto_program_get_asm_code(VektoProgram *p) {
  return p->asm_code;
}
const char *vekto_program_get_error(VektoProgram *p) {
  return p->error_msg;
}
const unsigned char *vekto_program_get_machine_code(VektoProgram *p) {
  return p->code;
}
int vekto_program_get_code_size(VektoProgram *p) {
  return p->code_size;
}

} // extern "C"

// A VektoCode keeps the program's model for the emulator, and the native code it took.
struct CodePriv {
  // A separate copy owned by the VektoCode, so the original program may be changed or freed.
  VektoProgram *model;
  NativeCode native;
};

namespace vekto {
// The way back from compiled code to its variables and instructions. The model stays owned by c.
const VektoProgram *code_model(const VektoCode *c) {
  return static_cast<CodePriv *>(c->priv)->model;
}
} // namespace vekto

extern "C" {

// Moves the native code out of the program into an object of its own and compiles first if that
// has not been done. If the compile failed there is no native code, and exec is then the backup
// function or the emulator.
VektoCode *vekto_program_take_code(VektoProgram *p) {
  if (!priv(p)->compiled)
    vekto_program_compile(p);
  auto *c = static_cast<VektoCode *>(std::calloc(1, sizeof(VektoCode)));
  auto *cp = new CodePriv();
  cp->model = vekto_program_new();
  copy_model(cp->model, p);
  // Copied and then cleared in the program, so that exactly one owner calls release.
  cp->native = priv(p)->native;
  priv(p)->native = NativeCode(); // the code now belongs to c
  c->priv = cp;
  c->name = dup(p->name);
  // Has to be read before the program is put back on its fallback below.
  c->exec = p->code_exec;
  // The code bytes are copied and not moved, so the program can still show its listing and machine
  // code afterwards.
  if (p->code_size) {
    c->code = static_cast<unsigned char *>(std::malloc(p->code_size));
    std::memcpy(c->code, p->code, p->code_size);
    c->code_size = p->code_size;
  }
  // The program no longer owns native code: it runs its fallback until compiled again.
  p->code_exec = fallback_exec(p);
  return c;
}

void vekto_code_free(VektoCode *c) {
  if (!c)
    return;
  // The model was never compiled and holds no native code itself, so freeing it does not release
  // the code a second time.
  auto *cp = static_cast<CodePriv *>(c->priv);
  if (cp->native.release)
    cp->native.release(cp->native.handle);
  vekto_program_free(cp->model);
  delete cp;
  std::free(c->name);
  std::free(c->code);
  std::free(c);
}

} // extern "C"
