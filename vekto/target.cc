// SPDX-License-Identifier: LGPL-2.1-or-later
// The table of targets and the queries on it.
#include "vekto/internal.h"

#include <cstring>

namespace vekto {

// Holds the ordered list of target pointers and answers lookups by name, by default choice and by
// property. Order carries meaning: vekto_target_get_default takes the first executable entry, so
// the SSE target, when built in, goes before "c". The property queries accept a null target and
// return null, 0 or "" for it.
const VektoTarget *const *targets(int *n) {
  static const VektoTarget *const table[] = {
#ifdef VEKTO_HAVE_X86
      sse_target(),
#endif
      c_target(),
  };
  *n = static_cast<int>(sizeof table / sizeof table[0]);
  return table;
}

} // namespace vekto

using namespace vekto;

extern "C" {

const VektoTarget *vekto_target_get_by_name(const char *name) {
  if (!name)
    return vekto_target_get_default();
  int n;
  const VektoTarget *const *t = targets(&n);
  for (int i = 0; i < n; i++)
    if (std::strcmp(t[i]->name, name) == 0)
      return t[i];
  return nullptr;
}

// The first target that makes code this processor runs, else "c".
const VektoTarget *vekto_target_get_default(void) {
  int n;
  const VektoTarget *const *t = targets(&n);
  for (int i = 0; i < n; i++)
    if (t[i]->executable)
      return t[i];
  // Reached when no entry is executable, c_target() included, so the caller still gets a target
  // but its code may not run here.
  return c_target();
}

const char *vekto_target_get_name(const VektoTarget *target) {
  return target ? target->name : nullptr;
}

unsigned int vekto_target_get_default_flags(const VektoTarget *target) {
  return target && target->default_flags ? target->default_flags() : 0;
}

const char *vekto_target_get_flag_name(const VektoTarget *target, int bit) {
  if (!target || !target->flag_name || bit < 0 || bit > 31)
    return nullptr;
  return target->flag_name(bit);
}

int vekto_target_get_executable(const VektoTarget *target) {
  return target && target->executable;
}

const char *vekto_target_get_preamble(const VektoTarget *target) {
  return target && target->preamble ? target->preamble() : "";
}

const char *vekto_target_get_asm_preamble(const char *name) {
  // A null name means the default target here too; an unknown name gives "".
  const VektoTarget *t = vekto_target_get_by_name(name);
  return t ? vekto_target_get_preamble(t) : "";
}

} // extern "C"
