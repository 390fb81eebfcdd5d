// SPDX-License-Identifier: LGPL-2.1-or-later
// The registry: plugins and features in registry order with lookups by name, filled from the
// plugin path with the help of the cache.
#include "internal.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory_resource>
#include <set>
#include <string_view>
#include <unordered_map>

// Names are the plugins' own strings (in their bytes or the mapped cache), which stay. The
// maps' nodes come from one arena of the registry's: thousands of names, no allocation each.
using NameMap = std::pmr::unordered_map<std::string_view, MwfPlugin *>;
using SlotMap = std::pmr::unordered_map<std::string_view, size_t>;

// A plugin in registry order: one read from the cache becomes an object only when something
// asks for it (a bare start-up makes none).
struct Slot {
  const MwfPluginEntry *entry; // in the registry's cache entries, until made
  MwfPlugin *plugin;
};

struct _MwfRegistry {
  MwfObject parent_instance;
  std::vector<Slot> *slots;                   // registry order
  std::vector<MwfPluginEntry> *entries;       // read from the cache; they point into cache_map
  std::pmr::monotonic_buffer_resource *arena; // the maps' memory
  SlotMap *plugins_by_name;                   // name -> slot
  NameMap *features_by_name;                  // feature name -> the MwfPlugin that provides it
  GMappedFile *cache_map;
  bool indexed; // features_by_name holds every plugin's features
  gchar *cache_file;
  bool cache_read, cache_written;
};
G_DEFINE_TYPE(MwfRegistry, mwf_registry, MWF_TYPE_OBJECT)

static void mwf_registry_finalize(GObject *object) {
  MwfRegistry *r = MWF_REGISTRY(object);
  for (Slot &slot : *r->slots)
    if (slot.plugin)
      g_object_unref(slot.plugin);
  delete r->slots;
  delete r->entries;
  delete r->plugins_by_name;
  delete r->features_by_name;
  delete r->arena;
  g_free(r->cache_file);
  if (r->cache_map)
    g_mapped_file_unref(r->cache_map);
  G_OBJECT_CLASS(mwf_registry_parent_class)->finalize(object);
}
static void mwf_registry_class_init(MwfRegistryClass *klass) {
  G_OBJECT_CLASS(klass)->finalize = mwf_registry_finalize;
}
static void mwf_registry_init(MwfRegistry *r) {
  r->slots = new std::vector<Slot>;
  r->entries = new std::vector<MwfPluginEntry>;
  r->arena = new std::pmr::monotonic_buffer_resource;
  r->plugins_by_name = new SlotMap(r->arena);
  r->features_by_name = new NameMap(r->arena);
}

MwfRegistry *mwf_registry_get(void) {
  static MwfRegistry *registry = [] {
    auto *r = MWF_REGISTRY(g_object_new(MWF_TYPE_REGISTRY, "name", "registry0", nullptr));
    g_object_ref_sink(r);
    return r;
  }();
  return registry;
}

// The plugin of a slot, made now if need be.
static MwfPlugin *plugin_at(MwfRegistry *registry, size_t i) {
  Slot &slot = (*registry->slots)[i];
  if (!slot.plugin) {
    slot.plugin = mwf_plugin_new_from_entry(*slot.entry);
    slot.entry = nullptr;
  }
  return slot.plugin;
}

// Takes the name for a new slot; a name already there is refused with a warning on the
// plugin kept.
static bool claim_name(MwfRegistry *registry, const char *name, const char *filename) {
  auto [it, added] = registry->plugins_by_name->try_emplace(name, registry->slots->size());
  if (added)
    return true;
  MwfPlugin *kept = plugin_at(registry, it->second);
  gchar *message = g_strdup_printf(
      "Another plugin named '%s' (%s) was found and refused; this one, from %s, is kept", name,
      filename ?: "(null)", mwf_plugin_get_filename(kept) ?: "(null)");
  mwf_plugin_add_status_warning(kept, message);
  g_free(message);
  return false;
}

bool mwf_registry_add_plugin(MwfRegistry *registry, MwfPlugin *plugin) {
  if (!claim_name(registry, mwf_plugin_get_name(plugin), mwf_plugin_get_filename(plugin)))
    return false;
  registry->slots->push_back({nullptr, MWF_PLUGIN(g_object_ref(plugin))});
  if (registry->indexed)
    mwf_registry_index_plugin(registry, plugin);
  return true;
}

