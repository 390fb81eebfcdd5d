// SPDX-License-Identifier: LGPL-2.1-or-later
// The registry cache file: a header (magic, format, payload size, index size, index checksum),
// the index (one record per plugin file, with its feature names) and the feature details of
// every plugin, each with a checksum of its own, in a plain length-prefixed binary form read
// through one bounds-checked reader. A start-up reads and checks the index only; a plugin's
// details are read and checked when its features are first needed. Anything that is not a
// complete, intact cache of this library version is refused as a whole.
#include "internal.h"

#include <glib/gstdio.h>

#include "common/atomic_file_glib.h"

#include <cerrno>
#include <cstring>

namespace {

const char kMagic[8] = {'M', 'W', 'F', 'R', 'E', 'G', '\n', '\0'};
const guint32 kFormat = 3;
const gsize kHeaderSize = 40; // magic, format, reserved, payload size, index size, checksum

// A fast checksum (64-bit words, multiply-xor mixing) over the payload: it only has to catch
// damage, not forgery; the reader checks every length and count anyway.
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

class Writer {
public:
  std::string out;
  void u8(guint8 v) { out.push_back(char(v)); }
  void u32(guint32 v) {
    v = GUINT32_TO_LE(v);
    out.append(reinterpret_cast<const char *>(&v), 4);
  }
  void u64(guint64 v) {
    v = GUINT64_TO_LE(v);
    out.append(reinterpret_cast<const char *>(&v), 8);
  }
  void str(const std::string &s) {
    u32(guint32(s.size()));
    out.append(s);
  }
  void strs(const std::vector<std::string> &v) {
    u32(guint32(v.size()));
    for (const std::string &s : v)
      str(s);
  }
};

// Nearly every string of a cache is ASCII without NUL: one pass says so, and only the rest
// goes through the full check.
bool plain_ascii(const char *s, gsize n) {
  unsigned char any_high = 0;
  bool any_nul = false;
  for (gsize i = 0; i < n; i++) {
    any_high |= static_cast<unsigned char>(s[i]);
    any_nul |= s[i] == '\0';
  }
  return !(any_high & 0x80) && !any_nul;
}

class Reader {
public:
  Reader(const guint8 *data, gsize size) : p_(data), end_(data + size) {}
  bool ok() const { return ok_; }
  bool at_end() const { return p_ == end_; }
  const guint8 *pos() const { return p_; }
  guint8 u8() { return take(1) ? p_[-1] : 0; }
  guint32 u32() {
    guint32 v = 0;
    if (take(4))
      memcpy(&v, p_ - 4, 4);
    return GUINT32_FROM_LE(v);
  }
  guint64 u64() {
    guint64 v = 0;
    if (take(8))
      memcpy(&v, p_ - 8, 8);
    return GUINT64_FROM_LE(v);
  }
  bool flag() {
    guint8 v = u8();
    if (v > 1)
      ok_ = false;
    return v == 1;
  }
  // Strings hold no NUL and are valid UTF-8: they end up as C strings shown to people.
  std::string str() {
    guint32 n = u32();
    if (!take(n))
      return {};
    const char *s = reinterpret_cast<const char *>(p_ - n);
    if (!plain_ascii(s, n) && (memchr(s, '\0', n) || !g_utf8_validate(s, n, nullptr))) {
      ok_ = false;
      return {};
    }
    return std::string(s, n);
  }
  std::vector<std::string> strs() {
    guint32 n = count();
    std::vector<std::string> v;
    v.reserve(n);
    for (guint32 i = 0; i < n && ok_; i++)
      v.push_back(str());
    return v;
  }
  // A count of items of at least one byte each: never more than the bytes left.
  guint32 count() {
    guint32 n = u32();
    if (n > gsize(end_ - p_))
      ok_ = false;
    return ok_ ? n : 0;
  }
  const guint8 *bytes(gsize n) { return take(n) ? p_ - n : nullptr; }

private:
  bool take(gsize n) {
    if (!ok_ || n > gsize(end_ - p_)) {
      ok_ = false;
      return false;
    }
    p_ += n;
    return true;
  }
  const guint8 *p_, *end_;
  bool ok_ = true;
};

void write_features(Writer &w, const std::vector<MwfFeatureRecord> &features) {
  w.u32(guint32(features.size()));
  for (const MwfFeatureRecord &f : features) {
    w.u32(f.kind);
    w.str(f.name);
    w.u32(f.rank);
    w.u32(guint32(f.metadata.size()));
    for (const auto &kv : f.metadata) {
      w.str(kv.first);
      w.str(kv.second);
    }
    w.u32(guint32(f.templates.size()));
    for (const auto &t : f.templates) {
      w.str(t.name);
      w.u32(t.direction);
      w.u32(t.presence);
      w.u8(t.has_caps);
      w.str(t.caps);
    }
    w.u32(f.uri_type);
    w.u8(f.has_protocols);
    w.strs(f.protocols);
    w.u8(f.skip_documentation);
    w.u8(f.has_caps);
    w.str(f.caps);
    w.u8(f.has_extensions);
    w.strs(f.extensions);
  }
}

bool read_features(Reader &r, std::vector<MwfFeatureRecord> *features) {
  guint32 n = r.count();
  features->resize(n);
  for (MwfFeatureRecord &f : *features) {
    guint32 kind = r.u32();
    if (kind < MWF_KIND_ELEMENT || kind > MWF_KIND_TRACER)
      return false;
    f.kind = MwfFeatureKind(kind);
    f.name = r.str();
    f.rank = r.u32();
    for (guint32 i = 0, m = r.count(); i < m && r.ok(); i++) {
      std::string key = r.str();
      f.metadata.emplace_back(std::move(key), r.str());
    }
    for (guint32 i = 0, m = r.count(); i < m && r.ok(); i++) {
      MwfFeatureRecord::Template t;
      t.name = r.str();
      t.direction = r.u32();
      t.presence = r.u32();
      t.has_caps = r.flag();
      t.caps = r.str();
      if (t.name.empty() || t.direction > MWF_PAD_SINK || t.presence > MWF_PAD_REQUEST)
        return false;
      f.templates.push_back(std::move(t));
    }
    f.uri_type = r.u32();
    f.has_protocols = r.flag();
    f.protocols = r.strs();
    f.skip_documentation = r.flag();
    f.has_caps = r.flag();
    f.caps = r.str();
    f.has_extensions = r.flag();
    f.extensions = r.strs();
    if (!r.ok() || f.name.empty() || f.uri_type > MWF_URI_SRC)
      return false;
  }
  return r.ok();
}

bool read_plugin(Reader &r, MwfPluginRecord *p) {
  p->filename = r.str();
  p->size = r.u64();
  p->mtime = gint64(r.u64());
  p->name = r.str();
  p->blacklisted = r.flag();
  for (int i = 0; i < 7; i++) {
    p->has[i] = r.flag();
    p->strs[i] = r.str();
  }
  p->infos = r.strs();
  p->warnings = r.strs();
  p->errors = r.strs();
  // The names are read when first needed; here only skipped over.
  p->lazy_names = r.pos();
  for (guint32 i = 0, n = r.count(); i < n && r.ok(); i++)
    r.bytes(r.u32());
  p->lazy_names_size = r.ok() ? gsize(r.pos() - p->lazy_names) : 0;
  guint64 offset = r.u64(), size = r.u64();
  p->lazy_checksum = r.u64();
  // Where the details are is known once the whole index is read: keep the offset for now.
  p->lazy_features = reinterpret_cast<const guint8 *>(guintptr(offset));
  p->lazy_size = gsize(size);
  if (!r.ok() || size > G_MAXSIZE || offset > G_MAXSIZE || p->filename.empty() || p->name.empty())
    return false;
  return true;
}

} // namespace

