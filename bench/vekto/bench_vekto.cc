// SPDX-License-Identifier: LGPL-2.1-or-later
// Native kernels of the "sse" target over 1,000,000 elements: every opcode of "sys" against the
// reference emulator (tables per opcode family), six kernels against plain C loops, and a
// compile against one run. Each comparison alternates its sides and reports medians, wall and
// CPU time.
//
//   vekto_bench --round        one round of every measurement, as sample lines
//   vekto_bench --report F...  medians of the rounds in the files F, per processor setting
//   vekto_bench                three rounds here, then their report
//
// run.sh runs rounds unpinned and under taskset -c 9 in turn and reports them side by side.
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <vekto/vekto.h>

extern "C" {
// These prototypes repeat by hand the signatures that bench_c.c builds with its F macro. C linkage
// carries no argument types, so a mismatch between the two would still link. A new loop needs its
// line here and its definition there.
#define DECLARE(p)                                                                                 \
  void p##addl(int32_t *, const int32_t *, const int32_t *, int);                                  \
  void p##mullw(int16_t *, const int16_t *, const int16_t *, int);                                 \
  void p##avgub(uint8_t *, const uint8_t *, const uint8_t *, int);                                 \
  void p##addusb(uint8_t *, const uint8_t *, const uint8_t *, int);                                \
  void p##convubw(uint16_t *, const uint8_t *, int);                                               \
  void p##chain(uint16_t *, const uint8_t *, const uint16_t *, int);
DECLARE(avx2_)
DECLARE(sse_)
}

namespace {

// ns() divides by this count, so a time is fit for ns() only if it covers one pass over kN
// elements, as the "big" and "c" samples do.
constexpr int kN = 1000000;
// One cache sample covers 64 * 4096 = 262144 element steps. With 8-byte elements, 4096 of them
// take 32 KiB per array.
constexpr int kSmallN = 4096, kSmallReps = 64; // the in-cache column

// Holds either a clock reading, as now() returns it, or the difference of two readings, as a
// sample stores it.
struct Time {
  double wall = 0, cpu = 0; // seconds
};

// The monotonic clock does not jump when the system time is set. The CPU clock counts the whole
// process, so time spent descheduled shows in wall but not in cpu.
Time now() {
  timespec w, c;
  clock_gettime(CLOCK_MONOTONIC, &w);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c);
  return {w.tv_sec + w.tv_nsec * 1e-9, c.tv_sec + c.tv_nsec * 1e-9};
}

// One timed run of one side of a comparison.
struct Sample {
  // These four strings, together with the mode, become the lookup key in Results. They also travel
  // as tab-separated fields between --round and --report, so none may contain a tab. Section is
  // "big", "cache", "c", "compile" or "failed"; a "failed" sample is a marker and its time stays
  // zero.
  std::string path, section, name, side;
  Time t;
};

// Runs the sides in turn, reps times, the first side rotating; a side's untimed preparation,
// if any, runs just before it.
void alternate(std::vector<Sample> &out, const std::string &path, const std::string &section,
               const std::string &name,
               const std::vector<std::pair<const char *, std::function<void()>>> &sides, int reps,
               int first = 0, const std::vector<std::function<void()>> &prepare = {}) {
  for (int r = 0; r < reps; r++)
    for (size_t k = 0; k < sides.size(); k++) {
      // With two sides and first = 0, repetition 0 runs sides 0, 1 and repetition 1 runs 1, 0.
      // Callers pass the round number as first, so even a single repetition per round changes its
      // leading side from round to round.
      size_t s = (k + r + first) % sides.size();
      // The prepare list may be shorter than the sides or hold empty entries; both mean that the
      // side has no preparation.
      if (s < prepare.size() && prepare[s])
        prepare[s]();
      // Only the side's call lies between the two readings. The preparation comes before the first
      // one, and the sample is stored after the second, so growing the vector is not timed.
      Time a = now();
      sides[s].second();
      Time b = now();
      out.push_back({path, section, name, sides[s].first, {b.wall - a.wall, b.cpu - a.cpu}});
    }
}