// A plugin read from the cache (its entry stays in the registry's entries); no object yet.
static bool add_entry(MwfRegistry *registry, const MwfPluginEntry *entry) {
  if (!claim_name(registry, entry->name.c_str(),
                  entry->filename.empty() ? nullptr : entry->filename.c_str()))
    return false;
  registry->slots->push_back({entry, nullptr});
  return true;
}

void mwf_registry_index_plugin(MwfRegistry *registry, MwfPlugin *plugin) {
  // The names stay where they are (the plugin's bytes or the cache's) for the process.
  for (const char *fname : mwf_plugin_get_feature_names(plugin)) {
    auto [it, added] = registry->features_by_name->try_emplace(fname, plugin);
    MwfPlugin *other = it->second;
    if (!added && other != plugin) {
      gchar *message = g_strdup_printf(
          "Feature '%s' is provided by plugin '%s' already; this plugin's was ignored", fname,
          mwf_plugin_get_name(other));
      mwf_plugin_add_status_warning(plugin, message);
      g_free(message);
      mwf_plugin_refuse_feature(plugin, fname);
    }
  }
}

void mwf_registry_unindex_plugin(MwfRegistry *registry, MwfPlugin *plugin) {
  for (const char *fname : mwf_plugin_get_feature_names(plugin))
    if (auto it = registry->features_by_name->find(fname);
        it != registry->features_by_name->end() && it->second == plugin)
      registry->features_by_name->erase(it);
}

void mwf_registry_ensure_index(MwfRegistry *registry) {
  if (registry->indexed)
    return;
  registry->indexed = true;
  // The names first, so the map is sized once for all of them.
  size_t names = 0;
  for (size_t i = 0; i < registry->slots->size(); i++)
    names += mwf_plugin_get_feature_names(plugin_at(registry, i)).size();
  registry->features_by_name->reserve(names);
  for (size_t i = 0; i < registry->slots->size(); i++)
    mwf_registry_index_plugin(registry, plugin_at(registry, i));
}

GList *mwf_registry_get_plugin_list(MwfRegistry *registry) {
  g_return_val_if_fail(MWF_IS_REGISTRY(registry), nullptr);
  GList *list = nullptr;
  for (size_t i = registry->slots->size(); i-- > 0;)
    list = g_list_prepend(list, g_object_ref(plugin_at(registry, i)));
  return list;
}
GList *mwf_registry_get_feature_list(MwfRegistry *registry, GType type) {
  g_return_val_if_fail(MWF_IS_REGISTRY(registry), nullptr);
  GList *list = nullptr;
  for (size_t i = 0; i < registry->slots->size(); i++)
    for (GList *l = mwf_plugin_get_features_internal(plugin_at(registry, i)); l; l = l->next)
      if (!type || G_TYPE_CHECK_INSTANCE_TYPE(l->data, type))
        list = g_list_prepend(list, g_object_ref(l->data));
  return g_list_reverse(list);
}
GList *mwf_registry_get_feature_list_by_plugin(MwfRegistry *registry, const gchar *plugin_name) {
  g_return_val_if_fail(MWF_IS_REGISTRY(registry) && plugin_name != nullptr, nullptr);
  auto it = registry->plugins_by_name->find(plugin_name);
  if (it == registry->plugins_by_name->end())
    return nullptr;
  MwfPlugin *plugin = plugin_at(registry, it->second);
  GList *list = g_list_copy(mwf_plugin_get_features_internal(plugin));
  for (GList *l = list; l; l = l->next)
    g_object_ref(l->data);
  return list;
}
MwfPlugin *mwf_registry_find_plugin(MwfRegistry *registry, const gchar *name) {
  g_return_val_if_fail(MWF_IS_REGISTRY(registry) && name != nullptr, nullptr);
  auto it = registry->plugins_by_name->find(name);
  return it != registry->plugins_by_name->end()
             ? MWF_PLUGIN(g_object_ref(plugin_at(registry, it->second)))
             : nullptr;
}
MwfPluginFeature *mwf_registry_find_feature(MwfRegistry *registry, const gchar *name, GType type) {
  g_return_val_if_fail(MWF_IS_REGISTRY(registry) && name != nullptr, nullptr);
  mwf_registry_ensure_index(registry);
  auto it = registry->features_by_name->find(name);
  if (it == registry->features_by_name->end())
    return nullptr;
  MwfPlugin *plugin = it->second;
  for (GList *l = mwf_plugin_get_features_internal(plugin); l; l = l->next)
    if (g_strcmp0(mwf_object_get_name(MWF_OBJECT(l->data)), name) == 0)
      return type && !G_TYPE_CHECK_INSTANCE_TYPE(l->data, type)
                 ? nullptr
                 : MWF_PLUGIN_FEATURE(g_object_ref(l->data));
  return nullptr;
}
MwfPluginFeature *mwf_registry_lookup_feature(MwfRegistry *registry, const gchar *name) {
  return mwf_registry_find_feature(registry, name, G_TYPE_INVALID);
}
guint mwf_registry_get_plugin_count(MwfRegistry *registry) {
  g_return_val_if_fail(MWF_IS_REGISTRY(registry), 0);
  return guint(registry->slots->size());
}
guint mwf_registry_get_module_open_count(MwfRegistry *) {
  return mwf_module_open_count();
}
const gchar *mwf_registry_get_cache_file(MwfRegistry *registry) {
  g_return_val_if_fail(MWF_IS_REGISTRY(registry), nullptr);
  return registry->cache_file;
}
gboolean mwf_registry_cache_was_read(MwfRegistry *registry) {
  g_return_val_if_fail(MWF_IS_REGISTRY(registry), FALSE);
  return registry->cache_read;
}
gboolean mwf_registry_cache_was_written(MwfRegistry *registry) {
  g_return_val_if_fail(MWF_IS_REGISTRY(registry), FALSE);
  return registry->cache_written;
}

