/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Version literals that more than one tool prints, in one place.
#pragma once

// The GLib release whose resource and schema compilers prefcast and kitpress stand in for:
// both print it for --version, and build scripts compare it.
inline constexpr char KIT_GLIB_VERSION[] = "2.82.4";
