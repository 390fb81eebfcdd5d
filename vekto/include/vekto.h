/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Vekto: a run-time compiler for small SIMD kernels.
 *
 * A kernel (a VektoProgram) is a list of element-wise instructions over arrays, constants,
 * parameters, temporaries and accumulators. Build one with the vekto_program_* calls or parse
 * .vekto source, compile it for a target, and run it through an executor. A kernel that a target
 * cannot compile still runs: through its backup function, else through the reference emulator.
 * See docs/vekto.md. */
#ifndef VEKTO_VEKTO_H
#define VEKTO_VEKTO_H

#include <stddef.h>
#include <vekto/vekto-types.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VEKTO_API __attribute__((visibility("default")))
#else
#define VEKTO_API
#endif

/* ---- Limits and variable slots ---- */

#define VEKTO_N_VARIABLES 64
#define VEKTO_N_DEST_VARS 4
#define VEKTO_N_SRC_VARS 8
#define VEKTO_N_ACCUM_VARS 4
#define VEKTO_N_CONST_VARS 8
#define VEKTO_N_PARAM_VARS 8
#define VEKTO_N_TEMP_VARS 16
#define VEKTO_N_INSNS 128

/* Slot indexes: every variable of a program lives in one fixed slot. */
enum {
  VEKTO_VAR_D1 = 0, VEKTO_VAR_D2, VEKTO_VAR_D3, VEKTO_VAR_D4,
  VEKTO_VAR_S1 = 4, VEKTO_VAR_S2, VEKTO_VAR_S3, VEKTO_VAR_S4,
  VEKTO_VAR_S5, VEKTO_VAR_S6, VEKTO_VAR_S7, VEKTO_VAR_S8,
  VEKTO_VAR_A1 = 12, VEKTO_VAR_A2, VEKTO_VAR_A3, VEKTO_VAR_A4,
  VEKTO_VAR_C1 = 16, VEKTO_VAR_C2, VEKTO_VAR_C3, VEKTO_VAR_C4,
  VEKTO_VAR_C5, VEKTO_VAR_C6, VEKTO_VAR_C7, VEKTO_VAR_C8,
  VEKTO_VAR_P1 = 24, VEKTO_VAR_P2, VEKTO_VAR_P3, VEKTO_VAR_P4,
  VEKTO_VAR_P5, VEKTO_VAR_P6, VEKTO_VAR_P7, VEKTO_VAR_P8,
  VEKTO_VAR_T1 = 32, VEKTO_VAR_T2, VEKTO_VAR_T3, VEKTO_VAR_T4,
  VEKTO_VAR_T5, VEKTO_VAR_T6, VEKTO_VAR_T7, VEKTO_VAR_T8,
  VEKTO_VAR_T9, VEKTO_VAR_T10, VEKTO_VAR_T11, VEKTO_VAR_T12,
  VEKTO_VAR_T13, VEKTO_VAR_T14, VEKTO_VAR_T15, VEKTO_VAR_T16
};

typedef enum {
  VEKTO_VAR_TYPE_NONE = 0,
  VEKTO_VAR_TYPE_DEST,
  VEKTO_VAR_TYPE_SRC,
  VEKTO_VAR_TYPE_ACCUMULATOR,
  VEKTO_VAR_TYPE_CONST,
  VEKTO_VAR_TYPE_PARAM,
  VEKTO_VAR_TYPE_TEMP
} VektoVarType;

/* How a parameter's value is passed. int: params[slot] (sign-extended to 8-byte elements);
 * int64 and double: the lower 32 bits in params[slot], the upper 32 bits in
 * params[VEKTO_VAR_T1 + slot - VEKTO_VAR_P1]. */
typedef enum {
  VEKTO_PARAM_TYPE_INT = 0,
  VEKTO_PARAM_TYPE_FLOAT = 1,
  VEKTO_PARAM_TYPE_INT64 = 2,
  VEKTO_PARAM_TYPE_DOUBLE = 3
} VektoParamType;

typedef struct _VektoVariable {
  char *name;         /* as declared; NULL for an unused slot */
  char *type_name;    /* C type name ("int16_t"), or NULL */
  int size;           /* element size in bytes (1, 2, 4, 8); 0: slot unused */
  VektoVarType vartype;
  int param_type;     /* VektoParamType, parameters only */
  int alignment;      /* bytes the array pointer is aligned to; equals size unless set */
  vekto_uint64 value; /* constants: the value, in the low `size` bytes */
  /* Filled in by the checks a compile runs: */
  int used;      /* some instruction names it */
  int first_use; /* index of the first and last instruction naming it, -1 if none */
  int last_use;
} VektoVariable;

