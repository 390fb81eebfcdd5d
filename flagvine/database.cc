// SPDX-License-Identifier: LGPL-2.1-or-later
#include "flagvine/database.h"

#include "common/holders.h"
#include "common/platform.h"
#include "flagvine/flags.h"
#include "flagvine/options.h"
#include "flagvine/parse.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>

#ifndef FLAGVINE_URL
#define FLAGVINE_URL "https://kit.example.org/flagvine/"
#endif

std::vector<std::string> search_dirs;
std::optional<std::string> default_search_path;
bool disable_uninstalled = false;

namespace {

GHashTable *packages = nullptr;
// Every record ever loaded; the table may drop a record when a later one takes its key.
// Records live until the process ends and are deliberately not destroyed at exit: tearing
// down thousands of records only delays the build script waiting on us.
std::vector<std::unique_ptr<PackageRecord>> &all_packages =
    *new std::vector<std::unique_ptr<PackageRecord>>;
// The variables defined on the command line, with their text.
TextArena global_text;
VariableStore globals{global_text};
// The query the database serves, given by package_init.
const QueryOptions *query = nullptr;

const QueryOptions &query_options() {
  static const QueryOptions defaults;
  return query != nullptr ? *query : defaults;
}

// ASCII lower case in line: every lookup folds a few names.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ends_with_ci(const std::string &s, std::string_view suffix) {
  const size_t n = suffix.size();
  if (s.size() <= n)
    return false;
  for (size_t i = 0; i < n; i++)
    if (ascii_lower(s[s.size() - n + i]) != ascii_lower(suffix[i]))
      return false;
  return true;
}

PackageRecord *lookup_registered(const char *key) {
  return static_cast<PackageRecord *>(g_hash_table_lookup(packages, key));
}

// Registered keys that end in "-uninstalled": while there are none, a lookup need not search
// the (large, uncached) table for the uninstalled variant of every name.
size_t uninstalled_keys = 0;

PackageRecord *register_package(std::unique_ptr<PackageRecord> pkg) {
  PackageRecord *raw = pkg.get();
  if (raw->key.ends_with("-uninstalled"))
    uninstalled_keys++;
  // Records of one key share the closure walk's mark.
  PackageRecord *same_key = lookup_registered(raw->key.c_str());
  raw->key_mark = same_key != nullptr ? same_key->key_mark : &raw->own_mark;
  all_packages.push_back(std::move(pkg));
  // An existing key keeps its first string, which its record (never freed) holds; only the
  // record is replaced.
  g_hash_table_insert(packages, const_cast<char *>(raw->key.c_str()), raw);
  return raw;
}

void check_mandatory_fields(PackageRecord *pkg) {
  const char *missing = !pkg->name          ? "Name"
                        : !pkg->version     ? "Version"
                        : !pkg->description ? "Description"
                                            : nullptr;
  if (missing != nullptr) {
    verbose_error("Package '%s' has no %s: field\n", pkg->key.c_str(), missing);
    throw FatalDescriptorError();
  }
}

// Requirement lists up to this long are searched in place; longer ones get a sorted index, so
// that checking every requirement of a package stays far from quadratic.
constexpr size_t indexed_requirements = 8;

void index_required_versions(PackageRecord *pkg) {
  const size_t count = pkg->requires_entries.size() + pkg->requires_private_entries.size();
  if (count <= indexed_requirements)
    return;
  // Each entry with its rank in the order of the lists, public first: of the entries of one
  // name the last stays, so a private entry replaces a public one.
  std::vector<std::pair<const VersionRequirement *, size_t>> ranked;
  ranked.reserve(count);
  for (const auto *entries : {&pkg->requires_entries, &pkg->requires_private_entries})
    for (const VersionRequirement &entry : *entries)
      ranked.emplace_back(&entry, ranked.size());
  std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
    const int order = a.first->name.compare(b.first->name);
    return order != 0 ? order < 0 : a.second > b.second;
  });
  std::vector<const VersionRequirement *> &index = pkg->required_versions;
  index.reserve(count);
  for (const auto &[entry, rank] : ranked)
    if (index.empty() || index.back()->name != entry->name)
      index.push_back(entry);
}

