// SPDX-License-Identifier: LGPL-2.1-or-later
#include "vekto/cpu.h"

#include <cpuid.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace vekto {

namespace {

// Reads the processor's identity, features and cache sizes with CPUID and combines them with the
// VEKTO_CODE keywords into the native target's default flags. read_cpu fills one CpuInfo, cpu_info
// keeps it for the life of the process, and sse_default_flags masks its features with options
// parsed afresh at each call. This table is indexed by bit number, so its order must follow the
// SseFlag bits: sse_flag_name and the keyword parser both rely on that.
const char *const flag_names[kSseFlagCount] = {"sse2",  "sse3", "ssse3", "sse41",        "sse42",
                                               "sse4a", "sse5", "avx2",  "frame_pointer"};

struct Regs {
  unsigned a = 0, b = 0, c = 0, d = 0;
};

// Does not test that the leaf exists; apart from leaf 0, callers compare with the maximum leaf
// first.
Regs cpuid(unsigned leaf, unsigned sub = 0) {
  Regs r;
  __cpuid_count(leaf, sub, r.a, r.b, r.c, r.d);
  return r;
}

// The instruction faults unless the system has enabled it (leaf 1, ecx bit 27), so read_cpu tests
// that bit first. Bits 1 and 2 of the result, mask 6, cover xmm and ymm state.
uint64_t xgetbv0() {
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t)hi << 32 | lo;
}

// Deterministic cache parameters (leaf 4, or AMD's 0x8000001d in the same layout).
void caches_from_leaf(CpuInfo &ci, unsigned leaf) {
  for (unsigned i = 0; i < 16; i++) {
    Regs r = cpuid(leaf, i);
    unsigned type = r.a & 31;
    if (type == 0)
      break;
    if (type == 2) // instruction cache
      continue;
    unsigned level = (r.a >> 5) & 7;
    // Ways, partitions, line size and sets, each stored less one: fields 7, 0, 63 and 63 give 8 *
    // 1 * 64 * 64 = 32768 bytes.
    long size = (long)((r.b >> 22) + 1) * (((r.b >> 12) & 0x3ff) + 1) * ((r.b & 0xfff) + 1) *
                ((long)r.c + 1);
    if (level == 1)
      ci.l1_data = size;
    else if (level == 2)
      ci.l2 = size;
    else if (level == 3)
      ci.l3 = size;
  }
}

