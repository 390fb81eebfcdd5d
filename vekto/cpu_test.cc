// SPDX-License-Identifier: LGPL-2.1-or-later
// The processor queries against what the kernel reports in /proc/cpuinfo and sysfs.
#include "vekto/cpu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "common/testing/run.h"

using namespace vekto;

namespace {

// Checks cpu_info() against the kernel's own view, and the VEKTO_CODE parsing against fixed cases.
// first_cpu turns the first processor's block of /proc/cpuinfo into a map, ending at the blank
// line after it; the feature and identity tests take their expected values from that map, while
// the cache test reads sysfs. The last test changes the process environment and puts it back.
std::map<std::string, std::string> first_cpu() {
  std::ifstream in("/proc/cpuinfo");
  std::map<std::string, std::string> m;
  std::string line;
  while (std::getline(in, line) && !line.empty()) {
    size_t c = line.find(':');
    if (c == std::string::npos)
      continue;
    // The value starts after the colon and one blank. A line that ends at its colon gives an empty
    // value, where substr would otherwise throw for a start past the end.
    std::string k = line.substr(0, c), v = c + 2 <= line.size() ? line.substr(c + 2) : "";
    k.erase(k.find_last_not_of(" \t") + 1);
    m[k] = v;
  }
  return m;
}

TEST(Cpu, FeaturesAsTheKernelSeesThem) {
  auto m = first_cpu();
  ASSERT_TRUE(m.count("flags"));
  std::set<std::string> flags;
  std::istringstream fs(m["flags"]);
  for (std::string f; fs >> f;)
    flags.insert(f);
  // The kernel's names differ from the flag names in places: SSE3 is listed as "pni".
  const std::pair<const char *, uint32_t> table[] = {
      {"sse2", SSE_FLAG_SSE2},    {"pni", SSE_FLAG_SSE3},     {"ssse3", SSE_FLAG_SSSE3},
      {"sse4_1", SSE_FLAG_SSE41}, {"sse4_2", SSE_FLAG_SSE42}, {"sse4a", SSE_FLAG_SSE4A},
      {"avx2", SSE_FLAG_AVX2},
  };
  for (auto &[name, bit] : table)
    EXPECT_EQ(flags.count(name) != 0, (cpu_info().features & bit) != 0) << name;
  EXPECT_EQ(flags.count("fma") != 0, cpu_info().fma);
  EXPECT_EQ(flags.count("bmi2") != 0, cpu_info().bmi2);
  EXPECT_FALSE(cpu_info().features & SSE_FLAG_SSE5);
}

TEST(Cpu, IdentityAsTheKernelSeesIt) {
  auto m = first_cpu();
  EXPECT_EQ(std::to_string(cpu_info().family), m["cpu family"]);
  EXPECT_EQ(std::to_string(cpu_info().model), m["model"]);
  EXPECT_EQ(std::to_string(cpu_info().stepping), m["stepping"]);
  std::string name = m["model name"];
  // read_cpu trims the name it stores, so trailing blanks must go here too.
  name.erase(name.find_last_not_of(' ') + 1);
  EXPECT_EQ(cpu_info().name, name);
}

TEST(Cpu, DataCachesAsSysfsListsThem) {
  std::map<int, long> sizes;
  for (int i = 0; i < 8; i++) {
    std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/";
    std::ifstream type(dir + "type"), level(dir + "level"), size(dir + "size");
    std::string t, s;
    int l;
    // The first index that cannot be read ends the listing.
    if (!(type >> t) || !(level >> l) || !(size >> s))
      break;
    // Level 1 usually has both a data and an instruction cache; keeping the latter could overwrite
    // sizes[1].
    if (t == "Instruction")
      continue;
    // stol stops at the suffix, which then picks the factor: "32K" gives 32 * 1024 = 32768.
    long v = std::stol(s) * (s.back() == 'K' ? 1024 : s.back() == 'M' ? 1024 * 1024 : 1);
    sizes[l] = v;
  }
  if (sizes.empty())
    GTEST_SKIP() << "no cache listing in sysfs";
  // A level missing from the map reads as 0, which is also what CpuInfo holds for a cache it did
  // not find.
  EXPECT_EQ(cpu_info().l1_data, sizes[1]);
  EXPECT_EQ(cpu_info().l2, sizes[2]);
  EXPECT_EQ(cpu_info().l3, sizes[3]);
}

// The cases include blanks around words, empty pieces, a lone "-", unknown words, and "-avx22",
// which must not match as a longer "-avx2".
TEST(Cpu, CodeKeywords) {
  struct Case {
    const char *text;
    uint32_t disabled;
    bool backup, debug;
  } cases[] = {
      {nullptr, 0, false, false},
      {"", 0, false, false},
      {"-avx2", SSE_FLAG_AVX2, false, false},
      {"-sse41,-sse42", SSE_FLAG_SSE41 | SSE_FLAG_SSE42, false, false},
      {" -ssse3 , backup", SSE_FLAG_SSSE3, true, false},
      {"debug", 0, false, true},
      {"-avx", SSE_FLAG_AVX2, false, false},
      {"-sse3,-sse4a,-sse5", SSE_FLAG_SSE3 | SSE_FLAG_SSE4A | SSE_FLAG_SSE5, false, false},
      {"-sse2,nonsense,,-", SSE_FLAG_SSE2, false, false},
      {"-avx22", 0, false, false},
  };
  for (const Case &c : cases) {
    CodeOptions o = parse_code_options(c.text);
    EXPECT_EQ(o.disabled, c.disabled) << (c.text ? c.text : "(none)");
    EXPECT_EQ(o.backup, c.backup) << (c.text ? c.text : "(none)");
    EXPECT_EQ(o.debug, c.debug) << (c.text ? c.text : "(none)");
  }
}

TEST(Cpu, DefaultFlagsFollowTheEnvironment) {
  const char *old = getenv("VEKTO_CODE");
  // Copied before the environment changes, since setenv and unsetenv may invalidate the pointer
  // from getenv.
  std::string saved = old ? old : "";
  unsetenv("VEKTO_CODE");
  uint32_t all = sse_default_flags();
  EXPECT_EQ(all, cpu_info().features);
  // Takes effect at once because the options are read at each call, while the processor's features
  // stay cached.
  setenv("VEKTO_CODE", "-avx2,debug", 1);
  EXPECT_EQ(sse_default_flags(), (all & ~SSE_FLAG_AVX2) | SSE_FLAG_FRAME_POINTER);
  // Keeps an unset variable distinct from one set to an empty string.
  if (old)
    setenv("VEKTO_CODE", saved.c_str(), 1);
  else
    unsetenv("VEKTO_CODE");
  EXPECT_STREQ(sse_flag_name(7), "avx2");
  EXPECT_EQ(sse_flag_name(31), nullptr);
}

} // namespace