// Random arrays shared by every kernel: slot 0 d1, 1 d2, 4 s1, 5 s2 (8-byte elements at most).
struct Arrays {
  // Indexed by the library's variable number. The uint64_t storage gives room for kN elements of
  // up to 8 bytes, and kernels with smaller elements use just the front of it. Slots not filled in
  // the constructor stay empty.
  std::vector<std::vector<uint64_t>> mem;
  Arrays() {
    mem.resize(VEKTO_VAR_A1);
    for (int v : {VEKTO_VAR_D1, VEKTO_VAR_D2, VEKTO_VAR_S1, VEKTO_VAR_S2}) {
      mem[v].resize(kN + 8);
      // The seed is the variable number, so the arrays differ from one another but start with the
      // same contents in each process, which keeps rounds run separately comparable.
      std::mt19937_64 rng(v);
      for (auto &x : mem[v])
        x = rng();
    }
  }
  void *get(int v) { return mem[v].data(); }
};

// Built at the first call and kept until exit. That first call comes from a Bench constructor,
// outside the timed stretches, so filling the arrays never lands in a sample.
Arrays &arrays() {
  static Arrays a;
  return a;
}

// A null code removes the variable instead of setting it to an empty string. The setting stays in
// force for the whole process until the next call.
void set_env(const char *code) {
  if (code)
    setenv("VEKTO_CODE", code, 1);
  else
    unsetenv("VEKTO_CODE");
}

// One kernel compiled for a path, with an executor over n elements of the shared arrays.
struct Bench {
  // The Bench owns both pointers: it takes over the program passed to it and frees it in the
  // destructor, so a caller must hand each Bench a program of its own.
  VektoProgram *p = nullptr;
  VektoExecutor *ex = nullptr;
  bool ok = false;
  Bench(VektoProgram *program, const char *code_env, int n = kN) : p(program) {
    // The variable has to be set before the compile below, as the path is chosen through the
    // environment and not through an argument.
    set_env(code_env);
    // A result of 256 or more counts as a failed compile. The object is still completed, so the
    // caller has to look at ok before it times anything.
    ok = vekto_program_compile(p) < 256;
    ex = vekto_executor_new(p);
    // A nonzero size marks a variable that the program declared. Each gets the shared array of its
    // own slot, so all kernels read and write the same memory.
    for (int v = 0; v < VEKTO_VAR_A1; v++)
      if (p->vars[v].size)
        vekto_executor_set_array(ex, v, arrays().get(v));
    for (int v = VEKTO_VAR_P1; v < VEKTO_VAR_T1; v++)
      if (p->vars[v].size)
        vekto_executor_set_param(ex, v, 3);
    vekto_executor_set_n(ex, n);
  }
  // The executor goes first, since it was made from the program.
  ~Bench() {
    vekto_executor_free(ex);
    vekto_program_free(p);
  }
  // A copy would hold the same two pointers and free them a second time.
  Bench(const Bench &) = delete;
  Bench &operator=(const Bench &) = delete;
  void native() { vekto_executor_run(ex); }
  // Uses the same executor as native(), hence the same arrays and element count, which makes the
  // two times comparable.
  void emulate() { vekto_executor_emulate(ex); }
};