/* ---- Opcodes ---- */

#define VEKTO_OPCODE_FLAG_ACCUMULATOR (1 << 0) /* destination is an accumulator */
#define VEKTO_OPCODE_FLAG_FLOAT_SRC (1 << 1)   /* sources are floats */
#define VEKTO_OPCODE_FLAG_FLOAT_DEST (1 << 2)  /* destination is a float */
#define VEKTO_OPCODE_FLAG_SCALAR (1 << 3)      /* second source: constant or parameter only */

typedef struct _VektoOpcodeExecutor VektoOpcodeExecutor;
/* Runs one opcode over n elements: src_ptrs[i] and dest_ptrs[i] point at n packed elements of
 * the opcode's sizes (a constant or parameter source is repeated n times). */
typedef void (*VektoOpcodeEmulateFunc) (VektoOpcodeExecutor *ex, int n);

typedef struct _VektoOpcode {
  char name[16];
  unsigned int flags;
  int dest_size[2]; /* bytes; 0: absent */
  int src_size[4];
  VektoOpcodeEmulateFunc emulate;
  void *emulate_user;
} VektoOpcode;

struct _VektoOpcodeExecutor {
  const VektoOpcode *opcode;
  void *src_ptrs[4];
  void *dest_ptrs[2];
};

typedef struct _VektoOpcodeSet {
  char prefix[8];
  int n_opcodes;
  const VektoOpcode *opcodes;
} VektoOpcodeSet;

/* ---- Programs ---- */

#define VEKTO_INSTRUCTION_FLAG_INVARIANT (1 << 0) /* same value for every element */

typedef struct _VektoInstruction {
  const VektoOpcode *opcode;
  int dest_args[2]; /* slot indexes; -1: none */
  int src_args[4];
  unsigned int flags;
} VektoInstruction;

typedef struct _VektoExecutor VektoExecutor;
typedef void (*VektoExecutorFunc) (VektoExecutor *ex);

typedef struct _VektoTarget VektoTarget;

typedef struct _VektoProgram {
  char *name;
  char *backup_name;             /* backup function named in the source, or NULL */
  VektoExecutorFunc backup_func; /* set with vekto_program_set_backup_function */
  char *init_function;           /* init function named in the source file, or NULL */
  int is_2d;
  int constant_n; /* 0: n varies */
  int constant_m; /* 0: m varies (2-D kernels) */
  int n_multiple; /* 0: none */
  int n_minimum;  /* 0: none */
  int n_maximum;  /* 0: none */

  VektoVariable vars[VEKTO_N_VARIABLES];
  VektoInstruction insns[VEKTO_N_INSNS];
  int n_insns;

  /* Result of the last compile. */
  int compile_result;        /* VektoCompileResult */
  char *error_msg;           /* why it failed, or NULL */
  const VektoTarget *target; /* target of the last compile */
  unsigned int target_flags;
  VektoExecutorFunc code_exec; /* what an executor calls: native code, backup or emulator */
  unsigned char *code;         /* machine code bytes (native targets), or NULL */
  int code_size;
  char *asm_code; /* assembly or C text of the last compile */

  void *priv; /* the library's own */
} VektoProgram;

/* Compile results: below 256 the kernel compiled; 256 and above it did not (it still runs). */
typedef enum {
  VEKTO_COMPILE_RESULT_OK = 0,
  VEKTO_COMPILE_RESULT_UNKNOWN_COMPILE = 0x100, /* the target failed */
  VEKTO_COMPILE_RESULT_MISSING_RULE = 0x101,    /* the target has no code for an opcode */
  VEKTO_COMPILE_RESULT_UNKNOWN_PARSE = 0x200,   /* the program itself is wrong */
  VEKTO_COMPILE_RESULT_PARSE = 0x201,
  VEKTO_COMPILE_RESULT_VARIABLE = 0x202,
  VEKTO_COMPILE_RESULT_NO_TARGET = 0x203 /* no such target, or it cannot run here */
} VektoCompileResult;

#define VEKTO_COMPILE_RESULT_IS_SUCCESSFUL(x) ((x) < 0x100)
#define VEKTO_COMPILE_RESULT_IS_FATAL(x) ((x) >= 0x200)

/* ---- Executors ----
 * The calling convention of compiled code: void func (VektoExecutor *ex). Arrays and strides
 * (in bytes) are read from arrays[] and params[] at the slot index of the array, parameters
 * from params[], n from n, m from VEKTO_EXECUTOR_M; sums go to accumulators[]. */

