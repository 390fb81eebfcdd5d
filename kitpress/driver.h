/* SPDX-License-Identifier: LGPL-2.1-or-later */
// kitpress's command line: options, output kind and target, then one output.
#pragma once

int kitpress_main(int argc, char **argv);
