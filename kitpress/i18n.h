/* SPDX-License-Identifier: LGPL-2.1-or-later */
// Messages are GLib's own texts, so they come from GLib's catalogue.
#pragma once

#define GETTEXT_PACKAGE "glib20"
#include <glib/gi18n-lib.h>
