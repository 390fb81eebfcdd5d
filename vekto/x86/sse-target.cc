// SPDX-License-Identifier: LGPL-2.1-or-later
// The native target "sse": machine code for this processor, its text, and its code memory;
// and the processor queries of the public interface.
#include <cstring>
#include <new>

#include "vekto/codemem.h"
#include "vekto/compiler.h"
#include "vekto/cpu.h"
#include "vekto/x86/codegen.h"

namespace vekto {

namespace {

void release_code(void *handle) {
  auto *m = static_cast<CodeMemory *>(handle);
  code_memory_free(m);
  delete m;
}

void sse_compile(CompileJob &job) {
  x86::Assembler a;
  std::string err;
  if (!x86::generate(job.program, job.invariant, job.flags, a, &err, x86::stream_threshold())) {
    job.fail(VEKTO_COMPILE_RESULT_MISSING_RULE, err);
    return;
  }
  job.code = std::move(a.code);
  job.text = std::move(a.text);
  // Code built for features this processor lacks is text and bytes only.
  uint32_t needs = job.flags & (SSE_FLAG_SSE2 | SSE_FLAG_SSSE3 | SSE_FLAG_SSE41 | SSE_FLAG_SSE42 |
                                SSE_FLAG_AVX2);
  if (needs & ~cpu_info().features)
    return;
  auto *m = new CodeMemory;
  if (!code_memory_alloc(m, job.code.data(), job.code.size())) {
    delete m;
    job.fail(VEKTO_COMPILE_RESULT_UNKNOWN_COMPILE, "no executable memory");
    return;
  }
  job.native.exec = reinterpret_cast<VektoExecutorFunc>(m->exec);
  job.native.release = release_code;
  job.native.handle = m;
}

const char *sse_preamble() {
  return ".intel_syntax noprefix\n";
}

const VektoTarget sse = {
    "sse", true, sse_default_flags, sse_flag_name, sse_preamble, sse_compile,
};

} // namespace

const VektoTarget *sse_target() {
  return &sse;
}

} // namespace vekto

extern "C" {

VEKTO_API void vekto_get_data_cache_sizes(int *level1, int *level2, int *level3) {
  const vekto::CpuInfo &ci = vekto::cpu_info();
  if (level1)
    *level1 = ci.l1_data;
  if (level2)
    *level2 = ci.l2;
  if (level3)
    *level3 = ci.l3;
}

VEKTO_API void vekto_get_cpu_family_model_stepping(int *family, int *model, int *stepping) {
  const vekto::CpuInfo &ci = vekto::cpu_info();
  if (family)
    *family = ci.family;
  if (model)
    *model = ci.model;
  if (stepping)
    *stepping = ci.stepping;
}

VEKTO_API const char *vekto_get_cpu_name(void) {
  return vekto::cpu_info().name;
}

} // extern "C"
