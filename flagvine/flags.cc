// SPDX-License-Identifier: LGPL-2.1-or-later
#include "flagvine/flags.h"

#include "common/holders.h"
#include "flagvine/options.h"

#include <glib.h>

#include <algorithm>
#include <unordered_map>

std::optional<std::string> system_root;

std::vector<std::string> add_env_variable_to_list(std::vector<std::string> list, const char *text) {
  GStrvPtr pieces(g_strsplit(text, ";", -1));
  for (gchar **piece = pieces.get(); *piece != nullptr; piece++)
    list.emplace_back(*piece);
  return list;
}

namespace {
// The directories the compiler searches anyway. The environment does not change during a run,
// so each list is built once (per syntax, since --msvc-syntax consults other variables).
const std::vector<std::string> &system_include_dirs(bool msvc_syntax) {
  static std::optional<std::vector<std::string>> cached[2];
  std::optional<std::vector<std::string>> &dirs = cached[msvc_syntax ? 1 : 0];
  if (dirs)
    return *dirs;
  const char *include_path = g_getenv("FLAGVINE_SYSTEM_INCLUDE_PATH");
  std::vector<std::string> list =
      add_env_variable_to_list({}, include_path ? include_path : "/usr/include");
  static const char *const gcc_vars[] = {"CPATH", "C_INCLUDE_PATH", "CPP_INCLUDE_PATH"};
  static const char *const msvc_vars[] = {"INCLUDE"};
  const auto add_compiler_var = [&](const char *var) {
    if (const char *value = g_getenv(var))
      list = add_env_variable_to_list(std::move(list), value);
  };
  if (msvc_syntax)
    for (const char *var : msvc_vars)
      add_compiler_var(var);
  else
    for (const char *var : gcc_vars)
      add_compiler_var(var);
  dirs = std::move(list);
  return *dirs;
}

const std::vector<std::string> &system_library_dirs() {
  static const std::vector<std::string> dirs = [] {
    const char *library_path = g_getenv("FLAGVINE_SYSTEM_LIBRARY_PATH");
    return add_env_variable_to_list({}, library_path ? library_path : "/usr/lib:/lib");
  }();
  return dirs;
}
} // namespace

namespace {
// Whether the argument from byte `from` on is exactly the directory; lengths first, since
// nearly every flag names another directory.
bool names_exactly(std::string_view arg, size_t from, std::string_view dir) {
  return arg.size() == from + dir.size() && arg.compare(from, std::string_view::npos, dir) == 0;
}
} // namespace

void filter_system_directories(PackageRecord *pkg, bool msvc_syntax) {
  // Read once: every loaded package is filtered.
  static const bool allow_cflags = g_getenv("FLAGVINE_ALLOW_SYSTEM_CFLAGS") != nullptr;
  static const bool allow_libs = g_getenv("FLAGVINE_ALLOW_SYSTEM_LIBS") != nullptr;
  const std::vector<std::string> &system_includes = system_include_dirs(msvc_syntax);
  // Removing keeps the order of the flags that stay.
  pkg->cflags.erase_if([&](const FlagItem &flag) {
    if (flag.type != CFLAGS_I || flag.arg.rfind("-I", 0) != 0)
      return false;
    for (const std::string &dir : system_includes) {
      if (!names_exactly(flag.arg, 2, dir))
        continue;
      debug_spew("Package %s has %s in Cflags\n", pkg->key.c_str(), flag.arg.data());
      if (!allow_cflags) {
        debug_spew("Removing %s from cflags for %s\n", flag.arg.data(), pkg->key.c_str());
        return true;
      }
    }
    return false;
  });

  const std::vector<std::string> &system_libs = system_library_dirs();
  // "-L" or "-L " followed by exactly the directory.
  const auto names_dir = [](std::string_view arg, std::string_view dir) {
    if (arg.rfind("-L", 0) != 0)
      return false;
    return names_exactly(arg, 2, dir) ||
           (arg.size() > 2 && arg[2] == ' ' && names_exactly(arg, 3, dir));
  };
  pkg->libs.erase_if([&](const FlagItem &flag) {
    if (flag.type != LIBS_L)
      return false;
    for (const std::string &dir : system_libs) {
      if (!names_dir(flag.arg, dir))
        continue;
      debug_spew("Package %s has -L %s in Libs\n", pkg->key.c_str(), dir.c_str());
      if (!allow_libs) {
        debug_spew("Removing -L %s from libs for %s\n", dir.c_str(), pkg->key.c_str());
        return true;
      }
    }
    return false;
  });
}

