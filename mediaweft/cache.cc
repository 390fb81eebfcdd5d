// The registry cache file: a header (magic, format, payload size, checksum) and a GVariant
// payload with every plugin record. Anything that is not a complete, intact cache of this
// library version is refused as a whole.
#include "internal.h"

#include <glib/gstdio.h>

#include <cstring>

namespace {

const char kMagic[8] = {'M', 'W', 'F', 'R', 'E', 'G', '\n', '\0'};
const guint32 kFormat = 1;
const gsize kHeaderSize = 32; // magic, format, reserved, payload size, checksum

#define FEATURE_TYPE "(usua(ss)a(suubs)ubasbbsbas)"
#define PLUGIN_TYPE "(stxsba(bs)asasasa" FEATURE_TYPE ")"
#define CACHE_TYPE "(sa" PLUGIN_TYPE ")"

// A fast checksum (64-bit words, multiply-xor mixing) over the payload: it only has to catch
// damage, not attacks.
guint64 checksum(const guint8 *data, gsize size) {
  guint64 h = 0x9e3779b97f4a7c15ull ^ size;
  gsize i = 0;
  for (; i + 8 <= size; i += 8) {
    guint64 w;
    memcpy(&w, data + i, 8);
    h = (h ^ w) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  for (; i < size; i++)
    h = (h ^ data[i]) * 0x100000001b3ull;
  return h ^ (h >> 32);
}

void put_u32(std::string &out, guint32 v) {
  v = GUINT32_TO_LE(v);
  out.append(reinterpret_cast<const char *>(&v), 4);
}
void put_u64(std::string &out, guint64 v) {
  v = GUINT64_TO_LE(v);
  out.append(reinterpret_cast<const char *>(&v), 8);
}
guint32 get_u32(const guint8 *p) {
  guint32 v;
  memcpy(&v, p, 4);
  return GUINT32_FROM_LE(v);
}
guint64 get_u64(const guint8 *p) {
  guint64 v;
  memcpy(&v, p, 8);
  return GUINT64_FROM_LE(v);
}

GVariant *strings_variant(const std::vector<std::string> &v) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_STRING_ARRAY);
  for (const std::string &s : v)
    g_variant_builder_add(&b, "s", s.c_str());
  return g_variant_builder_end(&b);
}

GVariant *feature_variant(const MwfFeatureRecord &f) {
  GVariantBuilder meta, templs;
  g_variant_builder_init(&meta, G_VARIANT_TYPE("a(ss)"));
  for (const auto &kv : f.metadata)
    g_variant_builder_add(&meta, "(ss)", kv.first.c_str(), kv.second.c_str());
  g_variant_builder_init(&templs, G_VARIANT_TYPE("a(suubs)"));
  for (const auto &t : f.templates)
    g_variant_builder_add(&templs, "(suubs)", t.name.c_str(), t.direction, t.presence, t.has_caps,
                          t.caps.c_str());
  return g_variant_new("(usu@a(ss)@a(suubs)ub@asbbsb@as)", guint(f.kind), f.name.c_str(), f.rank,
                       g_variant_builder_end(&meta), g_variant_builder_end(&templs), f.uri_type,
                       f.has_protocols, strings_variant(f.protocols), f.skip_documentation,
                       f.has_caps, f.caps.c_str(), f.has_extensions, strings_variant(f.extensions));
}

GVariant *plugin_variant(const MwfPluginRecord &r) {
  GVariantBuilder strs, feats;
  g_variant_builder_init(&strs, G_VARIANT_TYPE("a(bs)"));
  for (int i = 0; i < 7; i++)
    g_variant_builder_add(&strs, "(bs)", r.has[i], r.strs[i].c_str());
  g_variant_builder_init(&feats, G_VARIANT_TYPE("a" FEATURE_TYPE));
  for (const MwfFeatureRecord &f : r.features)
    g_variant_builder_add_value(&feats, feature_variant(f));
  return g_variant_new("(stxsb@a(bs)@as@as@as@a" FEATURE_TYPE ")", r.filename.c_str(), r.size,
                       r.mtime, r.name.c_str(), r.blacklisted, g_variant_builder_end(&strs),
                       strings_variant(r.infos), strings_variant(r.warnings),
                       strings_variant(r.errors), g_variant_builder_end(&feats));
}

