// Native kernels of the "sse" target over 1,000,000 elements: against the reference emulator
// per opcode family, against plain C loops for six kernels, and against their own compile.
// Each comparison alternates its sides run by run and reports medians, wall and CPU time.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <vekto/vekto.h>

extern "C" {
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

constexpr int kN = 1000000;

struct Time {
  double wall = 0, cpu = 0; // seconds
};

Time now() {
  timespec w, c;
  clock_gettime(CLOCK_MONOTONIC, &w);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c);
  return {w.tv_sec + w.tv_nsec * 1e-9, c.tv_sec + c.tv_nsec * 1e-9};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs the sides in turn, reps times (after one untimed round), and returns each side's median.
// A side's untimed preparation, if any, runs just before it.
std::vector<Time> alternate(const std::vector<std::function<void()>> &sides, int reps,
                            const std::vector<std::function<void()>> &prepare = {}) {
  for (size_t s = 0; s < sides.size(); s++) {
    if (s < prepare.size() && prepare[s])
      prepare[s]();
    sides[s]();
  }
  std::vector<std::vector<double>> wall(sides.size()), cpu(sides.size());
  for (int r = 0; r < reps; r++)
    for (size_t k = 0; k < sides.size(); k++) {
      size_t s = (k + r) % sides.size(); // rotate who goes first
      if (s < prepare.size() && prepare[s])
        prepare[s]();
      Time a = now();
      sides[s]();
      Time b = now();
      wall[s].push_back(b.wall - a.wall);
      cpu[s].push_back(b.cpu - a.cpu);
    }
  std::vector<Time> out;
  for (size_t s = 0; s < sides.size(); s++)
    out.push_back({median(wall[s]), median(cpu[s])});
  return out;
}

struct Arrays {
  std::vector<std::vector<uint64_t>> mem;
  void *get(int v, int size) {
    if (mem.size() <= (size_t)v)
      mem.resize(v + 1);
    if (mem[v].empty()) {
      mem[v].resize((size_t)kN * size / 8 + 8);
      std::mt19937_64 rng(v);
      for (auto &x : mem[v])
        x = rng();
    }
    return mem[v].data();
  }
};

void set_env(const char *code) {
  if (code)
    setenv("VEKTO_CODE", code, 1);
  else
    unsetenv("VEKTO_CODE");
}

// One kernel ready to run over kN elements.
struct Bench {
  VektoProgram *p = nullptr;
  VektoExecutor *ex = nullptr;
  Arrays arrays;
  ~Bench() {
    if (ex)
      vekto_executor_free(ex);
    if (p)
      vekto_program_free(p);
  }
  int n = kN;
  bool ready(const char *code_env) {
    set_env(code_env);
    bool ok = vekto_program_compile(p) < 256;
    ex = vekto_executor_new(p);
    for (int v = 0; v < VEKTO_VAR_A1; v++)
      if (p->vars[v].size)
        vekto_executor_set_array(ex, v, arrays.get(v, p->vars[v].size));
    for (int v = VEKTO_VAR_P1; v < VEKTO_VAR_T1; v++)
      if (p->vars[v].size)
        vekto_executor_set_param(ex, v, 3);
    vekto_executor_set_n(ex, n);
    return ok;
  }
  void native() { vekto_executor_run(ex); }
  void emulate() { vekto_executor_emulate(ex); }
};

// d1 = op (s1, s2), or op (s1, c1) for opcodes that take a scalar second operand.
VektoProgram *one_opcode(const VektoOpcode *o) {
  VektoProgram *p = vekto_program_new();
  vekto_program_set_name(p, o->name);
  bool acc = o->flags & VEKTO_OPCODE_FLAG_ACCUMULATOR;
  int d1 = acc ? vekto_program_add_accumulator(p, o->dest_size[0], "d1")
               : vekto_program_add_destination(p, o->dest_size[0], "d1");
  int d2 = o->dest_size[1] ? vekto_program_add_destination(p, o->dest_size[1], "d2") : -1;
  int s1 = vekto_program_add_source(p, o->src_size[0], "s1");
  int s2 = -1;
  if (o->src_size[1])
    s2 = o->flags & VEKTO_OPCODE_FLAG_SCALAR
             ? vekto_program_add_constant(p, o->src_size[1], 3, "c1")
             : vekto_program_add_source(p, o->src_size[1], "s2");
  if (d2 >= 0)
    vekto_program_append_2(p, o->name, 0, d1, d2, s1, -1);
  else
    vekto_program_append_2(p, o->name, 0, d1, s1, s2, -1);
  return p;
}

VektoProgram *chain_program() {
  VektoProgram *p = vekto_program_new();
  vekto_program_set_name(p, "chain");
  vekto_program_add_destination(p, 2, "d1");
  vekto_program_add_source(p, 1, "s1");
  vekto_program_add_source(p, 2, "s2");
  vekto_program_add_constant(p, 2, 3, "c1");
  vekto_program_add_constant(p, 2, 2, "c2");
  vekto_program_add_temporary(p, 2, "t1");
  vekto_program_append_str(p, "convubw", "t1", "s1", nullptr);
  vekto_program_append_str(p, "mullw", "t1", "t1", "c1");
  vekto_program_append_str(p, "addw", "t1", "t1", "s2");
  vekto_program_append_str(p, "shruw", "d1", "t1", "c2");
  return p;
}

double ns(double s) {
  return s * 1e9 / kN;
}

const struct Family {
  const char *name;
  std::vector<const char *> ops;
} families[] = {
    {"copy/splat", {"copyb", "copyl", "splatbl"}},
    {"add/sub", {"addb", "addw", "addl", "addq", "subw"}},
    {"logic", {"andl", "orb", "xorw", "andnq"}},
    {"shift", {"shlw", "shrsl", "shruq", "shrsb", "shrsq"}},
    {"saturating", {"addssb", "addusw", "subusb", "addssl", "subusl"}},
    {"multiply", {"mullw", "mulll", "mulhsw", "mulhul", "mullb"}},
    {"widening multiply", {"mulubw", "mulswl", "mulslq"}},
    {"min/max", {"minsb", "maxuw", "minsl", "maxul"}},
    {"average", {"avgub", "avgsw", "avgul"}},
    {"abs/sign", {"absw", "signb", "absl"}},
    {"compare", {"cmpeqw", "cmpgtsl", "cmpgtsq"}},
    {"convert", {"convubw", "convswl", "convslq", "convwb", "convssswb", "convuusql"}},
    {"split/merge", {"splitlw", "mergebw", "splitql"}},
    {"swap", {"swapw", "swapl", "swapq"}},
    {"accumulate", {"accw", "accl", "accsadubl"}},
    {"float", {"addf", "mulf", "divd", "sqrtf", "minf", "cmpltd", "convfl", "convld"}},
};

void families_table(const char *path, const char *code_env) {
  const VektoOpcodeSet *set = vekto_opcode_set_get("sys");
  std::printf("\n%s path: native against the emulator, ns per element (wall / cpu)\n", path);
  std::printf("| family | opcode | native | emulator | emulator/native | the same at 4096 "
              "elements (in cache) |\n|---|---|---|---|---|---|\n");
  for (const Family &f : families) {
    for (const char *name : f.ops) {
      Bench b;
      b.p = one_opcode(vekto_opcode_find_by_name(set, name));
      if (!b.ready(code_env)) {
        std::printf("| %s | %s | did not compile | | |\n", f.name, name);
        continue;
      }
      auto t = alternate({[&] { b.native(); }, [&] { b.emulate(); }}, 7);
      Bench small;
      small.p = one_opcode(vekto_opcode_find_by_name(set, name));
      small.n = 4096;
      small.ready(code_env);
      auto many = [&](bool native) {
        for (int k = 0; k < 64; k++)
          native ? small.native() : small.emulate();
      };
      auto c = alternate({[&] { many(true); }, [&] { many(false); }}, 7);
      std::printf("| %s | %s | %.3f / %.3f | %.3f / %.3f | %.1fx / %.1fx | %.1fx / %.1fx |\n",
                  f.name, name, ns(t[0].wall), ns(t[0].cpu), ns(t[1].wall), ns(t[1].cpu),
                  t[1].wall / t[0].wall, t[1].cpu / t[0].cpu, c[1].wall / c[0].wall,
                  c[1].cpu / c[0].cpu);
    }
  }
}

void c_table(const char *path, const char *code_env, bool avx2) {
  std::printf("\n%s path: native against plain C (gcc -O3%s), ns per element (wall / cpu)\n", path,
              avx2 ? " -march=x86-64-v3" : "");
  std::printf("| kernel | native | C | native/C (target <= 1.2) |\n|---|---|---|---|\n");
  const VektoOpcodeSet *set = vekto_opcode_set_get("sys");
  struct Row {
    const char *name;
    std::function<VektoProgram *()> make;
    std::function<void(Bench &)> c;
  };
  auto arr = [](Bench &b, int v, int size) { return b.arrays.get(v, size); };
  const Row rows[] = {
      {"addl", [&] { return one_opcode(vekto_opcode_find_by_name(set, "addl")); },
       [&](Bench &b) {
         (avx2 ? avx2_addl : sse_addl)((int32_t *)arr(b, 0, 4), (int32_t *)arr(b, 4, 4),
                                       (int32_t *)arr(b, 5, 4), kN);
       }},
      {"mullw", [&] { return one_opcode(vekto_opcode_find_by_name(set, "mullw")); },
       [&](Bench &b) {
         (avx2 ? avx2_mullw : sse_mullw)((int16_t *)arr(b, 0, 2), (int16_t *)arr(b, 4, 2),
                                         (int16_t *)arr(b, 5, 2), kN);
       }},
      {"avgub", [&] { return one_opcode(vekto_opcode_find_by_name(set, "avgub")); },
       [&](Bench &b) {
         (avx2 ? avx2_avgub : sse_avgub)((uint8_t *)arr(b, 0, 1), (uint8_t *)arr(b, 4, 1),
                                         (uint8_t *)arr(b, 5, 1), kN);
       }},
      {"addusb", [&] { return one_opcode(vekto_opcode_find_by_name(set, "addusb")); },
       [&](Bench &b) {
         (avx2 ? avx2_addusb : sse_addusb)((uint8_t *)arr(b, 0, 1), (uint8_t *)arr(b, 4, 1),
                                           (uint8_t *)arr(b, 5, 1), kN);
       }},
      {"convubw", [&] { return one_opcode(vekto_opcode_find_by_name(set, "convubw")); },
       [&](Bench &b) {
         (avx2 ? avx2_convubw : sse_convubw)((uint16_t *)arr(b, 0, 2), (uint8_t *)arr(b, 4, 1), kN);
       }},
      {"chain of 4", chain_program,
       [&](Bench &b) {
         (avx2 ? avx2_chain : sse_chain)((uint16_t *)arr(b, 0, 2), (uint8_t *)arr(b, 4, 1),
                                         (uint16_t *)arr(b, 5, 2), kN);
       }},
  };
  for (const Row &r : rows) {
    Bench b;
    b.p = r.make();
    if (!b.ready(code_env)) {
      std::printf("| %s | did not compile | | |\n", r.name);
      continue;
    }
    auto t = alternate({[&] { b.native(); }, [&] { r.c(b); }}, 15);
    std::printf("| %s | %.3f / %.3f | %.3f / %.3f | %.2fx / %.2fx |\n", r.name, ns(t[0].wall),
                ns(t[0].cpu), ns(t[1].wall), ns(t[1].cpu), t[0].wall / t[1].wall,
                t[0].cpu / t[1].cpu);
  }
}

void compile_cost(const char *path, const char *code_env) {
  Bench b;
  b.p = one_opcode(vekto_opcode_find_by_name(vekto_opcode_set_get("sys"), "addl"));
  b.ready(code_env);
  VektoProgram *q = one_opcode(vekto_opcode_find_by_name(vekto_opcode_set_get("sys"), "addl"));
  // Only the compile is timed; forgetting the last one is the untimed preparation.
  auto t = alternate({[&] { b.native(); }, [&] { vekto_program_compile(q); }}, 51,
                     {nullptr, [&] { vekto_program_reset(q); }});
  vekto_program_free(q);
  std::printf("\n%s path: compiling addl (one instruction, 4-byte elements) %.1f / %.1f us, one "
              "native run over 1,000,000 elements %.1f / %.1f us (wall / cpu): compile/run "
              "%.3f / %.3f (target <= 0.1)\n",
              path, t[1].wall * 1e6, t[1].cpu * 1e6, t[0].wall * 1e6, t[0].cpu * 1e6,
              t[1].wall / t[0].wall, t[1].cpu / t[0].cpu);
}

} // namespace

int main() {
  vekto_init();
  const char *old = getenv("VEKTO_CODE");
  if (old && *old)
    std::fprintf(stderr, "vekto_bench: VEKTO_CODE=%s is replaced for each path\n", old);
  const struct {
    const char *name, *env;
    bool avx2;
  } paths[] = {{"AVX2", nullptr, true}, {"SSE (VEKTO_CODE=-avx2)", "-avx2", false}};
  for (auto &p : paths) {
    families_table(p.name, p.env);
    c_table(p.name, p.env, p.avx2);
    compile_cost(p.name, p.env);
  }
  return 0;
}