// d1 = op (s1, s2), or op (s1, c1) for opcodes that take a scalar second operand.
VektoProgram *one_opcode(const VektoOpcode *o) {
  VektoProgram *p = vekto_program_new();
  vekto_program_set_name(p, o->name);
  // An accumulator opcode reduces to a single value, so its d1 is declared as an accumulator and
  // no destination array is bound.
  bool acc = o->flags & VEKTO_OPCODE_FLAG_ACCUMULATOR;
  int d1 = acc ? vekto_program_add_accumulator(p, o->dest_size[0], "d1")
               : vekto_program_add_destination(p, o->dest_size[0], "d1");
  // -1 stands for an operand the opcode does not have, here and for s2 below.
  int d2 = o->dest_size[1] ? vekto_program_add_destination(p, o->dest_size[1], "d2") : -1;
  int s1 = vekto_program_add_source(p, o->src_size[0], "s1");
  int s2 = -1;
  if (o->src_size[1])
    s2 = o->flags & VEKTO_OPCODE_FLAG_SCALAR
             ? vekto_program_add_constant(p, o->src_size[1], 3, "c1")
             : vekto_program_add_source(p, o->src_size[1], "s2");
  // Destinations come before sources, and -1 fills the unused places. For an opcode with one
  // source, s2 is itself -1 in the second call, so the last two places are both unused.
  if (d2 >= 0)
    vekto_program_append_2(p, o->name, 0, d1, d2, s1, -1);
  else
    vekto_program_append_2(p, o->name, 0, d1, s1, s2, -1);
  return p;
}

// The lookup result goes straight into one_opcode, which reads through it, so the name has to be
// an opcode of "sys".
VektoProgram *by_name(const char *name) {
  return one_opcode(vekto_opcode_find_by_name(vekto_opcode_set_get("sys"), name));
}

// Has to compute the same as the C loop named chain, or the comparison means nothing. With s1 =
// 200 and s2 = 1000 that loop gives 200 * 3 = 600, then 1600, then 1600 >> 2 = 400. Its sums wrap
// at 16 bits: 255 and 65000 give 65765, kept as 229, and so 57.
VektoProgram *chain_program() {
  VektoProgram *p = vekto_program_new();
  vekto_program_set_name(p, "chain");
  vekto_program_add_destination(p, 2, "d1");
  vekto_program_add_source(p, 1, "s1");
  vekto_program_add_source(p, 2, "s2");
  // The first number is the size in bytes and the second the value: c1 is the factor 3, and c2
  // below is the shift count 2.
  vekto_program_add_constant(p, 2, 3, "c1");
  vekto_program_add_constant(p, 2, 2, "c2");
  vekto_program_add_temporary(p, 2, "t1");
  vekto_program_append_str(p, "convubw", "t1", "s1", nullptr);
  vekto_program_append_str(p, "mullw", "t1", "t1", "c1");
  vekto_program_append_str(p, "addw", "t1", "t1", "s2");
  vekto_program_append_str(p, "shruw", "d1", "t1", "c2");
  return p;
}

// The name is part of the sample key as well as a heading, so --report finds only samples written
// under the same name. env is the value for VEKTO_CODE, and avx2 picks the matching build of the C
// loops.
struct Path {
  const char *name, *env;
  bool avx2;
};
const Path kPaths[] = {{"AVX2", nullptr, true}, {"SSE (VEKTO_CODE=-avx2)", "-avx2", false}};

// ---- one round ----

void opcodes_round(std::vector<Sample> &out, const Path &path, int round) {
  const VektoOpcodeSet *set = vekto_opcode_set_get("sys");
  for (int i = 0; i < set->n_opcodes; i++) {
    const VektoOpcode *o = &set->opcodes[i];
    Bench b(one_opcode(o), path.env);
    if (!b.ok) {
      // The marker lets the report print "did not compile" instead of times. The continue leaves
      // the opcode without "big" and "cache" samples on this path.
      out.push_back({path.name, "failed", o->name, "native", {}});
      continue;
    }
    b.native(); // pages and code warm
    // One repetition, so each round adds one sample per side: the native side leads in round 0,
    // the emulator in round 1.
    alternate(out, path.name, "big", o->name,
              {{"native", [&] { b.native(); }}, {"emulator", [&] { b.emulate(); }}}, 1, round);
    // Needs a freshly built program, because b owns and frees the first one.
    Bench small(one_opcode(o), path.env, kSmallN);
    // Groups 64 short runs into one timed sample, so that reading the clocks weighs little. The
    // resulting time covers all 64 runs, and the report uses it for ratios alone.
    auto many = [&](bool native) {
      for (int k = 0; k < kSmallReps; k++)
        native ? small.native() : small.emulate();
    };
    // The big runs have just gone through the full arrays; this untimed batch brings the first
    // 4096 elements back into the cache before measuring.
    many(true);
    alternate(out, path.name, "cache", o->name,
              {{"native", [&] { many(true); }}, {"emulator", [&] { many(false); }}}, 1, round);
  }
}