CpuInfo read_cpu() {
  CpuInfo ci;
  unsigned max = __get_cpuid_max(0, nullptr);
  unsigned max_ext = __get_cpuid_max(0x80000000, nullptr);
  Regs v = cpuid(0);
  // The vendor string lies in ebx, edx, ecx, in that order.
  std::memcpy(ci.vendor, &v.b, 4);
  std::memcpy(ci.vendor + 4, &v.d, 4);
  std::memcpy(ci.vendor + 8, &v.c, 4);
  ci.vendor[12] = 0;
  bool amd = !std::strcmp(ci.vendor, "AuthenticAMD") || !std::strcmp(ci.vendor, "HygonGenuine");

  if (max >= 1) {
    Regs r = cpuid(1);
    // The extended fields count only for some families: eax 0x906ea gives family 6, model 0xe + (9
    // << 4) = 158, stepping 10.
    unsigned family = (r.a >> 8) & 15, model = (r.a >> 4) & 15;
    if (family == 15)
      family += (r.a >> 20) & 0xff;
    if (family == 6 || family >= 15)
      model += ((r.a >> 16) & 15) << 4;
    ci.family = family;
    ci.model = model;
    ci.stepping = r.a & 15;
    if (r.d & (1u << 26))
      ci.features |= SSE_FLAG_SSE2;
    if (r.c & (1u << 0))
      ci.features |= SSE_FLAG_SSE3;
    if (r.c & (1u << 9))
      ci.features |= SSE_FLAG_SSSE3;
    if (r.c & (1u << 19))
      ci.features |= SSE_FLAG_SSE41;
    if (r.c & (1u << 20))
      ci.features |= SSE_FLAG_SSE42;
    ci.popcnt = r.c & (1u << 23);
    // AVX needs the system to save the ymm registers too.
    bool ymm_saved = (r.c & (1u << 27)) && (xgetbv0() & 6) == 6;
    bool avx = (r.c & (1u << 28)) && ymm_saved;
    ci.fma = (r.c & (1u << 12)) && ymm_saved;
    if (max >= 7) {
      Regs s = cpuid(7, 0);
      if ((s.b & (1u << 5)) && avx)
        ci.features |= SSE_FLAG_AVX2;
      ci.bmi1 = s.b & (1u << 3);
      ci.bmi2 = s.b & (1u << 8);
    }
  }
  if (max_ext >= 0x80000001) {
    Regs r = cpuid(0x80000001);
    if (r.c & (1u << 6))
      ci.features |= SSE_FLAG_SSE4A;
    ci.lzcnt = r.c & (1u << 5);
  }
  if (max_ext >= 0x80000004) {
    for (unsigned i = 0; i < 3; i++) {
      Regs r = cpuid(0x80000002 + i);
      unsigned w[4] = {r.a, r.b, r.c, r.d};
      std::memcpy(ci.name + 16 * i, w, 16);
    }
    ci.name[48] = 0;
    std::string n = ci.name;
    size_t a = n.find_first_not_of(' '), b = n.find_last_not_of(' ');
    // n is a separate copy, so copying the trimmed text back cannot overlap; an all-blank name
    // becomes empty.
    n = a == std::string::npos ? "" : n.substr(a, b - a + 1);
    std::strcpy(ci.name, n.c_str());
  }

  if (!amd && max >= 4)
    caches_from_leaf(ci, 4);
  else if (amd && max_ext >= 0x8000001d && (cpuid(0x80000001).c & (1u << 22)))
    caches_from_leaf(ci, 0x8000001d);
  // The older leaves fill only sizes still zero. L1 and L2 are given in KB, L3 in units of 512 KB.
  if (ci.l1_data == 0 && max_ext >= 0x80000005)
    ci.l1_data = (cpuid(0x80000005).c >> 24) * 1024;
  if (ci.l2 == 0 && max_ext >= 0x80000006) {
    Regs r = cpuid(0x80000006);
    ci.l2 = (r.c >> 16) * 1024;
    if (ci.l3 == 0)
      ci.l3 = (int)((r.d >> 18) * 512 * 1024);
  }
  return ci;
}

} // namespace

const char *sse_flag_name(int bit) {
  return bit >= 0 && bit < kSseFlagCount ? flag_names[bit] : nullptr;
}

const CpuInfo &cpu_info() {
  static const CpuInfo ci = read_cpu();
  return ci;
}

CodeOptions parse_code_options(const char *text) {
  CodeOptions o;
  if (!text)
    return o;
  std::string s = text;
  size_t i = 0;
  // With <=, a last empty piece is still visited, but it matches no keyword.
  while (i <= s.size()) {
    size_t e = s.find(',', i);
    if (e == std::string::npos)
      e = s.size();
    std::string k = s.substr(i, e - i);
    size_t a = k.find_first_not_of(" \t"), b = k.find_last_not_of(" \t");
    k = a == std::string::npos ? "" : k.substr(a, b - a + 1);
    if (k == "backup") {
      o.backup = true;
    } else if (k == "debug") {
      o.debug = true;
    } else if (k.size() > 1 && k[0] == '-') {
      // Compares the whole rest of the word, so "-avx22" switches nothing off.
      for (int bit = 0; bit < kSseFlagCount; bit++)
        if (k.compare(1, std::string::npos, flag_names[bit]) == 0)
          o.disabled |= 1u << bit;
      if (k == "-avx")
        o.disabled |= SSE_FLAG_AVX2;
    }
    i = e + 1;
  }
  return o;
}

CodeOptions code_options() {
  return parse_code_options(std::getenv("VEKTO_CODE"));
}

uint32_t sse_default_flags() {
  CodeOptions o = code_options();
  uint32_t f = cpu_info().features & ~o.disabled & ~SSE_FLAG_SSE5;
  // Added after the masking, so a disabled bit cannot remove it.
  if (o.debug)
    f |= SSE_FLAG_FRAME_POINTER;
  return f;
}

} // namespace vekto
