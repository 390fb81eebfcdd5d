/* SPDX-License-Identifier: LGPL-2.1-or-later */
// What the processor offers (CPUID), and what VEKTO_CODE leaves of it for the native target.
#pragma once

#include <cstdint>

namespace vekto {

// Flag bits of the native target "sse". Each is named after a processor feature; a flag is on
// by default when the processor has the feature and VEKTO_CODE does not switch it off.
enum SseFlag : uint32_t {
  SSE_FLAG_SSE2 = 1u << 0,
  SSE_FLAG_SSE3 = 1u << 1, // nothing the target writes needs it
  SSE_FLAG_SSSE3 = 1u << 2,
  SSE_FLAG_SSE41 = 1u << 3,
  SSE_FLAG_SSE42 = 1u << 4,
  SSE_FLAG_SSE4A = 1u << 5,         // nothing the target writes needs it
  SSE_FLAG_SSE5 = 1u << 6,          // no processor has it; never on
  SSE_FLAG_AVX2 = 1u << 7,          // VEX encoding, 256-bit integer vectors (the system saves ymm)
  SSE_FLAG_FRAME_POINTER = 1u << 8, // "debug": a frame the debugger can walk
};
constexpr int kSseFlagCount = 9;

// The flag's name for bit (0-31), or nullptr.
const char *sse_flag_name(int bit);

struct CpuInfo {
  uint32_t features = 0; // SseFlag bits the processor (and the system) supports
  bool fma = false, bmi1 = false, bmi2 = false, popcnt = false, lzcnt = false;
  int l1_data = 0, l2 = 0, l3 = 0; // data cache sizes in bytes
  int family = 0, model = 0, stepping = 0;
  char vendor[13] = "";
  char name[49] = "";
};

// Read once, on first use.
const CpuInfo &cpu_info();

// VEKTO_CODE: comma-separated keywords. "-sse2" ... "-avx2" switch a feature off; "backup"
// makes every kernel run its backup function (or the emulator); "debug" keeps a frame pointer.
// "-sse3", "-sse4a" and "-sse5" are accepted and change nothing the target writes; "-avx" is
// taken as "-avx2".
struct CodeOptions {
  uint32_t disabled = 0; // SseFlag bits switched off
  bool backup = false;
  bool debug = false;
};

// Parses the keywords of text (nullptr = none); unknown keywords are ignored.
CodeOptions parse_code_options(const char *text);
// The options of the environment's VEKTO_CODE, read at each call (compiling is rare).
CodeOptions code_options();

// The native target's default flags: the processor's features less what VEKTO_CODE switches off.
uint32_t sse_default_flags();

} // namespace vekto