// The payload alone (the fuzzer reaches it past the checksum this way); index_size (if given)
// receives the size of the index part.
bool mwf_cache_parse_payload(const guint8 *data, gsize size, std::vector<MwfPluginRecord> *records,
                             gsize *index_size);
bool mwf_cache_parse_payload(const guint8 *data, gsize size, std::vector<MwfPluginRecord> *records,
                             gsize *index_size) {
  Reader r(data, size);
  records->clear();
  if (r.str() != MWF_LIBRARY_VERSION)
    return false;
  guint32 n = r.count();
  records->resize(n);
  bool ok = true;
  for (MwfPluginRecord &p : *records)
    if (!(ok = read_plugin(r, &p)))
      break;
  ok = ok && r.ok();
  gsize index = ok ? gsize(r.pos() - data) : 0;
  const guint8 *details = data + index;
  gsize details_size = size - index;
  for (MwfPluginRecord &p : *records) {
    if (!ok)
      break;
    gsize offset = gsize(reinterpret_cast<guintptr>(p.lazy_features));
    ok = offset <= details_size && p.lazy_size <= details_size - offset;
    p.lazy_features = details + offset;
  }
  if (!ok) {
    records->clear();
    return false;
  }
  if (index_size)
    *index_size = index;
  return true;
}

