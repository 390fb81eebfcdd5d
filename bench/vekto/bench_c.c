/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* The benchmark's plain C loops, built twice: with -O3 -march=x86-64-v3 (names avx2_*) and with
 * -O3 (names sse_*), to set beside the native kernels doing the same work. */
#include <stdint.h>

#define CAT2(a, b) a##b
#define CAT(a, b) CAT2(a, b)
#define F(name) CAT(BENCH_PREFIX, name)

void F(addl)(int32_t *restrict d, const int32_t *restrict a, const int32_t *restrict b, int n) {
  for (int i = 0; i < n; i++)
    d[i] = (int32_t)((uint32_t)a[i] + (uint32_t)b[i]);
}

void F(mullw)(int16_t *restrict d, const int16_t *restrict a, const int16_t *restrict b, int n) {
  for (int i = 0; i < n; i++)
    d[i] = (int16_t)(a[i] * b[i]);
}

void F(avgub)(uint8_t *restrict d, const uint8_t *restrict a, const uint8_t *restrict b, int n) {
  for (int i = 0; i < n; i++)
    d[i] = (uint8_t)((a[i] + b[i] + 1) >> 1);
}

void F(addusb)(uint8_t *restrict d, const uint8_t *restrict a, const uint8_t *restrict b, int n) {
  for (int i = 0; i < n; i++) {
    int s = a[i] + b[i];
    d[i] = (uint8_t)(s > 255 ? 255 : s);
  }
}

void F(convubw)(uint16_t *restrict d, const uint8_t *restrict a, int n) {
  for (int i = 0; i < n; i++)
    d[i] = a[i];
}

/* d = ((a widened) * 3 + b) >> 2, as four opcodes: convubw, mullw, addw, shruw */
void F(chain)(uint16_t *restrict d, const uint8_t *restrict a, const uint16_t *restrict b, int n) {
  for (int i = 0; i < n; i++) {
    uint16_t t = a[i];
    t = (uint16_t)(t * 3);
    t = (uint16_t)(t + b[i]);
    d[i] = (uint16_t)(t >> 2);
  }
}