void c_round(std::vector<Sample> &out, const Path &path, int round) {
  auto arr = [](int v) { return arrays().get(v); };
  bool avx2 = path.avx2;
  // make is a function rather than a finished program, so that each program is created just before
  // the Bench that takes it over. The c closures refer to locals of c_round and must not outlive
  // it.
  struct Row {
    const char *name;
    std::function<VektoProgram *()> make;
    std::function<void()> c;
  };
  // report_c looks the samples up by these names and has its own list of them, so a row added or
  // renamed here has to change there too. The casts must agree with the element sizes of the
  // program in the same row.
  const Row rows[] = {
      {"addl", [] { return by_name("addl"); },
       [&] {
         (avx2 ? avx2_addl : sse_addl)((int32_t *)arr(0), (int32_t *)arr(4), (int32_t *)arr(5), kN);
       }},
      {"mullw", [] { return by_name("mullw"); },
       [&] {
         (avx2 ? avx2_mullw : sse_mullw)((int16_t *)arr(0), (int16_t *)arr(4), (int16_t *)arr(5),
                                         kN);
       }},
      {"avgub", [] { return by_name("avgub"); },
       [&] {
         (avx2 ? avx2_avgub : sse_avgub)((uint8_t *)arr(0), (uint8_t *)arr(4), (uint8_t *)arr(5),
                                         kN);
       }},
      {"addusb", [] { return by_name("addusb"); },
       [&] {
         (avx2 ? avx2_addusb : sse_addusb)((uint8_t *)arr(0), (uint8_t *)arr(4), (uint8_t *)arr(5),
                                           kN);
       }},
      {"convubw", [] { return by_name("convubw"); },
       [&] { (avx2 ? avx2_convubw : sse_convubw)((uint16_t *)arr(0), (uint8_t *)arr(4), kN); }},
      {"chain of 4", chain_program,
       [&] {
         (avx2 ? avx2_chain : sse_chain)((uint16_t *)arr(0), (uint8_t *)arr(4), (uint16_t *)arr(5),
                                         kN);
       }},
  };
  for (const Row &r : rows) {
    Bench b(r.make(), path.env);
    if (!b.ok) {
      out.push_back({path.name, "failed", r.name, "native", {}});
      continue;
    }
    b.native();
    // Gives the C side the same untimed first run that the native side just had.
    r.c();
    // Five repetitions leave one side leading three times and the other twice; starting from the
    // round number swaps that in the next round.
    alternate(out, path.name, "c", r.name, {{"native", [&] { b.native(); }}, {"C", r.c}}, 5, round);
  }
}

void compile_round(std::vector<Sample> &out, const Path &path, int round) {
  // Building b also sets VEKTO_CODE for this path, and q is compiled under that same setting
  // below.
  Bench b(by_name("addl"), path.env);
  // A second program of the same kind, so that resetting and recompiling it does not disturb the
  // code b is running.
  VektoProgram *q = by_name("addl");
  b.native();
  // Only the compile is timed; forgetting the last one is the untimed preparation.
  alternate(out, path.name, "compile", "addl",
            {{"native", [&] { b.native(); }}, {"compile", [&] { vekto_program_compile(q); }}}, 21,
            round, {nullptr, [&] { vekto_program_reset(q); }});
  // No Bench took q over, so it is freed by hand.
  vekto_program_free(q);
}

std::vector<Sample> one_round(int round) {
  std::vector<Sample> out;
  for (const Path &p : kPaths) {
    opcodes_round(out, p, round);
    c_round(out, p, round);
    compile_round(out, p, round);
  }
  // Leaves VEKTO_CODE unset, so the second path's setting does not reach later code. A value the
  // user had given is not put back.
  set_env(nullptr);
  return out;
}

