/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* Plugin authors write C: the umbrella header must compile as C11 without warnings. */
#include <mediaweft/mediaweft.h>

int mwf_headers_compile_as_c(void);
int mwf_headers_compile_as_c(void) {
  return MWF_VERSION_MAJOR;
}
