/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The query driver: environment, options, lookups of the named packages, output, status.
#pragma once

int flagvine_main(int argc, char **argv);