// "unpinned", or "pinned to N" when this process may run on one processor only.
std::string setting() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the affinity cannot be read, the process is reported as unpinned, the same as when several
  // processors are allowed.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1)
    for (int c = 0; c < CPU_SETSIZE; c++)
      if (CPU_ISSET(c, &set))
        return "pinned to " + std::to_string(c);
  return "unpinned";
}

void print_samples(const std::string &mode, const std::vector<Sample> &samples) {
  // Each call writes one mode line, which read_file counts as one round and applies to the samples
  // after it. Nine decimals keep the times to the nanosecond.
  std::printf("mode\t%s\n", mode.c_str());
  for (const Sample &s : samples)
    std::printf("sample\t%s\t%s\t%s\t%s\t%.9f\t%.9f\n", s.path.c_str(), s.section.c_str(),
                s.name.c_str(), s.side.c_str(), s.t.wall, s.t.cpu);
}

// ---- the report ----

struct Key {
  std::string mode, path, section, name, side;
  // Compares field by field in the order listed, which gives the map the strict ordering it needs.
  // All five fields have to take part, or samples of different measurements would merge.
  bool operator<(const Key &o) const {
    return std::tie(mode, path, section, name, side) <
           std::tie(o.mode, o.path, o.section, o.name, o.side);
  }
};

struct Results {
  std::vector<std::string> modes; // in order of appearance: unpinned first
  std::map<Key, std::vector<Time>> samples;
  // While files are read this counts mode lines over all settings; main then divides it down to
  // rounds per setting.
  int rounds = 0;