unsigned VisitedSet::last_generation_ = 0;

bool VisitedSet::insert(PackageRecord *package) {
  if (package->key_mark == nullptr) {
    // One mark per key for the run, kept as long as the records.
    static auto &marks = *new std::unordered_map<std::string, KeyMark>;
    package->key_mark = &marks[package->key];
  }
  if (package->key_mark->visit == generation_)
    return false;
  package->key_mark->visit = generation_;
  return true;
}

void recursive_fill_list(PackageRecord *package, bool include_private, VisitedSet &visited,
                         std::vector<PackageRecord *> &reversed) {
  const auto requirements = [include_private](PackageRecord * pkg) -> const auto & {
    return include_private ? pkg->requires_private : pkg->requires_list;
  };
  // Depth-first, requirements from last to first, each package prepended once all it requires
  // is in; an explicit stack keeps deep requirement chains off the native stack.
  struct Visit {
    PackageRecord *pkg;
    size_t remaining;
  };
  // Kept for the run: walks do not nest.
  static std::vector<Visit> &stack = *new std::vector<Visit>;
  stack.clear();
  const auto enter = [&](PackageRecord *pkg) {
    if (!visited.insert(pkg)) {
      debug_spew("Package %s already in requires chain, skipping\n", pkg->key.c_str());
      return;
    }
    stack.push_back({pkg, requirements(pkg).size()});
  };
  enter(package);
  while (!stack.empty()) {
    Visit &top = stack.back();
    if (top.remaining == 0) {
      reversed.push_back(top.pkg);
      stack.pop_back();
      continue;
    }
    PackageRecord *next = requirements(top.pkg)[--top.remaining];
    enter(next); // may invalidate top
  }
}

int pathposcmp(const PackageRecord *a, const PackageRecord *b) {
  if (a->path_position < b->path_position)
    return -1;
  return a->path_position > b->path_position ? 1 : 0;
}

void append_flag(std::string &out, const FlagItem &flag) {
  const std::string_view text = flag.arg;
  if (system_root && (flag.type == CFLAGS_I || flag.type == LIBS_L)) {
    if (flag.type == CFLAGS_I && text.rfind("-I", 0) != 0) {
      // -isystem DIR or -idirafter DIR: the root goes in front of DIR.
      const size_t space = text.find(' ');
      const size_t cut = space == std::string_view::npos ? text.size() : space + 1;
      out.append(text.substr(0, cut)).append(*system_root).append(text.substr(cut));
    } else if (flag.type == LIBS_L && text.rfind("/libpath:", 0) == 0) {
      out.append("/libpath:").append(*system_root).append(text.substr(9));
    } else {
      out += '-';
      if (text.size() > 1)
        out += text[1];
      out += *system_root;
      if (text.size() > 2)
        out += text.substr(2);
    }
  } else {
    out += text;
  }
  out += ' ';
}

namespace {
void spew_package_list(const char *label, const std::vector<PackageRecord *> &list) {
  if (!want_debug_spew)
    return;
  debug_spew(" %s:", label);
  for (const PackageRecord *pkg : list)
    debug_spew(" %s", pkg->key.c_str());
  debug_spew("\n");
}
} // namespace