void check_requirement_versions(PackageRecord *pkg) {
  for (PackageRecord *req : pkg->requires_private) {
    const VersionRequirement *required = required_version(pkg, req->key);
    if (required == nullptr)
      continue;
    const VersionRequirement &ver = *required;
    if (version_test(ver.comparison, req->version ? req->version->data() : nullptr,
                     ver.version ? ver.version->data() : nullptr))
      continue;
    verbose_error("Package '%s' requires '%s %s %s' but version of %s is %s\n", pkg->key.c_str(),
                  req->key.c_str(), comparison_to_str(ver.comparison),
                  ver.version ? ver.version->data() : "(null)", req->key.c_str(),
                  req->version ? req->version->data() : "");
    if (req->url)
      verbose_error("You may find new versions of %s at %s\n",
                    req->name ? req->name->data() : req->key.c_str(), req->url->data());
    throw FatalDescriptorError();
  }
}

void check_conflicts(PackageRecord *pkg) {
  if (pkg->conflicts.empty())
    return;
  VisitedSet visited;
  std::vector<PackageRecord *> reversed;
  recursive_fill_list(pkg, true, visited, reversed);
  for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) {
    PackageRecord *other = *it;
    for (const VersionRequirement &conflict : pkg->conflicts) {
      if (conflict.name != other->key)
        continue;
      if (!version_test(conflict.comparison, other->version ? other->version->data() : nullptr,
                        conflict.version ? conflict.version->data() : nullptr))
        continue;
      verbose_error("Version %s of %s creates a conflict.\n(%s %s %s conflicts with %s %s)\n",
                    other->version ? other->version->data() : "", other->key.c_str(),
                    conflict.name.data(), comparison_to_str(conflict.comparison),
                    conflict.version ? conflict.version->data() : "(any)", pkg->key.c_str(),
                    pkg->version ? pkg->version->data() : "");
      throw FatalDescriptorError();
    }
  }
}

// One pending lookup. Lookups nest (a requirement is looked up while its dependent loads), so
// they live on an explicit stack: a requirement chain of any depth uses no native stack.
struct Lookup {
  enum Phase { START, AFTER_UNINSTALLED, REQUIRES, AFTER_REQUIRES, PRIVATE, AFTER_PRIVATE };
  Lookup(std::string name_in, bool warn_in) : name(std::move(name_in)), warn(warn_in) {}
  std::string name;
  bool warn;
  Phase phase = START;
  PackageRecord *pkg = nullptr;
  size_t index = 0;
  std::vector<PackageRecord *> private_found;
};

// Each search directory is listed once it has been probed a few times, and later lookups in
// it are answered from the listing: a name it does not hold costs no failed open (every
// "-uninstalled" variant is such a probe), while a query of a single package still makes its
// two probes directly instead of reading the whole directory.
constexpr int probes_before_listing = 2;

enum class Presence {
  ABSENT,  // not in the directory
  REGULAR, // a regular file of exactly that name
  UNKNOWN, // only a real open can tell
};

// The entries of a listed directory by their names ASCII lower-cased, so that a match on a
// case-insensitive file system is still opened. Once the listing is complete the entries are
// placed in an open-addressing table that holds them in its slots: a directory of a hundred
// thousand descriptors is searched with about one cache miss per name, not a walk through
// separately allocated nodes.
class FoldedNames {
public:
  struct Entry {
    std::string_view folded; // in names_; empty in a free slot (no directory entry has an empty
                             // name)
    uint32_t hash_tag = 0;
    // 0: not a regular file, or another entry folds to the same name; 1: a regular file named
    // exactly `folded`; otherwise 2 + the position of its name among the mixed-case names.
    uint32_t listed = 0;
  };