// ---- scanning ----

namespace {

MwfDebugCategory *cat() {
  return mwf_debug_category_get_default();
}

// The installed plugin directory: beside the library itself, so a moved prefix still works.
std::string installed_plugin_dir() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void *>(&mwf_registry_get), &info) || !info.dli_fname)
    return {};
  gchar *path = realpath(info.dli_fname, nullptr);
  if (!path)
    return {};
  gchar *dir = g_path_get_dirname(path);
  free(path);
  std::string result = std::string(dir) + G_DIR_SEPARATOR_S MWF_PLUGIN_SUBDIR;
  g_free(dir);
  return result;
}

void split_path(const char *list, std::vector<std::string> *into) {
  if (!list)
    return;
  gchar **parts = g_strsplit(list, G_SEARCHPATH_SEPARATOR_S, -1);
  for (gchar **p = parts; *p; p++)
    if (**p)
      into->push_back(*p);
  g_strfreev(parts);
}

bool env_switched_on(const char *name) {
  const char *v = g_getenv(name);
  return v && *v && strcmp(v, "0") != 0 && g_ascii_strcasecmp(v, "no") != 0;
}

struct Scan {
  Scan(MwfRegistry *r, std::vector<MwfPluginEntry> &entries) : registry(r), cached(entries) {}
  MwfRegistry *registry;
  // Cache entries (the registry's, which keep them), taken as the files are met: usually in
  // the cache's own order, so the next entry is tried first and the map by file name is made
  // only when that fails.
  std::vector<MwfPluginEntry> &cached;
  std::vector<bool> taken;
  size_t next = 0, left = 0;
  std::unordered_map<std::string_view, size_t> by_file; // names in the mapped cache

  MwfPluginEntry *find(const std::string &path) {
    if (next < cached.size() && !taken[next] && cached[next].filename == path)
      return take(next++);
    if (by_file.empty())
      for (size_t i = 0; i < cached.size(); i++)
        by_file.emplace(cached[i].filename.c_str(), i);
    auto it = by_file.find(path);
    return it == by_file.end() || taken[it->second] ? nullptr : take(it->second);
  }
  MwfPluginEntry *take(size_t i) {
    taken[i] = true;
    left--;
    return &cached[i];
  }
  std::vector<const MwfPluginEntry *> found; // every plugin file seen, registry order
  std::vector<MwfPlugin *> scanned;          // the plugins read from their modules, held
  std::set<std::pair<dev_t, ino_t>> visited;
  bool changed = false;

  // The listings file's directories, taken in its order as well; the trusted listings of this
  // scan, and whether they differ from the file's.
  std::vector<MwfDirEntry> cached_dirs;
  size_t next_dir = 0;
  bool keep_dirs = false; // the cache is in use: listings worth keeping are kept
  bool dirs_changed = false;
  struct Dir {
    const MwfDirEntry *cached; // the listings file's record holds: unchanged
    MwfDirRecord fresh;        // or a new record (read now, or settled now)
  };
  std::vector<Dir> dirs;

  const MwfDirEntry *find_dir(const std::string &path) {
    for (size_t n = 0; n < cached_dirs.size(); n++, next_dir++) {
      if (next_dir >= cached_dirs.size())
        next_dir = 0;
      if (cached_dirs[next_dir].path == path)
        return &cached_dirs[next_dir++];
    }
    return nullptr;
  }
};

