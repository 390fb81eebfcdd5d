/* SPDX-License-Identifier: LGPL-2.1-or-later */
#pragma once
extern "C" unsigned long kit_alloc_count; // heap allocations so far in this process