  // Adds an entry as listed; index() then makes the entries searchable.
  void add(const char *name, bool regular) {
    const size_t size = strlen(name);
    char *out = names_.claim(size);
    bool mixed = false;
    for (size_t i = 0; i < size; i++) {
      out[i] = ascii_lower(name[i]);
      mixed |= out[i] != name[i];
    }
    const std::string_view folded = names_.commit(out + size);
    uint32_t listed = 0;
    if (regular && !mixed) {
      listed = 1;
    } else if (regular) {
      listed = static_cast<uint32_t>(2 + mixed_case_.size());
      mixed_case_.push_back(names_.keep(name));
    }
    if (listed_.empty())
      listed_.reserve(64);
    listed_.push_back({folded, 0, listed});
  }

  // Builds the table; an entry folding to a name already there is left out and makes that
  // name ambiguous. The number of entries kept whose name ends in `suffix`.
  size_t index(std::string_view suffix) {
    size_t size = 16;
    while (size < 2 * listed_.size())
      size *= 2;
    slots_.resize(size);
    size_t with_suffix = 0;
    for (Entry &entry : listed_) {
      const size_t hash = std::hash<std::string_view>{}(entry.folded);
      Entry &slot = slot_of(entry.folded, hash);
      if (!slot.folded.empty()) {
        slot.listed = 0;
        continue;
      }
      if (entry.folded.ends_with(suffix))
        with_suffix++;
      entry.hash_tag = tag(hash);
      slot = entry;
    }
    listed_ = std::vector<Entry>();
    return with_suffix;
  }

  const Entry *find(std::string_view folded) const {
    if (slots_.empty() || folded.empty())
      return nullptr;
    const Entry &slot = slot_of(folded, std::hash<std::string_view>{}(folded));
    return slot.folded.empty() ? nullptr : &slot;
  }

  // The entry's name as listed when it is a regular file that no other entry folds to, else
  // empty.
  std::string_view listed_name(const Entry &entry) const {
    if (entry.listed == 0)
      return {};
    return entry.listed == 1 ? entry.folded : mixed_case_[entry.listed - 2];
  }

private:
  // Half of the hash kept in the slot, so that most slots of other names are passed over
  // without comparing names.
  static uint32_t tag(size_t hash) { return static_cast<uint32_t>(hash >> 16); }

  // The slot holding the name, or the free one where it would go.
  template <typename Self> static auto &slot_of(Self &self, std::string_view folded, size_t hash) {
    const size_t mask = self.slots_.size() - 1;
    size_t at = hash & mask;
    while (!self.slots_[at].folded.empty()) {
      if (self.slots_[at].hash_tag == tag(hash) && self.slots_[at].folded == folded)
        break;
      at = (at + 1) & mask;
    }
    return self.slots_[at];
  }
  Entry &slot_of(std::string_view folded, size_t hash) { return slot_of(*this, folded, hash); }
  const Entry &slot_of(std::string_view folded, size_t hash) const {
    return slot_of(*this, folded, hash);
  }

  TextArena names_;                          // the names, folded and as listed
  std::vector<Entry> listed_;                // the entries in listing order, until index()
  std::vector<std::string_view> mixed_case_; // names as listed that differ from their folded form
  std::vector<Entry> slots_;                 // a power of two long
};

struct DirListing {
  enum State { UNLISTED, LISTED, UNLISTABLE };
  State state = UNLISTED;
  int probes = 0;
  FoldedNames entries;
  // Entries whose folded name ends in uninstalled_suffix: with none, the probe every lookup
  // makes for an uninstalled variant needs no search of a table too big for the caches.
  size_t uninstalled_entries = 0;
  // The listed directory, kept open so that its descriptors are opened relative to it and
  // the kernel does not walk the directory's path again for each of them; else -1.
  int fd = -1;
};
constexpr std::string_view uninstalled_suffix = "-uninstalled.vine";

bool folded_ends_with(const std::string &folded, std::string_view suffix) {
  return folded.size() >= suffix.size() &&
         std::string_view(folded).substr(folded.size() - suffix.size()) == suffix;
}
// One per search directory, same order; never destroyed, like the open directories they hold.
std::vector<DirListing> &listings = *new std::vector<DirListing>;

constexpr size_t max_open_listings = 32;

