/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Property flags and property specs of the framework. */
#pragma once

#include <glib-object.h>
#include <mediaweft/mwfinit.h>

G_BEGIN_DECLS

/* GParamFlags bits of the framework, from G_PARAM_USER_SHIFT up. */
#define MWF_PARAM_CONTROLLABLE (1 << (G_PARAM_USER_SHIFT + 1))            /* 0x200 */
#define MWF_PARAM_MUTABLE_READY (1 << (G_PARAM_USER_SHIFT + 2))           /* 0x400 */
#define MWF_PARAM_MUTABLE_PAUSED (1 << (G_PARAM_USER_SHIFT + 3))          /* 0x800 */
#define MWF_PARAM_MUTABLE_PLAYING (1 << (G_PARAM_USER_SHIFT + 4))         /* 0x1000 */
#define MWF_PARAM_DOC_SHOW_DEFAULT (1 << (G_PARAM_USER_SHIFT + 5))        /* 0x2000 */
#define MWF_PARAM_CONDITIONALLY_AVAILABLE (1 << (G_PARAM_USER_SHIFT + 6)) /* 0x4000 */
/* Bits from here up are free for plugins' own use. */
#define MWF_PARAM_USER_SHIFT (G_PARAM_USER_SHIFT + 8) /* 0x10000 */

/* A fraction property: MwfFraction values between min and max. */
#define MWF_TYPE_PARAM_FRACTION (mwf_param_spec_fraction_get_type())
#define MWF_IS_PARAM_SPEC_FRACTION(p) (G_TYPE_CHECK_INSTANCE_TYPE((p), MWF_TYPE_PARAM_FRACTION))
#define MWF_PARAM_SPEC_FRACTION(p)                                                                 \
  (G_TYPE_CHECK_INSTANCE_CAST((p), MWF_TYPE_PARAM_FRACTION, MwfParamSpecFraction))
typedef struct {
  GParamSpec parent_instance;
  gint min_num, min_den;
  gint max_num, max_den;
  gint def_num, def_den;
} MwfParamSpecFraction;
MWF_API GType mwf_param_spec_fraction_get_type(void); /* "MwfParamFraction" */
MWF_API GParamSpec *mwf_param_spec_fraction(const gchar *name, const gchar *nick,
                                            const gchar *blurb, gint min_num, gint min_denom,
                                            gint max_num, gint max_denom, gint default_num,
                                            gint default_denom, GParamFlags flags);

/* An MwfValueArray property whose members follow element_spec (which may be NULL). */
#define MWF_TYPE_PARAM_ARRAY_LIST (mwf_param_spec_array_get_type())
#define MWF_IS_PARAM_SPEC_ARRAY_LIST(p) (G_TYPE_CHECK_INSTANCE_TYPE((p), MWF_TYPE_PARAM_ARRAY_LIST))
#define MWF_PARAM_SPEC_ARRAY_LIST(p)                                                               \
  (G_TYPE_CHECK_INSTANCE_CAST((p), MWF_TYPE_PARAM_ARRAY_LIST, MwfParamSpecArray))
typedef struct {
  GParamSpec parent_instance;
  GParamSpec *element_spec;
} MwfParamSpecArray;
MWF_API GType mwf_param_spec_array_get_type(void); /* "MwfParamArray" */
/* Takes over element_spec (sinks a floating one). */
MWF_API GParamSpec *mwf_param_spec_array(const gchar *name, const gchar *nick, const gchar *blurb,
                                         GParamSpec *element_spec, GParamFlags flags);

G_END_DECLS