gint64 ns_of(const struct timespec &t) {
  return gint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A directory's listing is used instead of reading the directory only while its stamps (which
// change with every entry added, removed or renamed) are the ones seen when it was read, and
// only once it has settled: read again more than this margin later (by this machine's clock),
// it was the same under the same stamps. A change in the same tick as the one before it leaves
// coarse stamps as they were, but any change after a settled read comes more than a tick after
// the last one that moved them, whatever the file system's or its server's clock says.
constexpr gint64 kSettledNs = gint64(3) * 1000000000;

bool same_stamps(const MwfDirEntry *cached, const struct stat &st) {
  return cached && cached->dev == guint64(st.st_dev) && cached->ino == guint64(st.st_ino) &&
         cached->mtime == ns_of(st.st_mtim) && cached->ctime == ns_of(st.st_ctim);
}

bool same_names(const MwfDirEntry &cached, const std::vector<std::string_view> &order) {
  if (cached.names.count != order.size())
    return false;
  size_t i = 0;
  for (const char *name : mwf_text_list_get(cached.names))
    if (order[i++] != name)
      return false;
  return true;
}

gint64 clock_ns() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return ns_of(t);
}

gint64 mtime_of(const struct stat &st) {
  return gint64(st.st_mtim.tv_sec) * G_USEC_PER_SEC + st.st_mtim.tv_nsec / 1000;
}

// A plugin-path entry that could not be read is shown as a blacklisted entry, so users see
// why its plugins are missing; it is not cached.
void add_unreadable(Scan &scan, const std::string &path, const std::string &why) {
  MwfPluginRecord record;
  gchar *base = g_path_get_basename(path.c_str());
  record.name = base;
  g_free(base);
  record.filename = path;
  record.blacklisted = true;
  record.transient = true;
  record.errors.push_back(why);
  MwfPluginRecord again = record;
  MwfPlugin *plugin = mwf_plugin_new_from_record(std::move(record));
  if (!mwf_registry_add_plugin(scan.registry, plugin)) {
    // the name is taken: keep the notice under the full path instead
    g_object_unref(plugin);
    again.name = path;
    plugin = mwf_plugin_new_from_record(std::move(again));
    mwf_registry_add_plugin(scan.registry, plugin);
  }
  g_object_unref(plugin);
}

void scan_file(Scan &scan, const std::string &path, const struct stat &st) {
  MwfPluginEntry *cached = scan.find(path);
  if (cached && cached->size == guint64(st.st_size) && cached->mtime == mtime_of(st)) {
    // The entry in the mapped cache is the plugin, until someone asks for its object.
    scan.found.push_back(cached);
    add_entry(scan.registry, cached);
    return;
  }
  MwfPluginRecord record;
  record.size = st.st_size;
  record.mtime = mtime_of(st);
  mwf_plugin_scan_file(path.c_str(), &record);
  scan.changed = true;
  MwfPlugin *plugin = mwf_plugin_new_from_record(std::move(record));
  scan.scanned.push_back(plugin);
  scan.found.push_back(&mwf_plugin_get_entry(plugin));
  mwf_registry_add_plugin(scan.registry, plugin);
}

constexpr char kModuleSuffix[] = "." G_MODULE_SUFFIX;
constexpr size_t kModuleSuffixLen = sizeof kModuleSuffix - 1;

bool has_module_suffix(const char *name, size_t len) {
  return len >= kModuleSuffixLen &&
         memcmp(name + len - kModuleSuffixLen, kModuleSuffix, kModuleSuffixLen) == 0;
}

// The names worth a look in an open directory, read from it, in name order; they are kept in
// names, each ended by a NUL.
void read_listing(int fd, std::string *names, std::vector<std::string_view> *order) {
  const int own = dup(fd);
  DIR *d = own >= 0 ? fdopendir(own) : nullptr;
  if (!d) {
    if (own >= 0)
      close(own);
    return;
  }
  std::vector<std::pair<size_t, size_t>> at; // offset and length in names
  while (const struct dirent *e = readdir(d)) {
    const size_t len = strlen(e->d_name);
    if ((len == 1 && e->d_name[0] == '.') ||
        (len == 2 && e->d_name[0] == '.' && e->d_name[1] == '.'))
      continue;
    if (e->d_type == DT_REG && !has_module_suffix(e->d_name, len))
      continue;
    at.emplace_back(names->size(), len);
    names->append(e->d_name, len + 1);
  }
  closedir(d);
  order->reserve(at.size());
  for (auto [offset, len] : at)
    order->emplace_back(names->data() + offset, len);
  // Names hold no NUL: this is strcmp's order.
  std::sort(order->begin(), order->end());
}

