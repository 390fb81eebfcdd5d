// SPDX-License-Identifier: LGPL-2.1-or-later
#include "blobkit/bundle.h"

#include "common/holders.h"
#include "gvdb/gvdb-reader.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

enum class Inflated { exact, other, over, broken };

// Decompresses a zlib stream without keeping the output, to learn whether it is exactly
// `expected` bytes long; stops as soon as it is longer.
Inflated inflate_to_size(const guint8 *data, gsize length, guint32 expected, gsize *produced) {
  // One stream, reset for each entry: setting one up costs more than a small entry's inflation.
  static z_stream stream{};
  static bool ready = inflateInit(&stream) == Z_OK;
  if (!ready || inflateReset(&stream) != Z_OK)
    return Inflated::broken;
  static guint8 scratch[64 * 1024];
  stream.avail_in = 0;
  gsize total = 0;
  Inflated result = Inflated::broken;
  for (;;) {
    if (stream.avail_in == 0 && length > 0) {
      stream.next_in = const_cast<guint8 *>(data);
      stream.avail_in = static_cast<uInt>(MIN(length, gsize{UINT_MAX}));
      data += stream.avail_in;
      length -= stream.avail_in;
    }
    stream.next_out = scratch;
    stream.avail_out = sizeof scratch;
    int ret = inflate(&stream, Z_NO_FLUSH);
    total += sizeof scratch - stream.avail_out;
    if (total > expected) {
      result = Inflated::over;
      break;
    }
    if (ret == Z_STREAM_END) {
      result = total == expected ? Inflated::exact : Inflated::other;
      break;
    }
    // Z_BUF_ERROR with fresh output space means the input ran out before the stream's end.
    if (ret != Z_OK)
      break;
  }
  *produced = total;
  return result;
}

// GIO's lookups drop one trailing slash before they look a path up.
std::string lookup_key(const gchar *path) {
  std::string key = path;
  if (!key.empty() && key.back() == '/')
    key.pop_back();
  return key;
}

void set_damaged(GError **error, const gchar *path, const std::string &what) {
  g_set_error(error, G_RESOURCE_ERROR, G_RESOURCE_ERROR_INTERNAL,
              "The resource at “%s” is damaged: %s", path, what.c_str());
}

// Checks an entry's raw value against what GIO will make of it.
bool entry_is_sound(const gchar *path, GVariant *value, bool check_data, GError **error) {
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE("(uuay)"))) {
    set_damaged(error, path, "it is not a resource entry");
    return false;
  }
  if (!check_data)
    return true;
  guint32 size = 0, flags = 0;
  GVariant *content = nullptr;
  g_variant_get(value, "(uu@ay)", &size, &flags, &content);
  GVariantPtr content_holder(content);
  gsize stored = g_variant_get_size(content);
  const guint8 *data = static_cast<const guint8 *>(g_variant_get_data(content));
  if (flags & G_RESOURCE_FLAGS_COMPRESSED) {
    gsize produced = 0;
    switch (inflate_to_size(data, stored, size, &produced)) {
    case Inflated::exact:
      return true;
    case Inflated::other:
      set_damaged(error, path,
                  "it decompresses to " + std::to_string(produced) + " bytes, not the " +
                      std::to_string(size) + " it states");
      return false;
    case Inflated::over:
      set_damaged(error, path,
                  "it decompresses to more than the " + std::to_string(size) + " bytes it states");
      return false;
    case Inflated::broken:
      g_set_error(error, G_RESOURCE_ERROR, G_RESOURCE_ERROR_INTERNAL,
                  "The resource at “%s” failed to decompress", path);
      return false;
    }
  }
  // Uncompressed data ends in a zero byte that GIO leaves out.
  gsize held = stored > 0 ? stored - 1 : 0;
  if (held != size) {
    set_damaged(error, path,
                "it holds " + std::to_string(held) + " bytes, not the " + std::to_string(size) +
                    " it states");
    return false;
  }
  return true;
}

} // namespace

std::unique_ptr<Bundle> Bundle::open(GBytes *bytes) {
  GResource *resource = g_resource_new_from_data(bytes, nullptr);
  if (resource == nullptr)
    return nullptr;
  // The same trust as GIO's, so that both see the same values.
  GvdbTable *table = gvdb_table_new_from_bytes(bytes, TRUE, nullptr);
  if (table == nullptr) {
    g_resource_unref(resource);
    return nullptr;
  }
  return std::unique_ptr<Bundle>(new Bundle(resource, table));
}

Bundle::~Bundle() {
  gvdb_table_free(table_);
  g_resource_unref(resource_);
}

Bundle::Entry Bundle::info(const gchar *path, bool check_data, gsize *size, guint32 *flags,
                           GError **error) {
  GVariantPtr value(gvdb_table_get_raw_value(table_, lookup_key(path).c_str()));
  if (!value)
    return Entry::none;
  if (!entry_is_sound(path, value.get(), check_data, error))
    return Entry::damaged;
  if (!g_resource_get_info(resource_, path, G_RESOURCE_LOOKUP_FLAGS_NONE, size, flags, nullptr))
    return Entry::none;
  return Entry::sound;
}

GBytes *Bundle::extract(const gchar *path, GError **error) {
  gsize size = 0;
  guint32 flags = 0;
  if (info(path, true, &size, &flags, error) == Entry::damaged)
    return nullptr;
  // For a path that is no entry GIO's lookup fails and says so in its own words.
  return g_resource_lookup_data(resource_, path, G_RESOURCE_LOOKUP_FLAGS_NONE, error);
}

gchar **Bundle::enumerate(const gchar *path, GError **error) {
  return g_resource_enumerate_children(resource_, path, G_RESOURCE_LOOKUP_FLAGS_NONE, error);
}

bool Bundle::walk(const gchar *filter, bool check_data, const EntryFn &on_entry,
                  const ErrorFn &on_error) {
  // An explicit stack: a damaged bundle can nest directories as deep as it has items.
  struct Frame {
    GStrvPtr children;
    gsize next;
    gsize path_length;
  };
  bool ok = true;
  std::string path = "/";
  const gsize filter_length = strlen(filter);
  std::vector<Frame> stack;
  auto enter = [&]() {
    GError *error = nullptr;
    gchar **children = enumerate(path.c_str(), &error);
    if (children == nullptr) {
      on_error(error->message);
      g_error_free(error);
      ok = false;
      return;
    }
    stack.push_back(Frame{GStrvPtr(children), 0, path.size()});
  };
  enter();
  while (!stack.empty()) {
    Frame &frame = stack.back();
    const gchar *child = frame.children.get()[frame.next];
    if (child == nullptr) {
      stack.pop_back();
      continue;
    }
    frame.next++;
    // A damaged bundle can list a child with no name: its path would be this directory again.
    if (*child == '\0')
      continue;
    path.resize(frame.path_length);
    path += child;
    if (path.compare(0, MIN(path.size(), filter_length), filter, MIN(path.size(), filter_length)) !=
        0)
      continue;
    gsize size = 0;
    guint32 flags = 0;
    GError *error = nullptr;
    switch (info(path.c_str(), check_data, &size, &flags, &error)) {
    case Entry::sound:
      on_entry(path, size, flags);
      break;
    case Entry::none:
      enter();
      break;
    case Entry::damaged:
      on_error(error->message);
      g_error_free(error);
      ok = false;
      break;
    }
  }
  return ok;
}