struct _VektoExecutor {
  VektoProgram *program; /* 0 when run through a VektoCode (then arrays[VEKTO_VAR_A2]) */
  int n;
  int counter1, counter2, counter3; /* scratch for compiled code */
  void *arrays[VEKTO_N_VARIABLES];
  int params[VEKTO_N_VARIABLES];
  int accumulators[VEKTO_N_ACCUM_VARS];
};

/* m of a 2-D kernel lives in the (otherwise unused) parameter word of slot A1. */
#define VEKTO_EXECUTOR_M(ex) ((ex)->params[VEKTO_VAR_A1])
/* The VektoCode a program-less executor runs. */
#define VEKTO_EXECUTOR_CODE(ex) ((VektoCode *) (ex)->arrays[VEKTO_VAR_A2])

/* Compiled code that outlives its program (vekto_program_take_code). */
typedef struct _VektoCode {
  VektoExecutorFunc exec;
  char *name;
  unsigned char *code; /* machine code bytes, or NULL */
  int code_size;
  void *priv; /* the library's own */
} VektoCode;

/* One-time initialisation, safe from any number of threads. */
typedef struct _VektoOnce {
  int state; /* 0 not started, 1 being built, 2 done; touched only with atomics */
  void *value;
} VektoOnce;
#define VEKTO_ONCE_INIT { 0, NULL }

/* Parse errors: source is the text of the offending line. */
typedef struct _VektoParseError {
  char *source;
  int line_number;
  char *text;
} VektoParseError;

typedef struct _VektoBytecode {
  vekto_uint8 *bytecode;
  int length;
} VektoBytecode;

/* ---- Target flags ---- */

/* "c" target */
#define VEKTO_TARGET_C_C99 (1 << 0)    /* reserved: the text is always C99 */
#define VEKTO_TARGET_C_BARE (1 << 1)   /* only the function body */
#define VEKTO_TARGET_C_NOEXEC (1 << 2) /* body of a plain function (d1, s1, p1, n, m...) */
#define VEKTO_TARGET_C_OPCODE (1 << 3) /* reserved */

/* "sse" target */
#define VEKTO_TARGET_SSE_SSE2 (1 << 0)
#define VEKTO_TARGET_SSE_SSE3 (1 << 1)
#define VEKTO_TARGET_SSE_SSSE3 (1 << 2)
#define VEKTO_TARGET_SSE_SSE4_1 (1 << 3)
#define VEKTO_TARGET_SSE_SSE4_2 (1 << 4)
#define VEKTO_TARGET_SSE_SSE4A (1 << 5)
#define VEKTO_TARGET_SSE_SSE5 (1 << 6)
#define VEKTO_TARGET_SSE_AVX2 (1 << 7)
#define VEKTO_TARGET_SSE_FRAME_POINTER (1 << 8)

/* ---- Library ---- */

VEKTO_API void vekto_init (void);
VEKTO_API const char *vekto_version_string (void); /* "0.4.42" */
/* Reports an internal assertion or message at a debug level (1 error ... 5 log); printed when
 * level <= VEKTO_DEBUG (default 1). The caller decides whether to abort. */
VEKTO_API void vekto_debug_print (int level, const char *file, const char *func, int line,
                                  const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 5, 6)))
#endif
    ;
VEKTO_API int vekto_debug_get_level (void);
VEKTO_API void vekto_debug_set_level (int level);

/* ---- Processor ---- */

VEKTO_API void vekto_get_data_cache_sizes (int *level1, int *level2, int *level3);
VEKTO_API void vekto_get_cpu_family_model_stepping (int *family, int *model, int *stepping);
VEKTO_API const char *vekto_get_cpu_name (void);

/* ---- Opcode sets ---- */

VEKTO_API const VektoOpcodeSet *vekto_opcode_set_get (const char *name); /* "sys" */
VEKTO_API const VektoOpcode *vekto_opcode_find_by_name (const VektoOpcodeSet *set,
                                                        const char *name);
VEKTO_API int vekto_opcode_set_find_by_opcode (const VektoOpcodeSet *set,
                                               const VektoOpcode *opcode);

/* ---- Program construction ---- */

