/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Brightens a gradient with the kernels vektoc generated from brighten.vekto, and checks every
 * pixel against plain C. */
#include <stdio.h>
#include <string.h>

#include "brighten.h"

int main (void)
{
  vekto_uint8 in[1000], out[1000], zero[1000];
  vekto_uint32 total = 0;
  unsigned want = 0;
  int i, wrong = 0;

  for (i = 0; i < 1000; i++)
    in[i] = (vekto_uint8) (i % 256);
  memset (zero, 0, sizeof zero);
  brighten (out, in, 40, 1000);
  for (i = 0; i < 1000; i++) {
    int v = in[i] + 40 > 255 ? 255 : in[i] + 40;
    wrong += out[i] != v;
    want += out[i];
  }
  row_sum (&total, out, zero, 1000);
  printf ("brightened 1000 pixels, %d wrong, mean %u (expected %u)\n", wrong, total / 1000,
          want / 1000);
  return wrong != 0 || total != want;
}