// What the listings file is to keep of a directory read now: a listing first seen (or changed)
// is noted with the time of the read, and one seen again unchanged a margin later settles.
void note_listing(Scan &scan, const std::string &dir, const struct stat &st,
                  const MwfDirEntry *cached, bool stamps_kept,
                  const std::vector<std::string_view> &order, gint64 now) {
  if (stamps_kept && now >= cached->read_at && same_names(*cached, order)) {
    if (now - cached->read_at <= kSettledNs) {
      scan.dirs.push_back({cached, {}}); // not yet
      return;
    }
    MwfDirRecord record = mwf_dir_record_of(*cached);
    record.settled = true;
    scan.dirs.push_back({nullptr, std::move(record)});
  } else {
    scan.dirs.push_back({nullptr,
                         {dir,
                          guint64(st.st_dev),
                          guint64(st.st_ino),
                          ns_of(st.st_mtim),
                          ns_of(st.st_ctim),
                          now,
                          false,
                          {order.begin(), order.end()}}});
  }
  scan.dirs_changed = true;
}

void scan_dir(Scan &scan, const std::string &dir, int depth) {
  // The clock first: a listing read now holds every change made before this.
  const gint64 now = clock_ns();
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT)
      add_unreadable(scan, dir, "Could not read the directory: " + std::string(g_strerror(errno)));
    return;
  }
  if (!S_ISDIR(st.st_mode))
    return;
  if (!scan.visited.insert({st.st_dev, st.st_ino}).second) {
    MWF_CAT_INFO(cat(), "%s was reached again (a link loop or a repeated path entry); skipped",
                 dir.c_str());
    return;
  }
  if (depth > 16)
    return;
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    add_unreadable(scan, dir, "Could not read the directory: " + std::string(g_strerror(errno)));
    return;
  }
  // Names in name order (a stable registry order), from the cache while the directory is
  // unchanged, then one stat per entry relative to the open directory: every module's own
  // size and time are checked either way. Plain files that cannot be modules are not listed.
  // The names are the mapped cache's or the listing's own, each ended by a NUL.
  std::string names;
  std::vector<std::string_view> order;
  const MwfDirEntry *cached = scan.find_dir(dir);
  const bool stamps_kept = same_stamps(cached, st);
  if (stamps_kept && cached->settled) {
    scan.dirs.push_back({cached, {}});
    order.reserve(cached->names.count);
    for (const char *name : mwf_text_list_get(cached->names))
      order.emplace_back(name);
  } else {
    read_listing(fd, &names, &order);
    if (scan.keep_dirs)
      note_listing(scan, dir, st, cached, stamps_kept, order, now);
  }
  // One path buffer for the whole directory: only the name part changes.
  std::string path = dir + G_DIR_SEPARATOR_S;
  const size_t dir_part = path.size();
  for (std::string_view name : order) {
    path.resize(dir_part);
    path.append(name);
    struct stat est;
    if (fstatat(fd, name.data(), &est, 0) != 0) {
      if (errno == ELOOP || errno == EACCES)
        add_unreadable(scan, path, "Could not read the file: " + std::string(g_strerror(errno)));
      continue; // a dangling link is simply nothing
    }
    if (S_ISDIR(est.st_mode))
      scan_dir(scan, path, depth + 1);
    else if (S_ISREG(est.st_mode) && has_module_suffix(name.data(), name.size()))
      scan_file(scan, path, est);
  }
  close(fd);
}

std::string default_cache_file() {
  return std::string(g_get_user_cache_dir()) + G_DIR_SEPARATOR_S "mediaweft-1.0" G_DIR_SEPARATOR_S
                                                                 "registry." MWF_HOST_ARCH ".bin";
}

} // namespace

