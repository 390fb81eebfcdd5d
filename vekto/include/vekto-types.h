/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Vekto's C types. This block is also the text vekto_target_c_get_typedefs() returns, which
 * generated C carries at its top; the guards let both meet in one translation unit. */
#ifndef VEKTO_TYPES_DEFINED
#define VEKTO_TYPES_DEFINED
#include <stdint.h>
typedef int8_t vekto_int8;
typedef int16_t vekto_int16;
typedef int32_t vekto_int32;
typedef int64_t vekto_int64;
typedef uint8_t vekto_uint8;
typedef uint16_t vekto_uint16;
typedef uint32_t vekto_uint32;
typedef uint64_t vekto_uint64;
typedef union { vekto_int16 i; vekto_int8 x2[2]; } vekto_union16;
typedef union { vekto_int32 i; float f; vekto_int16 x2[2]; vekto_int8 x4[4]; } vekto_union32;
typedef union { vekto_int64 i; double f; vekto_int32 x2[2]; float x2f[2]; vekto_int16 x4[4]; } vekto_union64;
#endif
#ifndef VEKTO_RESTRICT
#if defined(__cplusplus)
#if defined(__GNUC__)
#define VEKTO_RESTRICT __restrict__
#else
#define VEKTO_RESTRICT
#endif
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L
#define VEKTO_RESTRICT restrict
#elif defined(__GNUC__)
#define VEKTO_RESTRICT __restrict__
#else
#define VEKTO_RESTRICT
#endif
#endif
#ifndef VEKTO_INTERNAL
#if defined(__GNUC__) && (defined(__ELF__) || defined(__APPLE__))
#define VEKTO_INTERNAL __attribute__((visibility("hidden")))
#else
#define VEKTO_INTERNAL
#endif
#endif
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