VEKTO_API VektoProgram *vekto_program_new (void);
VEKTO_API void vekto_program_free (VektoProgram *p);
VEKTO_API void vekto_program_set_name (VektoProgram *p, const char *name);
VEKTO_API void vekto_program_set_backup_function (VektoProgram *p, VektoExecutorFunc func);
VEKTO_API void vekto_program_set_backup_name (VektoProgram *p, const char *name);
VEKTO_API void vekto_program_set_2d (VektoProgram *p);
VEKTO_API void vekto_program_set_constant_n (VektoProgram *p, int n);
VEKTO_API void vekto_program_set_constant_m (VektoProgram *p, int m);
VEKTO_API void vekto_program_set_n_multiple (VektoProgram *p, int multiple);
VEKTO_API void vekto_program_set_n_minimum (VektoProgram *p, int minimum);
VEKTO_API void vekto_program_set_n_maximum (VektoProgram *p, int maximum);

/* Each returns the slot index of the new variable, or -1 (no free slot, bad size or name; the
 * program then fails to compile and says why). */
VEKTO_API int vekto_program_add_destination (VektoProgram *p, int size, const char *name);
VEKTO_API int vekto_program_add_destination_full (VektoProgram *p, int size, const char *name,
                                                  const char *type_name, int alignment);
VEKTO_API int vekto_program_add_source (VektoProgram *p, int size, const char *name);
VEKTO_API int vekto_program_add_source_full (VektoProgram *p, int size, const char *name,
                                             const char *type_name, int alignment);
VEKTO_API int vekto_program_add_accumulator (VektoProgram *p, int size, const char *name);
VEKTO_API int vekto_program_add_constant (VektoProgram *p, int size, int value, const char *name);
VEKTO_API int vekto_program_add_constant_int64 (VektoProgram *p, int size, vekto_int64 value,
                                                const char *name);
VEKTO_API int vekto_program_add_constant_float (VektoProgram *p, int size, float value,
                                                const char *name);
VEKTO_API int vekto_program_add_constant_double (VektoProgram *p, int size, double value,
                                                 const char *name);
VEKTO_API int vekto_program_add_parameter (VektoProgram *p, int size, const char *name);
VEKTO_API int vekto_program_add_parameter_float (VektoProgram *p, int size, const char *name);
VEKTO_API int vekto_program_add_parameter_int64 (VektoProgram *p, int size, const char *name);
VEKTO_API int vekto_program_add_parameter_double (VektoProgram *p, int size, const char *name);
VEKTO_API int vekto_program_add_temporary (VektoProgram *p, int size, const char *name);
VEKTO_API void vekto_program_set_type_name (VektoProgram *p, int var, const char *type_name);
VEKTO_API int vekto_program_find_variable (VektoProgram *p, const char *name); /* -1: none */

/* Instructions. Operands are slot indexes, or variable names in the _str forms; an opcode takes
 * as many operands as its sizes say (extra ones are ignored; -1 or NULL mark absent ones). */
VEKTO_API void vekto_program_append (VektoProgram *p, const char *opcode, int d, int s1, int s2);
VEKTO_API void vekto_program_append_ds (VektoProgram *p, const char *opcode, int d, int s);
VEKTO_API void vekto_program_append_dds (VektoProgram *p, const char *opcode, int d1, int d2,
                                         int s);
/* The four places are filled in order: destinations, then sources, as the opcode has them. */
VEKTO_API void vekto_program_append_2 (VektoProgram *p, const char *opcode, unsigned int flags,
                                       int arg0, int arg1, int arg2, int arg3);
VEKTO_API void vekto_program_append_str (VektoProgram *p, const char *opcode, const char *d,
                                         const char *s1, const char *s2);
VEKTO_API void vekto_program_append_ds_str (VektoProgram *p, const char *opcode, const char *d,
                                            const char *s);
VEKTO_API void vekto_program_append_dds_str (VektoProgram *p, const char *opcode, const char *d1,
                                             const char *d2, const char *s);

/* ---- Compiling ---- */

VEKTO_API VektoCompileResult vekto_program_compile (VektoProgram *p); /* default target */
VEKTO_API VektoCompileResult vekto_program_compile_for_target (VektoProgram *p,
                                                               const VektoTarget *target);
VEKTO_API VektoCompileResult vekto_program_compile_full (VektoProgram *p,
                                                         const VektoTarget *target,
                                                         unsigned int flags);
/* Forgets the last compile (code, text, error), as if the program were new. */
VEKTO_API void vekto_program_reset (VektoProgram *p);
VEKTO_API const char *vekto_program_get_name (VektoProgram *p);
VEKTO_API const char *vekto_program_get_asm_code (VektoProgram *p);
VEKTO_API const char *vekto_program_get_error (VektoProgram *p);
VEKTO_API const unsigned char *vekto_program_get_machine_code (VektoProgram *p);
VEKTO_API int vekto_program_get_code_size (VektoProgram *p);
/* Hands the compiled code over (compiling first if needed); the program stays usable. */
VEKTO_API VektoCode *vekto_program_take_code (VektoProgram *p);
VEKTO_API void vekto_code_free (VektoCode *code);