namespace {

// The closure of the requested packages, sorted by path position when asked (stably).
std::vector<PackageRecord *> closure_list(const std::vector<PackageRecord *> &packages,
                                          bool in_path_order, bool include_private) {
  VisitedSet visited;
  std::vector<PackageRecord *> list;
  for (auto it = packages.rbegin(); it != packages.rend(); ++it)
    recursive_fill_list(*it, include_private, visited, list);
  std::reverse(list.begin(), list.end());
  spew_package_list("post-recurse", list);
  if (in_path_order) {
    spew_package_list("original", list);
    std::stable_sort(list.begin(), list.end(), [](const PackageRecord *a, const PackageRecord *b) {
      return pathposcmp(a, b) < 0;
    });
    spew_package_list("  sorted", list);
  }
  return list;
}

// Appends the flags of the classes in `list`'s packages, adjacent repeats removed.
void merge_flags(const std::vector<PackageRecord *> &list, unsigned classes, std::string &out) {
  const FlagItem *last = nullptr;
  for (const PackageRecord *pkg : list) {
    const ArenaList<FlagItem> &source = (classes & LIBS_ANY) ? pkg->libs : pkg->cflags;
    for (const FlagItem &flag : source) {
      if (!(flag.type & classes))
        continue;
      if (last != nullptr && last->type == flag.type && last->arg == flag.arg) {
        debug_spew(" removing duplicate \"%s\"\n", flag.arg.data());
        continue;
      }
      append_flag(out, flag);
      last = &flag;
    }
  }
}

// The closure lists of one flag string. The groups share walks (with and without private
// requirements) and sorts, so each is made once; with the debug trace on, every group walks
// anew, so that the trace tells each walk as it happens.
class ClosureLists {
public:
  explicit ClosureLists(const std::vector<PackageRecord *> &packages) : packages_(packages) {}
  void merged(unsigned classes, bool in_path_order, bool include_private, std::string &out) {
    if (want_debug_spew) {
      out += get_multi_merged(packages_, classes, in_path_order, include_private);
      return;
    }
    std::optional<std::vector<PackageRecord *>> &list = lists_[include_private][in_path_order];
    if (!list) {
      // A sorted list is the walked one, sorted: the walk is kept for the unsorted group.
      std::optional<std::vector<PackageRecord *>> &walked = lists_[include_private][false];
      if (!walked)
        walked = closure_list(packages_, false, include_private);
      if (in_path_order) {
        list = *walked;
        std::stable_sort(
            list->begin(), list->end(),
            [](const PackageRecord *a, const PackageRecord *b) { return pathposcmp(a, b) < 0; });
      }
    }
    merge_flags(*list, classes, out);
  }

private:
  const std::vector<PackageRecord *> &packages_;
  std::optional<std::vector<PackageRecord *>> lists_[2][2]; // [include_private][in_path_order]
};

} // namespace

std::string get_multi_merged(const std::vector<PackageRecord *> &packages, unsigned classes,
                             bool in_path_order, bool include_private) {
  std::string out;
  merge_flags(closure_list(packages, in_path_order, include_private), classes, out);
  return out;
}

std::string packages_get_flags(const std::vector<PackageRecord *> &packages, unsigned classes,
                               bool static_libs) {
  // The groups in the order they are printed.
  const struct {
    unsigned classes;
    bool in_path_order;
    bool include_private;
    const char *label;
  } groups[] = {
      {CFLAGS_OTHER, false, true, "CFLAGS_OTHER"},
      {CFLAGS_I, true, true, "CFLAGS_I"},
      {LIBS_L, true, static_libs, "LIBS_L"},
      {classes & (LIBS_OTHER | LIBS_l), false, static_libs, "LIBS_OTHER | LIBS_l"},
  };
  ClosureLists lists(packages);
  std::string out;
  for (const auto &group : groups) {
    if (!(classes & group.classes))
      continue;
    const size_t start = out.size();
    lists.merged(group.classes, group.in_path_order, group.include_private, out);
    debug_spew("adding %s string \"%s\"\n", group.label, out.c_str() + start);
  }
  if (!out.empty() && out.back() == ' ')
    out.pop_back();
  debug_spew("returning flags string \"%s\"\n", out.c_str());
  return out;
}
