/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The Vekto test companion: checks compiled kernels against the reference emulator. */
#ifndef VEKTO_TEST_VEKTOTEST_H
#define VEKTO_TEST_VEKTOTEST_H

#include <vekto/vekto.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of vekto_test_compare_output_full. */
#define VEKTO_TEST_FAILED 0
#define VEKTO_TEST_INDETERMINATE 1 /* the kernel did not compile; nothing was compared */
#define VEKTO_TEST_PASSED 2

/* Flags. */
#define VEKTO_TEST_FLAGS_BACKUP (1 << 0)   /* compare the backup function, not compiled code */
#define VEKTO_TEST_FLAGS_FLOAT (1 << 1)    /* compare floats with a tolerance (docs/vekto.md) */
#define VEKTO_TEST_FLAGS_EMULATE (1 << 2)  /* performance: time the emulator */
#define VEKTO_TEST_SKIP_RESET (1 << 3)     /* keep the program's compiled state */

VEKTO_API void vekto_test_init (void);
/* Runs the program on random inputs through the emulator and through its compiled code (or its
 * backup function), and compares every destination and accumulator. */
VEKTO_API int vekto_test_compare_output_full (VektoProgram *p, int flags);
VEKTO_API int vekto_test_compare_output (VektoProgram *p);
/* Cycles (time-stamp counter ticks) per element of the compiled code, the backup function or
 * the emulator; the best of several runs. *time_per_element (if not NULL) gets seconds. */
VEKTO_API double vekto_test_performance_full (VektoProgram *p, int flags,
                                              double *time_per_element);

#ifdef __cplusplus
}
#endif

#endif