void mwf_registry_scan_path(MwfRegistry *registry, const std::vector<std::string> &extra_paths,
                            bool cache_allowed) {
  std::vector<std::string> dirs = extra_paths;
  split_path(g_getenv("MWF_PLUGIN_PATH"), &dirs);
  if (g_getenv("MWF_PLUGIN_SYSTEM_PATH"))
    split_path(g_getenv("MWF_PLUGIN_SYSTEM_PATH"), &dirs);
  else if (std::string installed = installed_plugin_dir(); !installed.empty())
    dirs.push_back(installed);

  // Made once per process (start-up): the slots point into the entries read here.
  Scan scan(registry, *registry->entries);
  bool use_cache = cache_allowed && !env_switched_on("MWF_REGISTRY_DISABLE");
  std::string cache_path;
  scan.keep_dirs = use_cache;
  if (use_cache) {
    const char *env = g_getenv("MWF_REGISTRY");
    cache_path = env && *env ? env : default_cache_file();
    g_free(registry->cache_file);
    registry->cache_file = g_strdup(cache_path.c_str());
    GMappedFile *mapped = g_mapped_file_new(cache_path.c_str(), FALSE, nullptr);
    if (mapped &&
        mwf_cache_parse(reinterpret_cast<const guint8 *>(g_mapped_file_get_contents(mapped)),
                        g_mapped_file_get_length(mapped), &scan.cached)) {
      registry->cache_read = true;
      scan.found.reserve(scan.cached.size());
      registry->slots->reserve(scan.cached.size());
      registry->plugins_by_name->reserve(scan.cached.size());
      scan.taken.assign(scan.cached.size(), false);
      scan.left = scan.cached.size();
    } else if (mapped) {
      MWF_CAT_INFO(cat(), "registry cache %s is damaged or foreign; rebuilding it",
                   cache_path.c_str());
      scan.changed = true;
    } else {
      scan.changed = true;
    }
    if (mapped && registry->cache_read)
      registry->cache_map = mapped; // the records' feature details stay in it
    else if (mapped)
      g_mapped_file_unref(mapped);
  }
  // The directory listings live in a file of their own beside the cache: a listing kept once
  // its directory has settled rewrites that small file alone.
  const std::string listings_path = cache_path + ".dirs";
  GMappedFile *listings =
      use_cache ? g_mapped_file_new(listings_path.c_str(), FALSE, nullptr) : nullptr;
  if (listings &&
      !mwf_listings_parse(reinterpret_cast<const guint8 *>(g_mapped_file_get_contents(listings)),
                          g_mapped_file_get_length(listings), &scan.cached_dirs))
    scan.dirs_changed = true;
  for (const std::string &dir : dirs)
    scan_dir(scan, dir, 0);
  // Entries for files no longer on the path make the cache stale too.
  if (scan.left)
    scan.changed = true;
  if (use_cache && scan.dirs_changed) {
    std::vector<MwfDirRecord> records;
    for (Scan::Dir &d : scan.dirs)
      records.push_back(d.cached ? mwf_dir_record_of(*d.cached) : std::move(d.fresh));
    GError *error = nullptr;
    if (!mwf_cache_write_file(listings_path.c_str(), mwf_listings_serialize(records), &error)) {
      MWF_CAT_WARNING(cat(), "could not write the directory listings %s: %s", listings_path.c_str(),
                      error->message);
      g_error_free(error);
    }
  }
  if (listings)
    g_mapped_file_unref(listings);
  if (use_cache && scan.changed) {
    GError *error = nullptr;
    if (mwf_cache_write_file(cache_path.c_str(), mwf_cache_serialize(scan.found), &error))
      registry->cache_written = true;
    else {
      MWF_CAT_WARNING(cat(), "could not write the registry cache %s: %s", cache_path.c_str(),
                      error->message);
      g_error_free(error);
    }
  }
  MWF_CAT_INFO(cat(), "registry: %u plugins from %zu directories, %u modules opened, cache %s",
               guint(registry->slots->size()), dirs.size(), mwf_module_open_count(),
               !use_cache             ? "off"
               : registry->cache_read ? "read"
                                      : "not usable");
  for (MwfPlugin *p : scan.scanned)
    g_object_unref(p);
}

void mwf_registry_rewrite_cache(MwfRegistry *registry) {
  if (!registry->cache_file)
    return;
  std::vector<const MwfPluginEntry *> records;
  for (const Slot &slot : *registry->slots) {
    const MwfPluginEntry *entry = slot.plugin ? &mwf_plugin_get_entry(slot.plugin) : slot.entry;
    if (!entry->transient)
      records.push_back(entry);
  }
  GError *error = nullptr;
  if (mwf_cache_write_file(registry->cache_file, mwf_cache_serialize(records), &error)) {
    registry->cache_written = true;
  } else {
    MWF_CAT_WARNING(cat(), "could not write the registry cache %s: %s", registry->cache_file,
                    error->message);
    g_error_free(error);
  }
}