  void add(const std::string &mode, const Sample &s) {
    // The map sorts its keys, so the order in which the modes appeared has to be kept in a list of
    // its own.
    if (std::find(modes.begin(), modes.end(), mode) == modes.end())
      modes.push_back(mode);
    samples[{mode, s.path, s.section, s.name, s.side}].push_back(s.t);
  }
  bool has(const std::string &mode, const std::string &path, const std::string &section,
           const std::string &name, const std::string &side) const {
    return samples.count({mode, path, section, name, side}) > 0;
  }
  // Medians of wall and CPU time.
  Time median(const std::string &mode, const std::string &path, const std::string &section,
              const std::string &name, const std::string &side) const {
    auto it = samples.find({mode, path, section, name, side});
    // A key without samples yields zero times rather than an error.
    if (it == samples.end())
      return {};
    // Wall and CPU times are sorted separately, so the two medians may come from different runs.
    std::vector<double> w, c;
    for (const Time &t : it->second)
      w.push_back(t.wall), c.push_back(t.cpu);
    std::sort(w.begin(), w.end());
    std::sort(c.begin(), c.end());
    size_t n = w.size();
    // For three samples this takes index 1; for four, such as 1, 2, 3, 10, it averages the middle
    // two to 2.5. There is at least one sample, since add() creates a key only together with a
    // time.
    auto mid = [n](const std::vector<double> &v) {
      return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    return {mid(w), mid(c)};
  }
  size_t count(const std::string &mode, const std::string &path, const std::string &section,
               const std::string &name, const std::string &side) const {
    auto it = samples.find({mode, path, section, name, side});
    return it == samples.end() ? 0 : it->second.size();
  }
};

// Opcode families by name: a stem and one size letter ("add": addb ... addq), or with '*' any
// name it begins; the first that matches. Float opcodes and accumulators go by their flags.
const struct {
  // Order matters where patterns overlap: "mull" and "mulh*" must stand before "mul*", or those
  // opcodes would be listed as widening multiplies.
  const char *pattern, *family;
} kFamilyNames[] = {
    {"copy*", "copy/splat"},
    {"splat*", "copy/splat"},
    {"add", "add/sub"},
    {"sub", "add/sub"},
    {"addss*", "saturating add/sub"},
    {"addus*", "saturating add/sub"},
    {"subss*", "saturating add/sub"},
    {"subus*", "saturating add/sub"},
    {"and", "logic"},
    {"andn", "logic"},
    {"or", "logic"},
    {"xor", "logic"},
    {"sh*", "shift"},
    {"mull", "multiply"},
    {"mulh*", "multiply"},
    {"mul*", "widening multiply"},
    {"min*", "min/max"},
    {"max*", "min/max"},
    {"avg*", "average"},
    {"abs*", "abs/sign"},
    {"sign*", "abs/sign"},
    {"cmp*", "compare"},
    {"conv*", "convert"},
    {"split*", "split/merge"},
    {"merge*", "split/merge"},
    {"swap*", "byte swap"},
};

const char *family_of(const VektoOpcode *o) {
  // The flags are tested before the names, so a float opcode never lands in an integer family
  // whose pattern it happens to match. The returned strings are literals and stay valid.
  if (o->flags & (VEKTO_OPCODE_FLAG_FLOAT_SRC | VEKTO_OPCODE_FLAG_FLOAT_DEST))
    return "float";
  if (o->flags & VEKTO_OPCODE_FLAG_ACCUMULATOR)
    return "accumulate";
  std::string n = o->name;
  for (const auto &f : kFamilyNames) {
    std::string pat = f.pattern;
    bool prefix = pat.back() == '*';
    if (prefix)
      pat.pop_back();
    // rfind with position 0 can match only at the start, so this is a "begins with" test.
    if (n.rfind(pat, 0) != 0)
      continue;
    // "addb" fits "add" because it is exactly one character longer and ends in b. "addssb" also
    // begins with "add" but is three longer, so the search goes on to "addss*".
    if (prefix || (n.size() == pat.size() + 1 && std::strchr("bwlq", n.back())))
      return f.family;
  }
  return "other";
}

// For one pass over kN elements: 0.001 s is 1e6 ns, and over 1e6 elements that is 1 ns each. Cache
// and compile times cover other amounts of work and must not go through here.
double ns(double s) {
  return s * 1e9 / kN;
}

// "a / b" in fmt's form, fmt taking two numbers.
std::string two(const char *fmt, double a, double b) {
  // fmt must hold exactly two conversions for doubles. Longer text is cut to 63 characters.
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

void report_opcodes(const Results &r, const Path &path) {
  const VektoOpcodeSet *set = vekto_opcode_set_get("sys");
  // Collects the families in the order in which the opcode set first reaches them, which becomes
  // the order of the tables.
  std::vector<std::string> fams;
  for (int i = 0; i < set->n_opcodes; i++)
    if (std::find(fams.begin(), fams.end(), family_of(&set->opcodes[i])) == fams.end())
      fams.push_back(family_of(&set->opcodes[i]));
  std::printf("\n## %s path: every opcode, native against the emulator over %d elements\n\n",
              path.name, kN);
  std::printf("ns per element, wall / cpu, medians; \"cache\": %d runs over %d elements.\n",
              kSmallReps, kSmallN);
  int below = 0, integer = 0;
  std::vector<std::string> misses;
  for (const std::string &fam : fams) {
    std::printf("\n### %s\n\n| opcode |", fam.c_str());
    for (const std::string &m : r.modes)
      std::printf(" native (%s) | emulator (%s) | emulator/native (%s) | cache: emulator/native "
                  "(%s) |",
                  m.c_str(), m.c_str(), m.c_str(), m.c_str());
    std::printf("\n|---|");
    for (size_t k = 0; k < r.modes.size(); k++)
      std::printf("---|---|---|---|");
    std::printf("\n");
    for (int i = 0; i < set->n_opcodes; i++) {
      const VektoOpcode *o = &set->opcodes[i];
      if (fam != family_of(o))
        continue;
      // Float opcodes get a row like the others but stay out of the 8x count and the list of
      // misses.
      bool is_int = !(o->flags & (VEKTO_OPCODE_FLAG_FLOAT_SRC | VEKTO_OPCODE_FLAG_FLOAT_DEST));
      std::printf("| %s |", o->name);
      // Gathered over all modes, so an opcode that falls short in several settings is counted and
      // listed once.
      bool miss = false;
      for (const std::string &m : r.modes) {
        if (r.has(m, path.name, "failed", o->name, "native")) {
          // Fills four cells, as many as a mode has in the header, so the columns after it stay in
          // place.
          std::printf(" did not compile | | | |");
          miss = true;
          continue;
        }
        Time nat = r.median(m, path.name, "big", o->name, "native");
        Time emu = r.median(m, path.name, "big", o->name, "emulator");
        Time cn = r.median(m, path.name, "cache", o->name, "native");
        Time ce = r.median(m, path.name, "cache", o->name, "emulator");
        // Both ratios have to reach 8. An emulator at 12 ms against native at 2 ms gives 6x and
        // marks a miss, even if the other clock shows more. The cache ratio is printed but not
        // judged.
        double rw = emu.wall / nat.wall, rc = emu.cpu / nat.cpu;
        if (is_int && (rw < 8 || rc < 8))
          miss = true;
        std::printf(" %s | %s | %s%s | %s |", two("%.3f / %.3f", ns(nat.wall), ns(nat.cpu)).c_str(),
                    two("%.2f / %.2f", ns(emu.wall), ns(emu.cpu)).c_str(),
                    two("%.1fx / %.1fx", rw, rc).c_str(),
                    is_int && (rw < 8 || rc < 8) ? " (below 8x)" : "",
                    two("%.0fx / %.0fx", ce.wall / cn.wall, ce.cpu / cn.cpu).c_str());
      }
      std::printf("\n");
      if (is_int) {
        integer++;
        // An integer opcode that failed to compile arrives here with miss set, so it counts as
        // below 8x as well.
        if (miss) {
          below++;
          misses.push_back(o->name);
        }
      }
    }
  }
  std::printf("\n%s path: %d of %d integer opcodes at least 8x faster than the emulator in every "
              "column (wall and cpu, every setting)",
              path.name, integer - below, integer);
  if (!misses.empty()) {
    std::printf("; below in some column:");
    for (const std::string &m : misses)
      std::printf(" %s", m.c_str());
  }
  std::printf("\n");
}

void report_c(const Results &r, const Path &path) {
  std::printf("\n## %s path: native against plain C (gcc -O3%s), ns per element, wall / cpu\n\n",
              path.name, path.avx2 ? " -march=x86-64-v3" : "");
  std::printf("| kernel |");
  for (const std::string &m : r.modes)
    std::printf(" native (%s) | C (%s) | native/C, at most 1.2 (%s) |", m.c_str(), m.c_str(),
                m.c_str());
  std::printf("\n|---|");
  for (size_t k = 0; k < r.modes.size(); k++)
    std::printf("---|---|---|");
  std::printf("\n");
  // Has to repeat the row names of c_round exactly, since they are part of the sample key.
  for (const char *name : {"addl", "mullw", "avgub", "addusb", "convubw", "chain of 4"}) {
    std::printf("| %s |", name);
    for (const std::string &m : r.modes) {
      if (r.has(m, path.name, "failed", name, "native")) {
        std::printf(" did not compile | | |");
        continue;
      }
      Time nat = r.median(m, path.name, "c", name, "native");
      Time c = r.median(m, path.name, "c", name, "C");
      // The ratio is native over C, the reverse of the emulator tables: here a value below 1 means
      // that native is faster.
      std::printf(" %.3f / %.3f | %.3f / %.3f | %.2fx / %.2fx |", ns(nat.wall), ns(nat.cpu),
                  ns(c.wall), ns(c.cpu), nat.wall / c.wall, nat.cpu / c.cpu);
    }
    std::printf("\n");
  }
}

void report_compile(const Results &r) {
  std::printf("\n## Compiling addl (one instruction, 4-byte elements) against one native run "
              "over %d elements, us, wall / cpu\n\n| path | setting | compile | run | "
              "compile/run, at most 0.1 |\n|---|---|---|---|---|\n",
              kN);
  for (const Path &p : kPaths)
    for (const std::string &m : r.modes) {
      // Both sides come from the same "compile" section, where they ran in turn. The times are for
      // a whole compile and a whole run, so they are scaled to microseconds and not passed through
      // ns().
      Time comp = r.median(m, p.name, "compile", "addl", "compile");
      Time run = r.median(m, p.name, "compile", "addl", "native");
      std::printf("| %s | %s | %.1f / %.1f | %.1f / %.1f | %.3f / %.3f |\n", p.name, m.c_str(),
                  comp.wall * 1e6, comp.cpu * 1e6, run.wall * 1e6, run.cpu * 1e6,
                  comp.wall / run.wall, comp.cpu / run.cpu);
    }
}

void report(const Results &r) {
  std::printf("# Vekto native target against its emulator and plain C\n\n");
  // The run count is read from one opcode, addb, on the first path and in the first mode, and
  // stands for the others. Without any modes the lookup uses an empty name and gives 0.
  std::printf("Rounds: %d. Within a round the compared sides alternate (the first rotating); "
              "the settings alternate round by round. Every number is a median over the "
              "rounds' samples (per opcode and setting: %zu native runs over %d elements). "
              "Processor: %s.\n",
              r.rounds,
              r.count(r.modes.empty() ? "" : r.modes[0], kPaths[0].name, "big", "addb", "native"),
              kN, vekto_get_cpu_name());
  for (const Path &p : kPaths) {
    report_opcodes(r, p);
    report_c(r, p);
  }
  report_compile(r);
}

bool read_file(Results &r, const char *file) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "vekto_bench: cannot read %s\n", file);
    return false;
  }
  // The mode lives outside the loop because it holds for every sample line until the next mode
  // line; one file may therefore contain several rounds, even of different settings.
  std::string line, mode;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t'))
      f.push_back(field);
    // Lines are recognised by their first field and exact field count, 2 for a mode and 7 for a
    // sample. Anything else is skipped silently, so a change to print_samples has to be made here
    // too.
    if (f.size() == 2 && f[0] == "mode") {
      mode = f[1];
      r.rounds++;
    } else if (f.size() == 7 && f[0] == "sample") {
      r.add(mode, {f[1], f[2], f[3], f[4], {std::atof(f[5].c_str()), std::atof(f[6].c_str())}});
    }
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  vekto_init();
  const char *old = getenv("VEKTO_CODE");
  if (old && *old)
    std::fprintf(stderr, "vekto_bench: VEKTO_CODE=%s is replaced for each path\n", old);
  std::string mode = setting();
  if (argc >= 2 && !std::strcmp(argv[1], "--round")) {
    // The number only decides which side runs first. A script that starts one process per round
    // should pass a rising number, or the same side would lead each time.
    int round = argc >= 3 ? std::atoi(argv[2]) : 0;
    print_samples(mode, one_round(round));
    return 0;
  }
  Results r;
  if (argc >= 2 && !std::strcmp(argv[1], "--report")) {
    for (int i = 2; i < argc; i++)
      if (!read_file(r, argv[i]))
        return 1;
    // unpinned first
    std::stable_sort(r.modes.begin(), r.modes.end(),
                     [](const std::string &a, const std::string &b) {
                       // Comparing the two truth values with > puts true ahead of false; the
                       // stable sort keeps the remaining modes in their order of appearance.
                       return (a == "unpinned") > (b == "unpinned");
                     });
    // Six mode lines over two settings make 3 rounds each. The max avoids dividing by zero when no
    // file held a mode line.
    r.rounds /= std::max<size_t>(1, r.modes.size());
  } else {
    // All three rounds run in this process, so they share one mode, and rounds needs no division
    // afterwards.
    for (int round = 0; round < 3; round++) {
      for (const Sample &s : one_round(round))
        r.add(mode, s);
      r.rounds++;
    }
  }
  report(r);
  return 0;
}
