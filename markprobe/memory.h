/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The memory limit of --maxmem: libxml2's allocations go through hooks that
// refuse any block that would take the library over the limit.
#pragma once

// The limit the hooks enforce, and whether they refused a block.
extern int markprobeMaxmem;
extern int markprobeMaxmemReached;

// Installs the hooks with `limit` bytes.
void markprobeInstallMemoryHooks(int limit);
// Allocations refused so far: a parse that failed while this grew ran out of
// memory, even when the parser reported a later error last.
unsigned long markprobeMemoryRefusals();