std::string child_string(GVariant *v, gsize i) {
  GVariant *c = g_variant_get_child_value(v, i);
  std::string s = g_variant_get_string(c, nullptr);
  g_variant_unref(c);
  return s;
}
guint32 child_u32(GVariant *v, gsize i) {
  GVariant *c = g_variant_get_child_value(v, i);
  guint32 n = g_variant_get_uint32(c);
  g_variant_unref(c);
  return n;
}
bool child_bool(GVariant *v, gsize i) {
  GVariant *c = g_variant_get_child_value(v, i);
  bool b = g_variant_get_boolean(c);
  g_variant_unref(c);
  return b;
}
std::vector<std::string> child_strings(GVariant *v, gsize i) {
  GVariant *c = g_variant_get_child_value(v, i);
  std::vector<std::string> out;
  gsize n = g_variant_n_children(c);
  out.reserve(n);
  for (gsize k = 0; k < n; k++)
    out.push_back(child_string(c, k));
  g_variant_unref(c);
  return out;
}
bool valid_utf8(const std::string &s) {
  return g_utf8_validate(s.data(), s.size(), nullptr);
}

bool read_feature(GVariant *v, MwfFeatureRecord *f) {
  guint32 kind = child_u32(v, 0);
  if (kind < MWF_KIND_ELEMENT || kind > MWF_KIND_TRACER)
    return false;
  f->kind = MwfFeatureKind(kind);
  f->name = child_string(v, 1);
  if (f->name.empty())
    return false;
  f->rank = child_u32(v, 2);
  GVariant *meta = g_variant_get_child_value(v, 3);
  for (gsize i = 0, n = g_variant_n_children(meta); i < n; i++) {
    GVariant *kv = g_variant_get_child_value(meta, i);
    f->metadata.emplace_back(child_string(kv, 0), child_string(kv, 1));
    g_variant_unref(kv);
  }
  g_variant_unref(meta);
  GVariant *templs = g_variant_get_child_value(v, 4);
  bool ok = true;
  for (gsize i = 0, n = g_variant_n_children(templs); i < n && ok; i++) {
    GVariant *t = g_variant_get_child_value(templs, i);
    MwfFeatureRecord::Template tr;
    tr.name = child_string(t, 0);
    tr.direction = child_u32(t, 1);
    tr.presence = child_u32(t, 2);
    tr.has_caps = child_bool(t, 3);
    tr.caps = child_string(t, 4);
    ok = !tr.name.empty() && tr.direction <= MWF_PAD_SINK && tr.presence <= MWF_PAD_REQUEST;
    f->templates.push_back(std::move(tr));
    g_variant_unref(t);
  }
  g_variant_unref(templs);
  f->uri_type = child_u32(v, 5);
  f->has_protocols = child_bool(v, 6);
  f->protocols = child_strings(v, 7);
  f->skip_documentation = child_bool(v, 8);
  f->has_caps = child_bool(v, 9);
  f->caps = child_string(v, 10);
  f->has_extensions = child_bool(v, 11);
  f->extensions = child_strings(v, 12);
  return ok && f->uri_type <= MWF_URI_SRC;
}

bool read_plugin(GVariant *v, MwfPluginRecord *r) {
  r->filename = child_string(v, 0);
  GVariant *c = g_variant_get_child_value(v, 1);
  r->size = g_variant_get_uint64(c);
  g_variant_unref(c);
  c = g_variant_get_child_value(v, 2);
  r->mtime = g_variant_get_int64(c);
  g_variant_unref(c);
  r->name = child_string(v, 3);
  r->blacklisted = child_bool(v, 4);
  if (r->filename.empty() || r->name.empty() || !valid_utf8(r->name))
    return false;
  GVariant *strs = g_variant_get_child_value(v, 5);
  bool ok = g_variant_n_children(strs) == 7;
  for (gsize i = 0; ok && i < 7; i++) {
    GVariant *bs = g_variant_get_child_value(strs, i);
    r->has[i] = child_bool(bs, 0);
    r->strs[i] = child_string(bs, 1);
    ok = valid_utf8(r->strs[i]);
    g_variant_unref(bs);
  }
  g_variant_unref(strs);
  r->infos = child_strings(v, 6);
  r->warnings = child_strings(v, 7);
  r->errors = child_strings(v, 8);
  GVariant *feats = g_variant_get_child_value(v, 9);
  gsize n = g_variant_n_children(feats);
  r->features.resize(n);
  for (gsize i = 0; ok && i < n; i++) {
    GVariant *f = g_variant_get_child_value(feats, i);
    ok = read_feature(f, &r->features[i]);
    g_variant_unref(f);
  }
  g_variant_unref(feats);
  return ok;
}

} // namespace