bool mwf_cache_parse(const guint8 *data, gsize size, std::vector<MwfPluginRecord> *records) {
  records->clear();
  if (!data || size < kHeaderSize || memcmp(data, kMagic, 8) != 0)
    return false;
  Reader header(data + 8, kHeaderSize - 8);
  guint32 format = header.u32();
  header.u32();
  guint64 payload = header.u64(), index = header.u64(), sum = header.u64();
  if (format != kFormat || payload != size - kHeaderSize || index > payload ||
      checksum(data + kHeaderSize, index) != sum)
    return false;
  gsize parsed = 0;
  if (!mwf_cache_parse_payload(data + kHeaderSize, payload, records, &parsed) || parsed != index) {
    records->clear();
    return false;
  }
  return true;
}

bool mwf_cache_parse_names(MwfPluginRecord *record) {
  if (!record->lazy_names)
    return true;
  Reader r(record->lazy_names, record->lazy_names_size);
  record->feature_names = r.strs();
  record->lazy_names = nullptr;
  bool ok = r.ok() && r.at_end();
  for (const std::string &name : record->feature_names)
    ok = ok && !name.empty();
  if (!ok)
    record->feature_names.clear();
  return ok;
}

bool mwf_cache_parse_features(MwfPluginRecord *record) {
  if (!mwf_cache_parse_names(record)) {
    record->lazy_features = nullptr; // unusable without the names
    return false;
  }
  if (!record->lazy_features)
    return true;
  Reader r(record->lazy_features, record->lazy_size);
  std::vector<MwfFeatureRecord> features;
  bool ok = checksum(record->lazy_features, record->lazy_size) == record->lazy_checksum &&
            read_features(r, &features) && r.at_end() &&
            features.size() == record->feature_names.size();
  for (size_t i = 0; ok && i < features.size(); i++)
    ok = features[i].name == record->feature_names[i];
  record->lazy_features = nullptr;
  record->lazy_size = 0;
  if (ok)
    record->features = std::move(features);
  return ok; // the names stay: the registry's index holds them
}

std::string mwf_cache_serialize(const std::vector<const MwfPluginRecord *> &records) {
  Writer w, details;
  w.str(MWF_LIBRARY_VERSION);
  w.u32(guint32(records.size()));
  for (const MwfPluginRecord *p : records) {
    w.str(p->filename);
    w.u64(p->size);
    w.u64(guint64(p->mtime));
    w.str(p->name);
    w.u8(p->blacklisted);
    for (int i = 0; i < 7; i++) {
      w.u8(p->has[i]);
      w.str(p->strs[i]);
    }
    w.strs(p->infos);
    w.strs(p->warnings);
    w.strs(p->errors);
    if (p->lazy_names) // still unread: the bytes go back as they came
      w.out.append(reinterpret_cast<const char *>(p->lazy_names), p->lazy_names_size);
    else
      w.strs(p->feature_names);
    gsize offset = details.out.size();
    if (p->lazy_features) // still unread: the bytes go back as they came
      details.out.append(reinterpret_cast<const char *>(p->lazy_features), p->lazy_size);
    else
      write_features(details, p->features);
    gsize size = details.out.size() - offset;
    w.u64(offset);
    w.u64(size);
    w.u64(checksum(reinterpret_cast<const guint8 *>(details.out.data()) + offset, size));
  }
  Writer header;
  header.out.append(kMagic, 8);
  header.u32(kFormat);
  header.u32(0);
  header.u64(w.out.size() + details.out.size());
  header.u64(w.out.size());
  header.u64(checksum(reinterpret_cast<const guint8 *>(w.out.data()), w.out.size()));
  return header.out + w.out + details.out;
}

// Through the kit's atomic writer: a temporary file beside the old cache, renamed over it, so a
// reader sees the old cache or the new one; the temporary file never stays behind.
bool mwf_cache_write_file(const char *path, const std::string &bytes, GError **error) {
  gchar *dir = g_path_get_dirname(path);
  if (g_mkdir_with_parents(dir, 0700) != 0) {
    int err = errno;
    g_set_error(error, G_FILE_ERROR, g_file_error_from_errno(err), "%s: %s", dir, g_strerror(err));
    g_free(dir);
    return false;
  }
  g_free(dir);
  return kit_file_set_contents(path, bytes.data(), gssize(bytes.size()), error);
}
