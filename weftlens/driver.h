/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The weftlens run: locale, options, the colour decision and the dispatch to a report.
#pragma once

// Returns the process status: 0, 1 or 2 (existence test), or -1 on errors.
int real_main(int argc, char **argv);