/* ---- Targets ---- */

VEKTO_API const VektoTarget *vekto_target_get_by_name (const char *name); /* NULL: default */
VEKTO_API const VektoTarget *vekto_target_get_default (void);
VEKTO_API const char *vekto_target_get_name (const VektoTarget *target);
VEKTO_API unsigned int vekto_target_get_default_flags (const VektoTarget *target);
VEKTO_API const char *vekto_target_get_flag_name (const VektoTarget *target, int bit);
VEKTO_API int vekto_target_get_executable (const VektoTarget *target); /* runs machine code */
VEKTO_API const char *vekto_target_get_preamble (const VektoTarget *target);
VEKTO_API const char *vekto_target_get_asm_preamble (const char *name);
VEKTO_API const char *vekto_target_c_get_typedefs (void);

/* ---- Running ---- */

VEKTO_API VektoExecutor *vekto_executor_new (VektoProgram *p);
VEKTO_API void vekto_executor_free (VektoExecutor *ex);
VEKTO_API void vekto_executor_set_program (VektoExecutor *ex, VektoProgram *p);
VEKTO_API void vekto_executor_set_array (VektoExecutor *ex, int var, void *ptr);
VEKTO_API void vekto_executor_set_stride (VektoExecutor *ex, int var, int stride); /* bytes */
VEKTO_API void vekto_executor_set_n (VektoExecutor *ex, int n);
VEKTO_API void vekto_executor_set_m (VektoExecutor *ex, int m);
VEKTO_API void vekto_executor_set_param (VektoExecutor *ex, int var, int value);
VEKTO_API void vekto_executor_set_param_float (VektoExecutor *ex, int var, float value);
VEKTO_API void vekto_executor_set_param_int64 (VektoExecutor *ex, int var, vekto_int64 value);
VEKTO_API void vekto_executor_set_param_double (VektoExecutor *ex, int var, double value);
VEKTO_API int vekto_executor_get_accumulator (VektoExecutor *ex, int var);
/* Runs the program's code_exec (compiling first if it never was). */
VEKTO_API void vekto_executor_run (VektoExecutor *ex);
/* Runs the backup function if the program has one, else the emulator. */
VEKTO_API void vekto_executor_run_backup (VektoExecutor *ex);
/* Runs the reference emulator; also usable as a VektoExecutorFunc. */
VEKTO_API void vekto_executor_emulate (VektoExecutor *ex);

/* ---- One-time initialisation ----
 * if (!vekto_once_enter (&once, &value)) { value = build (); vekto_once_leave (&once, value); }
 * enter returns TRUE with the stored value once it is built; exactly one caller gets FALSE and
 * must call leave; the others wait until it has. */
VEKTO_API int vekto_once_enter (VektoOnce *once, void **value);
VEKTO_API void vekto_once_leave (VektoOnce *once, void *value);

/* ---- Source ---- */

/* Parses .vekto text. Returns the number of programs; *programs is a new array of them (NULL
 * when there are none). Every error of the text is reported in *errors (NULL-terminated, free
 * with vekto_parse_error_freev); n_errors may be NULL. */
VEKTO_API int vekto_parse_code (const char *code, VektoProgram ***programs, int *n_programs,
                                VektoParseError ***errors, int *n_errors);
/* The same, errors only logged (debug level 1). */
VEKTO_API int vekto_parse (const char *code, VektoProgram ***programs);
VEKTO_API void vekto_parse_error_freev (VektoParseError **errors);
VEKTO_API const char *vekto_parse_get_init_function (VektoProgram *p);

/* ---- Bytecode ---- */

VEKTO_API VektoBytecode *vekto_bytecode_from_program (VektoProgram *p);
VEKTO_API void vekto_bytecode_free (VektoBytecode *bytecode);
/* From bytecode written by vekto_bytecode_from_program (trusted; it ends itself). */
VEKTO_API VektoProgram *vekto_program_new_from_static_bytecode (const vekto_uint8 *bytecode);
/* From untrusted bytes: NULL when they are not exactly one well-formed program. */
VEKTO_API VektoProgram *vekto_program_new_from_bytecode (const vekto_uint8 *bytecode,
                                                         int length);

#ifdef __cplusplus
}
#endif

#endif