void list_directory(const std::string &dir, DirListing &listing) {
  // The candidate is dir + "/" + file, so the directory is opened the same way.
  const int fd = open((dir + "/").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // No directory there: no candidate in it can exist either. Anything else (a directory
    // that may be searched but not read) leaves the decision to each open.
    listing.state =
        errno == ENOENT || errno == ENOTDIR ? DirListing::LISTED : DirListing::UNLISTABLE;
    return;
  }
  listing.state = DirListing::LISTED;
  // Read straight into one buffer kept for the run: a directory stream would allocate a
  // buffer of its own and ask for the directory's status first. An error ends the listing,
  // as it ends a stream's.
  alignas(struct dirent64) static char entries[32768];
  ssize_t size;
  while ((size = getdents64(fd, entries, sizeof entries)) > 0) {
    for (ssize_t at = 0; at < size;) {
      const auto *entry = reinterpret_cast<const struct dirent64 *>(entries + at);
      listing.entries.add(entry->d_name, entry->d_type == DT_REG);
      at += entry->d_reclen;
    }
  }
  listing.uninstalled_entries = listing.entries.index(uninstalled_suffix);
  // A long search path must not use up the process's descriptors: past a few dozen
  // directories the rest are closed again and their files opened by full path.
  static size_t kept_open = 0;
  if (kept_open < max_open_listings) {
    listing.fd = fd;
    kept_open++;
  } else {
    close(fd);
  }
}

DirListing &listing_of(size_t index) {
  if (listings.size() < search_dirs.size())
    listings.resize(search_dirs.size());
  return listings[index];
}

// With `may_list` the probe counts towards listing the directory.
Presence probe_listing(size_t index, const std::string &name, bool may_list = true) {
  // A name with a directory part looks into another directory.
  if (name.find('/') != std::string::npos)
    return Presence::UNKNOWN;
  DirListing &listing = listing_of(index);
  if (may_list && listing.state == DirListing::UNLISTED && ++listing.probes > probes_before_listing)
    list_directory(search_dirs[index], listing);
  if (listing.state != DirListing::LISTED)
    return Presence::UNKNOWN;
  // One buffer for every probe: there are two per package looked up.
  static std::string &folded = *new std::string;
  folded.resize(name.size());
  std::transform(name.begin(), name.end(), folded.begin(), ascii_lower);
  folded.append(".vine");
  if (listing.uninstalled_entries == 0 && folded_ends_with(folded, uninstalled_suffix))
    return Presence::ABSENT;
  const FoldedNames::Entry *found = listing.entries.find(folded);
  if (found == nullptr)
    return Presence::ABSENT;
  // The listed name must be the file's exactly: name + ".vine".
  const std::string_view listed = listing.entries.listed_name(*found);
  const bool exact =
      listed.size() == folded.size() && listed.starts_with(name) && listed.ends_with(".vine");
  return exact ? Presence::REGULAR : Presence::UNKNOWN;
}

// Opens a candidate descriptor, `path`, whose first `dir_size` bytes are its directory and the
// separator: relative to the directory when it is listed and the name cannot lead elsewhere
// (an absolute name) or fail differently (a path too long).
int open_candidate(const DirListing &listing, const std::string &path, size_t dir_size) {
  constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (listing.fd >= 0 && path[dir_size] != '/' && path.size() < PATH_MAX)
    return openat(listing.fd, path.c_str() + dir_size, flags);
  return open(path.c_str(), flags);
}

// Whether a search directory may hold the package's descriptor: false only when every
// directory has been listed and none holds it. Nothing is listed for the question.
bool descriptor_may_exist(const std::string &name) {
  for (size_t i = 0; i < search_dirs.size(); i++)
    if (probe_listing(i, name, false) != Presence::ABSENT)
      return true;
  return false;
}

// Whether the listings alone show that no search directory holds the uninstalled variant of
// the name: descriptor_may_exist's answer for it, false, without making the variant's name.
bool uninstalled_variant_absent(const std::string &name) {
  if (name.find('/') != std::string::npos)
    return false;
  for (size_t i = 0; i < search_dirs.size(); i++) {
    const DirListing &listing = listing_of(i);
    if (listing.state != DirListing::LISTED || listing.uninstalled_entries != 0)
      return false;
  }
  return true;
}

