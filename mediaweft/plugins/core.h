/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Types of the weftcore plugin shared between its units.
#pragma once

#include <mediaweft/mediaweft.h>

GType weft_src_get_type(void);
GType weft_pass_get_type(void);
GType weft_sink_get_type(void);
GType weft_bin_get_type(void);
GType weft_knobs_get_type(void);
GType weft_count_tracer_get_type(void);
GType weft_device_provider_get_type(void);
extern const MwfElementInfo weft_knobs_info;
