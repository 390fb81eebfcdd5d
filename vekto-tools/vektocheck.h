/* SPDX-License-Identifier: LGPL-2.1-or-later */
// vektocheck: the Vekto opcode self-test, or the test of one .vekto file's kernels.
#pragma once

// The whole program: returns the exit status.
int vektocheck_main(int argc, char **argv);