// Finds the descriptor of a lookup and parses it; none when there is none.
PackageRecord *load_descriptor(const Lookup &l) {
  // Kept for the run: a lookup is done with its path before the next one starts.
  static std::string &path = *new std::string;
  path.clear();
  std::string key;
  int position = 0;
  int fd = -1;
  bool regular = false;
  if (l.name.size() > 5 && ends_with_ci(l.name, ".vine")) {
    debug_spew("Considering '%s' to be a filename rather than a package name\n", l.name.c_str());
    path = l.name;
    const std::string base = path_basename_any(l.name);
    key = base.substr(0, base.size() >= 5 ? base.size() - 5 : 0);
  } else {
    int count = 0;
    // One buffer for every candidate path of the run.
    static std::string &candidate = *new std::string;
    for (const std::string &dir : search_dirs) {
      count++;
      const Presence presence = probe_listing(static_cast<size_t>(count - 1), l.name);
      if (presence == Presence::ABSENT)
        continue;
      candidate.assign(dir).append("/").append(l.name).append(".vine");
      // Only an existing regular file counts; the file stays open for the parser.
      fd = open_candidate(listing_of(static_cast<size_t>(count - 1)), candidate,
                          candidate.size() - l.name.size() - 5);
      struct stat st;
      if (fd < 0) {
        // A regular file that exists but cannot be opened is still this package's descriptor:
        // the parser reports why it cannot be read rather than a later one standing in.
        if (errno == ENOENT || errno == ENOTDIR || stat(candidate.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
          continue;
        path = candidate;
        position = count;
        break;
      }
      if (presence != Presence::REGULAR && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        continue;
      }
      path = candidate;
      position = count;
      regular = true;
      break;
    }
    if (path.empty()) {
      if (l.warn)
        verbose_error("Package %s was not found in the flagvine search path.\n"
                      "Perhaps you should add the directory containing `%s.vine'\n"
                      "to the FLAGVINE_PATH environment variable\n",
                      l.name.c_str(), l.name.c_str());
      return nullptr;
    }
    key = l.name;
  }
  debug_spew("Reading '%s' from file '%s'\n", l.name.c_str(), path.c_str());
  std::unique_ptr<PackageRecord> pkg =
      parse_package_file(key.c_str(), path.c_str(), query_options().parse, fd, regular);
  if (!pkg) {
    debug_spew("Failed to parse '%s'\n", path.c_str());
    return nullptr;
  }
  if (path.find("uninstalled.vine") != std::string::npos)
    pkg->uninstalled = true;
  pkg->path_position = position;
  debug_spew("Path position of '%s' is %d\n", pkg->key.c_str(), pkg->path_position);
  debug_spew("Adding '%s' to list of known packages\n", pkg->key.c_str());
  // Registered before its requirements resolve, so a cycle back to it finds it and ends.
  return register_package(std::move(pkg));
}

} // namespace

std::optional<std::string> find_installation_root(const std::string &executable) {
  const size_t last = executable.find_last_of("/\\");
  if (executable.empty() || last == std::string::npos)
    return std::nullopt;
  const std::string dir = executable.substr(0, last);
  std::string rest = dir;
  for (;;) {
    const size_t cut = rest.find_last_of("/\\");
    if (cut == std::string::npos)
      return dir;
    const std::string component = rest.substr(cut + 1);
    rest.resize(cut);
    if (g_ascii_strcasecmp(component.c_str(), "bin") == 0 ||
        g_ascii_strcasecmp(component.c_str(), "lib") == 0)
      return rest;
  }
}

std::optional<std::string> compute_default_search_path() {
  const std::optional<std::string> root = find_installation_root(kit_executable_path());
  if (!root)
    return std::nullopt;
  return *root + G_DIR_SEPARATOR_S "lib" G_DIR_SEPARATOR_S "flagvine;" + *root +
         G_DIR_SEPARATOR_S "share" G_DIR_SEPARATOR_S "flagvine";
}

void add_search_dir(const char *path) {
  std::string dir(path);
  for (char &c : dir)
    if (c == '\\')
      c = '/';
  search_dirs.push_back(std::move(dir));
}

void add_search_dirs(const char *path, const char *separator) {
  GStrvPtr pieces(g_strsplit(path, separator, -1));
  for (gchar **piece = pieces.get(); *piece != nullptr; piece++) {
    debug_spew("Adding directory '%s' from FLAGVINE_PATH\n", *piece);
    add_search_dir(*piece);
  }
}

GHashTable *package_table() {
  return packages;
}

namespace {

void scan_dir(const std::string &dirname) {
  std::string dir = dirname;
  if (dir.size() > 1 && dir.back() == '/')
    dir.pop_back();
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) {
    debug_spew("Cannot open directory '%s' in package search path: %s\n", dir.c_str(),
               g_strerror(errno));
    return;
  }
  debug_spew("Scanning directory '%s'\n", dir.c_str());
  std::vector<std::string> names;
  while (struct dirent *entry = readdir(d)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  closedir(d);
  for (const std::string &name : names) {
    GCharPtr path(g_build_filename(dir.c_str(), name.c_str(), nullptr));
    if (g_hash_table_lookup(packages, path.get()) == nullptr)
      internal_get_package(path.get(), false);
  }
}

void add_virtual_flagvine_package() {
  auto pkg = std::make_unique<PackageRecord>();
  pkg->key = "flagvine";
  pkg->name = "flagvine";
  pkg->version = FLAGVINE_VERSION;
  pkg->description = "flagvine is a system for managing compile/link flags for libraries";
  pkg->url = FLAGVINE_URL;
  pkg->vars.add("vine_path", default_search_path.value_or(""));
  debug_spew("Adding virtual 'flagvine' package to list of known packages\n");
  register_package(std::move(pkg));
}

} // namespace

void package_init(const QueryOptions &options) {
  query = &options;
  if (packages == nullptr)
    packages = g_hash_table_new(g_str_hash, g_str_equal);
  if (options.want_list) {
    for (const std::string &dir : std::vector<std::string>(search_dirs))
      scan_dir(dir);
  } else {
    add_virtual_flagvine_package();
  }
}

PackageRecord *get_package(const char *name) {
  if (PackageRecord *pkg = lookup_registered(name))
    return pkg;
  return internal_get_package(name, true);
}

PackageRecord *get_package_quiet(const char *name) {
  if (PackageRecord *pkg = lookup_registered(name))
    return pkg;
  return internal_get_package(name, false);
}

PackageRecord *internal_get_package(const char *name, bool warn) {
  if (packages == nullptr)
    packages = g_hash_table_new(g_str_hash, g_str_equal);
  std::vector<Lookup> stack;
  stack.push_back(Lookup(name, warn));
  PackageRecord *result = nullptr; // what the innermost finished lookup found
  auto finish = [&](PackageRecord *found) {
    result = found;
    stack.pop_back();
  };
  while (!stack.empty()) {
    Lookup &l = stack.back();
    switch (l.phase) {
    case Lookup::START: {
      debug_spew("Looking for package '%s'\n", l.name.c_str());
      const bool filename = l.name.size() > 5 && ends_with_ci(l.name, ".vine");
      if (!filename && !disable_uninstalled && !ends_with_ci(l.name, "-uninstalled")) {
        if (uninstalled_keys == 0 && uninstalled_variant_absent(l.name)) {
          // The usual case once the directories are listed: the end of the variant's lookup.
          l.phase = Lookup::AFTER_UNINSTALLED;
          debug_spew("Looking for package '%s-uninstalled'\n", l.name.c_str());
          result = nullptr;
          break;
        }
        const std::string uninstalled = l.name + "-uninstalled";
        if (PackageRecord *pkg =
                uninstalled_keys != 0 ? lookup_registered(uninstalled.c_str()) : nullptr) {
          debug_spew("Preferring uninstalled version of package '%s'\n", l.name.c_str());
          finish(pkg);
          break;
        }
        l.phase = Lookup::AFTER_UNINSTALLED;
        if (!descriptor_may_exist(uninstalled)) {
          // The listings show there is none: its lookup would end here, saying only this.
          debug_spew("Looking for package '%s'\n", uninstalled.c_str());
          result = nullptr;
          break;
        }
        stack.push_back(Lookup(uninstalled, false)); // invalidates l
        break;
      }
      l.phase = Lookup::AFTER_UNINSTALLED;
      result = nullptr;
      break;
    }
    case Lookup::AFTER_UNINSTALLED: {
      if (result != nullptr) {
        debug_spew("Preferring uninstalled version of package '%s'\n", l.name.c_str());
        finish(result);
        break;
      }
      l.pkg = load_descriptor(l);
      if (l.pkg == nullptr) {
        finish(nullptr);
        break;
      }
      l.phase = Lookup::REQUIRES;
      break;
    }
    case Lookup::REQUIRES:
    case Lookup::PRIVATE: {
      const bool priv = l.phase == Lookup::PRIVATE;
      const auto &entries = priv ? l.pkg->requires_private_entries : l.pkg->requires_entries;
      if (l.index >= entries.size()) {
        if (!priv) {
          l.phase = Lookup::PRIVATE;
          l.index = 0;
          break;
        }
        PackageRecord *pkg = l.pkg;
        // Private requirements first, then the public ones; without private ones the two
        // lists are one.
        if (l.private_found.empty()) {
          pkg->requires_private = pkg->requires_list;
        } else {
          pkg->requires_private.reserve(pkg->text,
                                        l.private_found.size() + pkg->requires_list.size());
          for (PackageRecord *req : l.private_found)
            pkg->requires_private.push_back(pkg->text, req);
          for (PackageRecord *req : pkg->requires_list)
            pkg->requires_private.push_back(pkg->text, req);
        }
        index_required_versions(pkg);
        check_mandatory_fields(pkg);
        check_requirement_versions(pkg);
        check_conflicts(pkg);
        filter_system_directories(pkg, query_options().parse.msvc_syntax);
        finish(pkg);
        break;
      }
      if (l.index == 0) {
        if (priv)
          l.private_found.reserve(entries.size());
        else
          l.pkg->requires_list.reserve(l.pkg->text, entries.size());
      }
      const VersionRequirement &entry = entries[l.index];
      debug_spew(priv ? "Searching for '%s' private requirement '%s'\n"
                      : "Searching for '%s' requirement '%s'\n",
                 l.pkg->key.c_str(), entry.name.data());
      l.phase = priv ? Lookup::AFTER_PRIVATE : Lookup::AFTER_REQUIRES;
      if (PackageRecord *found = lookup_registered(entry.name.data())) {
        result = found;
      } else {
        const bool child_warn = l.warn;
        std::string child(entry.name);
        stack.push_back(Lookup(std::move(child), child_warn)); // invalidates l
      }
      break;
    }
    case Lookup::AFTER_REQUIRES:
    case Lookup::AFTER_PRIVATE: {
      const bool priv = l.phase == Lookup::AFTER_PRIVATE;
      const auto &entries = priv ? l.pkg->requires_private_entries : l.pkg->requires_entries;
      const VersionRequirement &entry = entries[l.index];
      if (result == nullptr) {
        verbose_error("Package '%s', required by '%s', not found\n", entry.name.data(),
                      l.pkg->key.c_str());
        throw FatalDescriptorError();
      }
      if (priv)
        l.private_found.push_back(result);
      else
        l.pkg->requires_list.push_back(l.pkg->text, result);
      l.index++;
      l.phase = priv ? Lookup::PRIVATE : Lookup::REQUIRES;
      break;
    }
    }
  }
  return result;
}

const VersionRequirement *required_version(const PackageRecord *package, std::string_view name) {
  const std::vector<const VersionRequirement *> &index = package->required_versions;
  if (!index.empty()) {
    const auto at = std::lower_bound(
        index.begin(), index.end(), name,
        [](const VersionRequirement *entry, std::string_view n) { return entry->name < n; });
    return at != index.end() && (*at)->name == name ? *at : nullptr;
  }
  // The last entry of the name, private entries first.
  for (const auto *entries : {&package->requires_private_entries, &package->requires_entries})
    for (size_t i = entries->size(); i-- > 0;)
      if ((*entries)[i].name == name)
        return &(*entries)[i];
  return nullptr;
}

bool define_global_variable(const char *name, const char *value) {
  if (globals.find(name) != nullptr) {
    verbose_error("Variable '%s' defined twice globally\n", name);
    return false;
  }
  globals.add(name, value);
  debug_spew("Global variable definition '%s' = '%s'\n", name, value);
  return true;
}

namespace {
void build_env_var_name(std::string &env, const char *key, std::string_view name) {
  env.assign("FLAGVINE_");
  env += key;
  env += '_';
  env += name;
  // Upper-cased first, then everything but ASCII letters and digits becomes '_'.
  for (char &c : env) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (!(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9'))
      c = '_';
  }
}
} // namespace

std::string var_to_env_var(const char *key, const char *name) {
  std::string env;
  build_env_var_name(env, key, name);
  return env;
}

namespace {
// The FLAGVINE_* variables that are set, and the lengths of their names. The environment
// does not change during a run, so an override lookup need not search the whole environment
// each time a value is expanded, and a name of a length no such variable has is not built.
struct FlagvineEnv {
  std::unordered_map<std::string, const char *> values; // name -> value, as getenv finds it
  std::vector<bool> lengths; // by name length: whether a name of that length is set
  bool has_length(size_t n) const { return n < lengths.size() && lengths[n]; }
};

const FlagvineEnv &flagvine_env() {
  static const FlagvineEnv env = [] {
    FlagvineEnv set;
    // Read in place: copying the whole environment to find a few names costs more than the
    // lookups it serves.
    for (char **entry = environ; *entry != nullptr; entry++) {
      const char *eq = strchr(*entry, '=');
      if (eq == nullptr || strncmp(*entry, "FLAGVINE_", strlen("FLAGVINE_")) != 0)
        continue;
      const size_t length = static_cast<size_t>(eq - *entry);
      // The first definition of a name is the one getenv returns.
      set.values.emplace(std::string(*entry, length), eq + 1);
      if (set.lengths.size() <= length)
        set.lengths.resize(length + 1);
      set.lengths[length] = true;
    }
    return set;
  }();
  return env;
}
} // namespace

std::optional<std::string_view> package_var_view(PackageRecord *package, std::string_view name) {
  if (package != nullptr) {
    const FlagvineEnv &set = flagvine_env();
    const char *key = package->key.c_str();
    const char *value = nullptr;
    if (set.has_length(strlen("FLAGVINE_") + package->key.size() + 1 + name.size())) {
      // Built in one buffer kept for the run: values are expanded hundreds of times.
      static std::string env;
      build_env_var_name(env, key, name);
      if (const auto it = set.values.find(env); it != set.values.end())
        value = it->second;
    }
    if (value != nullptr) {
      debug_spew("Overriding variable '%s' from environment\n", std::string(name).c_str());
      return std::string_view(value);
    }
  }
  if (const std::string_view *global = globals.find(name))
    return *global;
  if (package != nullptr) {
    if (const std::string_view *own = package->vars.find(name))
      return *own;
  }
  return std::nullopt;
}

std::optional<std::string> package_get_var(PackageRecord *package, const char *name) {
  const std::optional<std::string_view> value = package_var_view(package, name);
  if (!value)
    return std::nullopt;
  return std::string(*value);
}

std::string packages_get_var(const std::vector<PackageRecord *> &packages_in, const char *name) {
  std::string joined;
  bool first = true;
  for (PackageRecord *pkg : packages_in) {
    std::optional<std::string> value = parse_package_variable(pkg, name);
    if (!value)
      continue;
    if (!first)
      joined += ' ';
    joined += *value;
    first = false;
  }
  return joined;
}

bool package_is_uninstalled_dependent(PackageRecord *package) {
  std::unordered_set<PackageRecord *> seen{package};
  std::vector<PackageRecord *> todo{package};
  while (!todo.empty()) {
    PackageRecord *pkg = todo.back();
    todo.pop_back();
    if (pkg->uninstalled)
      return true;
    for (PackageRecord *req : pkg->requires_list)
      if (seen.insert(req).second)
        todo.push_back(req);
  }
  return false;
}