// The payload alone (the fuzzer reaches it past the checksum this way).
bool mwf_cache_parse_payload(const guint8 *data, gsize size, std::vector<MwfPluginRecord> *records);
bool mwf_cache_parse_payload(const guint8 *data, gsize size,
                             std::vector<MwfPluginRecord> *records) {
  GBytes *bytes = g_bytes_new_static(data, size);
  GVariant *root = g_variant_new_from_bytes(G_VARIANT_TYPE(CACHE_TYPE), bytes, FALSE);
  g_bytes_unref(bytes);
  g_variant_ref_sink(root);
  bool ok = child_string(root, 0) == MWF_LIBRARY_VERSION;
  GVariant *plugins = g_variant_get_child_value(root, 1);
  gsize n = ok ? g_variant_n_children(plugins) : 0;
  records->clear();
  records->resize(n);
  for (gsize i = 0; ok && i < n; i++) {
    GVariant *p = g_variant_get_child_value(plugins, i);
    ok = read_plugin(p, &(*records)[i]);
    g_variant_unref(p);
  }
  g_variant_unref(plugins);
  g_variant_unref(root);
  if (!ok)
    records->clear();
  return ok;
}

bool mwf_cache_parse(const guint8 *data, gsize size, std::vector<MwfPluginRecord> *records) {
  if (!data || size < kHeaderSize || memcmp(data, kMagic, 8) != 0 || get_u32(data + 8) != kFormat)
    return false;
  guint64 payload = get_u64(data + 16);
  if (payload != size - kHeaderSize || checksum(data + kHeaderSize, payload) != get_u64(data + 24))
    return false;
  return mwf_cache_parse_payload(data + kHeaderSize, payload, records);
}

std::string mwf_cache_serialize(const std::vector<const MwfPluginRecord *> &records) {
  GVariantBuilder plugins;
  g_variant_builder_init(&plugins, G_VARIANT_TYPE("a" PLUGIN_TYPE));
  for (const MwfPluginRecord *r : records)
    g_variant_builder_add_value(&plugins, plugin_variant(*r));
  GVariant *root = g_variant_ref_sink(
      g_variant_new("(s@a" PLUGIN_TYPE ")", MWF_LIBRARY_VERSION, g_variant_builder_end(&plugins)));
  gsize size = g_variant_get_size(root);
  std::string out;
  out.reserve(kHeaderSize + size);
  out.append(kMagic, 8);
  put_u32(out, kFormat);
  put_u32(out, 0);
  put_u64(out, size);
  const auto *payload = static_cast<const guint8 *>(g_variant_get_data(root));
  put_u64(out, checksum(payload, size));
  out.append(reinterpret_cast<const char *>(payload), size);
  g_variant_unref(root);
  return out;
}

// Written beside the old file and renamed over it (GLib's consistent replace: temporary file
// in the same directory, synced, renamed), so a reader sees the old cache or the new one.
bool mwf_cache_write_file(const char *path, const std::string &bytes, GError **error) {
  gchar *dir = g_path_get_dirname(path);
  if (g_mkdir_with_parents(dir, 0700) != 0) {
    int err = errno;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(err), "%s: %s", dir, g_strerror(err));
    g_free(dir);
    return false;
  }
  g_free(dir);
  return g_file_set_contents_full(path, bytes.data(), gssize(bytes.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0644, error);
}
