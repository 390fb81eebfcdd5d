// SPDX-License-Identifier: LGPL-2.1-or-later
// The registry cache file: a header (magic, format, payload size, index size, index checksum),
// the index (one entry per plugin file) and then, per plugin, its feature names and its
// features' details, each block with a checksum of its own, in a plain length-prefixed binary
// form read through one bounds-checked reader. Strings end in a NUL as well, so the registry
// uses them in place: nothing is copied out of the mapped file. A start-up reads and checks
// the index only; a plugin's names and details are checked when first needed. Anything that
// is not a complete, intact cache of this library version is refused as a whole.
#include "internal.h"

#include <glib/gstdio.h>

#include "common/atomic_file_glib.h"

#include <cerrno>
#include <cstring>

namespace {

const char kMagic[8] = {'M', 'W', 'F', 'R', 'E', 'G', '\n', '\0'};
const guint32 kFormat = 5;
const gsize kHeaderSize = 40; // magic, format, reserved, payload size, index size, checksum

// A fast checksum over the payload: it only has to catch damage, not forgery; the reader
// checks every length and count anyway. Four lanes of 64-bit words (xor, rotate, multiply)
// keep the processor busy; the rotation carries every bit into the others over the words. On
// the way it tells (ascii, if given) whether every byte is below 0x80.
guint64 checksum_mix(guint64 h, guint64 w) {
  h ^= w;
  return ((h << 29) | (h >> 35)) * 0x9e3779b97f4a7c15ull;
}
guint64 word_at(const guint8 *p) {
  guint64 w;
  memcpy(&w, p, 8);
  return w;
}
guint64 checksum(const guint8 *data, gsize size, bool *ascii = nullptr) {
  guint64 a = size, b = 1, c = 2, d = 3, high = 0;
  gsize i = 0;
  for (; i + 32 <= size; i += 32) {
    guint64 wa = word_at(data + i), wb = word_at(data + i + 8), wc = word_at(data + i + 16),
            wd = word_at(data + i + 24);
    high |= wa | wb | wc | wd;
    a = checksum_mix(a, wa);
    b = checksum_mix(b, wb);
    c = checksum_mix(c, wc);
    d = checksum_mix(d, wd);
  }
  for (; i < size; i++) {
    high |= data[i];
    a = checksum_mix(a, data[i]);
  }
  if (ascii)
    *ascii = !(high & 0x8080808080808080ull);
  guint64 all = checksum_mix(checksum_mix(checksum_mix(a, b), c), d);
  return all ^ (all >> 32);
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
  void str(const char *s, gsize n) {
    u32(guint32(n));
    out.append(s, n);
    out.push_back('\0');
  }
  void str(const std::string &s) { str(s.data(), s.size()); }
  void str(const char *s) { str(s ? s : "", s ? strlen(s) : 0); }
  template <typename List> void strs(const List &v) {
    u32(guint32(v.size()));
    for (const auto &s : v)
      str(s);
  }
  void bytes(const guint8 *data, gsize n) { out.append(reinterpret_cast<const char *>(data), n); }
};

// Nearly every string of a cache is ASCII without NUL: one pass over whole words says so,
// and only the rest goes through the full check. The last bytes of a string are read as one
// word overlapping the one before, or (a short string, with eight bytes of the reader's own
// from its start) as one word whose bytes past the string are taken as letters.
bool word_plain(guint64 w) {
  const guint64 high = 0x8080808080808080ull, low = 0x0101010101010101ull;
  return !((w & high) || ((w - low) & ~w & high)); // no byte with its top bit set, no NUL
}
bool plain_ascii(const char *s, gsize n, const guint8 *end) {
  guint64 w;
  if (n >= 8) {
    for (gsize i = 0; i + 8 < n; i += 8) {
      memcpy(&w, s + i, 8);
      if (!word_plain(w))
        return false;
    }
    memcpy(&w, s + n - 8, 8);
    return word_plain(w);
  }
  if (end && gsize(end - reinterpret_cast<const guint8 *>(s)) >= 8) {
    memcpy(&w, s, 8);
    w = GUINT64_FROM_LE(w);
    const guint64 keep = (guint64(1) << (8 * n)) - 1; // the string's own bytes
    return word_plain((w & keep) | (0x6161616161616161ull & ~keep));
  }
  for (gsize i = 0; i < n; i++)
    if (static_cast<unsigned char>(s[i]) >= 0x80 || s[i] == '\0')
      return false;
  return true;
}

class Reader {
public:
  // utf8: the bytes come from a file, so their strings are checked for UTF-8 too (a scan's
  // own strings are taken as the module gave them). ascii: every byte is known to be ASCII,
  // so a string needs only its end checked (one with a NUL inside reads as its first part).
  Reader(const guint8 *data, gsize size, bool utf8 = true, bool ascii = false)
      : p_(data), end_(data + size), utf8_(utf8), ascii_(ascii) {}
  // Bytes a reader has checked already (a list or a feature inside them): no end to watch and
  // no string to check again.
  static Reader checked(const guint8 *bytes) {
    Reader r(bytes, 0, false, true);
    r.end_ = nullptr;
    return r;
  }
  bool ok() const { return ok_; }
  bool at_end() const { return p_ == end_; }
  // The same bytes from here on, known to be ASCII; and a move past what such a copy read.
  Reader ascii_copy() const {
    Reader copy = *this;
    copy.ascii_ = true;
    return copy;
  }
  void skip_to(const Reader &copy) { p_ = copy.p_; }
  bool from_file() const { return utf8_; }
  const guint8 *pos() const { return p_; }
  void fail() { ok_ = false; }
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
  // Strings hold no NUL but the one that ends them, and are valid UTF-8 (file names are
  // bytes): they are shown to people as C strings. Null when the reader has failed.
  // The common case (ASCII, ended) is checked here, the rest out of line.
  G_ALWAYS_INLINE const char *text(bool any_bytes = false) {
    guint32 n = u32();
    if (n == G_MAXUINT32) { // no string is that long: the reader fails (no null string reads)
      ok_ = false;
      return nullptr;
    }
    if (!take(gsize(n) + 1))
      return nullptr;
    const char *s = reinterpret_cast<const char *>(p_ - n - 1);
    if (G_LIKELY(s[n] == '\0' && (ascii_ || plain_ascii(s, n, end_))))
      return s;
    return unusual_text(s, n, any_bytes);
  }
  // A string list, checked and then left where it is.
  MwfTextList texts(bool any_bytes = false) {
    MwfTextList list;
    list.bytes = p_;
    list.count = count();
    for (guint32 i = 0; i < list.count && ok_; i++)
      text(any_bytes);
    return list;
  }
  // A count of items of at least one byte each: never more than the bytes left.
  guint32 count() {
    guint32 n = u32();
    if (end_ && n > gsize(end_ - p_))
      ok_ = false;
    return ok_ ? n : 0;
  }
  // A block given by its offset and size within the reader's bytes.
  const guint8 *block(guint64 offset, guint64 size) const {
    gsize all = gsize(end_ - p_);
    return offset <= all && size <= all - offset ? p_ + offset : nullptr;
  }

private:
  G_NO_INLINE const char *unusual_text(const char *s, guint32 n, bool any_bytes) {
    if (s[n] != '\0' || memchr(s, '\0', n) ||
        (utf8_ && !any_bytes && !g_utf8_validate(s, n, nullptr))) {
      ok_ = false;
      return nullptr;
    }
    return s;
  }
  bool take(gsize n) {
    if (!ok_ || (end_ && n > gsize(end_ - p_))) {
      ok_ = false;
      return false;
    }
    p_ += n;
    return true;
  }
  const guint8 *p_, *end_;
  bool utf8_, ascii_;
  bool ok_ = true;
};

// Lists inside checked bytes: the reader cannot fail on them.
Reader checked(const guint8 *bytes) {
  return Reader::checked(bytes);
}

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

// A feature's details after its name and rank; false if they are unsound.
bool read_details(Reader &r, MwfFeatureDetails *f) {
  f->metadata = r.pos();
  f->n_metadata = r.count();
  for (guint32 i = 0; i < f->n_metadata && r.ok(); i++) {
    r.text();
    r.text();
  }
  f->templates = r.pos();
  f->n_templates = r.count();
  for (guint32 i = 0; i < f->n_templates && r.ok(); i++) {
    const char *name = r.text();
    guint32 direction = r.u32(), presence = r.u32();
    r.flag();
    r.text();
    // A file's values must be ones a registration gives; a scan keeps what the module gave
    // (the cache reader then refuses it, and that module is read again each time).
    if (!name ||
        (r.from_file() && (!*name || direction > MWF_PAD_SINK || presence > MWF_PAD_REQUEST)))
      return false;
  }
  f->uri_type = r.u32();
  bool has_protocols = r.flag();
  f->protocols = r.texts();
  if (!has_protocols)
    f->protocols = MwfTextList();
  f->skip_documentation = r.flag();
  bool has_caps = r.flag();
  f->caps = r.text();
  if (!has_caps)
    f->caps = nullptr;
  bool has_extensions = r.flag();
  f->extensions = r.texts();
  if (!has_extensions)
    f->extensions = MwfTextList();
  return r.ok() && (!r.from_file() || f->uri_type <= MWF_URI_SRC);
}

bool read_features(Reader &r, std::vector<MwfFeatureView> *features) {
  guint32 n = r.count();
  features->resize(n);
  for (MwfFeatureView &f : *features) {
    guint32 kind = r.u32();
    if (kind < MWF_KIND_ELEMENT || kind > MWF_KIND_TRACER)
      return false;
    f.kind = MwfFeatureKind(kind);
    f.name = r.text();
    f.rank = r.u32();
    f.details = r.pos();
    MwfFeatureDetails details;
    if (!read_details(r, &details) || f.name.empty())
      return false;
  }
  return r.ok();
}

// One index entry; its blocks are offsets into data (the part after the index) until the
// whole index is read.
struct Blocks {
  guint64 names_offset, names_size, details_offset, details_size;
};

// Past an entry's descriptor strings (each a flag and a text), then past its statuses.
void skip_strs(Reader &r) {
  for (int i = 0; i < MWF_N_STRS; i++) {
    r.flag();
    r.text();
  }
}
void skip_info(Reader &r) {
  skip_strs(r);
  for (int i = 0; i < MWF_N_STATUS_KINDS; i++)
    r.texts();
}

bool no_top_bit(const guint8 *p, const guint8 *end) {
  guint64 all = 0, w;
  for (; p + 8 <= end; p += 8) {
    memcpy(&w, p, 8);
    all |= w;
  }
  for (; p < end; p++)
    all |= *p;
  return !(all & 0x8080808080808080ull);
}

bool read_entry(Reader &r, MwfPluginEntry *p, Blocks *b, bool scanned) {
  p->filename = r.text(true);
  p->size = r.u64();
  p->mtime = gint64(r.u64());
  p->name = r.text();
  p->blacklisted = r.flag();
  // The descriptor strings and statuses: nearly always ASCII with short lengths and flags, so
  // one pass over all their bytes for a top bit says so, and only their ends are checked.
  p->info = r.pos();
  Reader quick = r.ascii_copy();
  skip_info(quick);
  if (quick.ok() && no_top_bit(p->info, quick.pos()))
    r.skip_to(quick);
  else
    skip_info(r);
  p->info_size = guint32(r.pos() - p->info);
  b->names_offset = r.u64();
  b->names_size = r.u64();
  p->names_checksum = r.u64();
  b->details_offset = r.u64();
  b->details_size = r.u64();
  p->details_checksum = r.u64();
  // A file's entry names its file; a scan's own bytes may come from an odd call.
  return r.ok() && (scanned || !p->filename.empty()) && !p->name.empty();
}

// The directories: path, device, inode, both stamps, when first read, settled, then the names.
bool read_dirs(Reader &r, std::vector<MwfDirEntry> *dirs) {
  guint32 n = r.count();
  if (dirs)
    dirs->resize(n);
  for (guint32 i = 0; i < n && r.ok(); i++) {
    MwfDirEntry d;
    d.path = r.text(true);
    d.dev = r.u64();
    d.ino = r.u64();
    d.mtime = gint64(r.u64());
    d.ctime = gint64(r.u64());
    d.read_at = gint64(r.u64());
    d.settled = r.flag();
    d.names = r.texts(true);
    if (d.path.empty())
      return false;
    if (dirs)
      (*dirs)[i] = d;
  }
  return r.ok();
}

void write_dirs(Writer &w, const std::vector<MwfDirRecord> &dirs) {
  w.u32(guint32(dirs.size()));
  for (const MwfDirRecord &d : dirs) {
    w.str(d.path);
    w.u64(d.dev);
    w.u64(d.ino);
    w.u64(guint64(d.mtime));
    w.u64(guint64(d.ctime));
    w.u64(guint64(d.read_at));
    w.u8(d.settled ? 1 : 0);
    w.strs(d.names);
  }
}

void write_entry_head(Writer &w, const char *filename, guint64 size, gint64 mtime, const char *name,
                      bool blacklisted) {
  w.str(filename);
  w.u64(size);
  w.u64(guint64(mtime));
  w.str(name);
  w.u8(blacklisted);
}

// The blocks after an entry's lists: where its names and details are, with their checksums.
void write_entry_blocks(Writer &w, Writer &data, gsize names_at, gsize details_at) {
  const guint8 *base = reinterpret_cast<const guint8 *>(data.out.data());
  gsize names_size = details_at - names_at, details_size = data.out.size() - details_at;
  w.u64(names_at);
  w.u64(names_size);
  w.u64(checksum(base + names_at, names_size));
  w.u64(details_at);
  w.u64(details_size);
  w.u64(checksum(base + details_at, details_size));
}

// Both files' headers start with a magic, a format number and a reserved word.
Writer header_start(const char *magic, guint32 format) {
  Writer header;
  header.out.append(magic, 8);
  header.u32(format);
  header.u32(0);
  return header;
}
// The rest of a header is read from *rest, if the magic and the format are the ones given.
bool read_header_start(const guint8 *data, gsize size, const char *magic, gsize header_size,
                       guint32 format, Reader *rest) {
  if (!data || size < header_size || memcmp(data, magic, 8) != 0)
    return false;
  *rest = Reader(data + 8, header_size - 8);
  guint32 found = rest->u32();
  rest->u32();
  return found == format;
}

std::string with_header(const Writer &index, const Writer &data) {
  Writer header = header_start(kMagic, kFormat);
  header.u64(index.out.size() + data.out.size());
  header.u64(index.out.size());
  header.u64(checksum(reinterpret_cast<const guint8 *>(index.out.data()), index.out.size()));
  return header.out + index.out + data.out;
}

} // namespace

std::vector<const char *> mwf_text_list_get(const MwfTextList &list) {
  std::vector<const char *> v;
  Reader r = checked(list.bytes);
  if (!list.bytes)
    return v;
  v.reserve(list.count);
  r.u32();
  for (guint32 i = 0; i < list.count; i++)
    v.push_back(r.text());
  return v;
}

const char *mwf_entry_str(const MwfPluginEntry &entry, int which) {
  Reader r = checked(entry.info);
  for (int i = 0;; i++) {
    bool has = r.flag();
    const char *s = r.text();
    if (i == which)
      return has ? s : nullptr;
  }
}

MwfTextList mwf_entry_statuses(const MwfPluginEntry &entry, int kind) {
  Reader r = checked(entry.info);
  skip_strs(r);
  for (int i = 0;; i++) {
    MwfTextList list = r.texts();
    if (i == kind)
      return list;
  }
}

MwfFeatureDetails mwf_feature_view_details(const MwfFeatureView &view) {
  MwfFeatureDetails details;
  Reader r = checked(view.details);
  read_details(r, &details);
  return details;
}

MwfDirRecord mwf_dir_record_of(const MwfDirEntry &d) {
  MwfDirRecord r{d.path.c_str(), d.dev, d.ino, d.mtime, d.ctime, d.read_at, d.settled, {}};
  for (const char *name : mwf_text_list_get(d.names))
    r.names.emplace_back(name);
  return r;
}

std::vector<MwfTemplateView> mwf_feature_view_templates(const MwfFeatureView &view) {
  MwfFeatureDetails details = mwf_feature_view_details(view);
  std::vector<MwfTemplateView> v(details.n_templates);
  Reader r = checked(details.templates);
  r.u32();
  for (MwfTemplateView &t : v) {
    t.name = r.text();
    t.direction = r.u32();
    t.presence = r.u32();
    bool has_caps = r.flag();
    t.caps = r.text();
    if (!has_caps)
      t.caps = nullptr;
  }
  return v;
}

// The metadata come first in a feature's details.
const char *mwf_feature_view_metadata(const MwfFeatureView &view, const char *key) {
  Reader r = checked(view.details);
  guint32 n = r.u32();
  for (guint32 i = 0; i < n; i++) {
    const char *k = r.text(), *value = r.text();
    if (strcmp(k, key) == 0)
      return value;
  }
  return nullptr;
}

void mwf_feature_view_long_name_klass(const MwfFeatureView &view, const char **long_name,
                                      const char **klass) {
  *long_name = *klass = nullptr;
  Reader r = checked(view.details);
  guint32 n = r.u32();
  for (guint32 i = 0; i < n && !(*long_name && *klass); i++) {
    const char *k = r.text(), *value = r.text();
    if (!*long_name && strcmp(k, MWF_ELEMENT_METADATA_LONGNAME) == 0)
      *long_name = value;
    else if (!*klass && strcmp(k, MWF_ELEMENT_METADATA_KLASS) == 0)
      *klass = value;
  }
}

std::vector<const char *> mwf_feature_view_metadata_keys(const MwfFeatureView &view) {
  std::vector<const char *> keys;
  Reader r = checked(view.details);
  guint32 n = r.u32();
  for (guint32 i = 0; i < n; i++) {
    keys.push_back(r.text());
    r.text();
  }
  return keys;
}

bool mwf_cache_parse_payload(const guint8 *data, gsize size, std::vector<MwfPluginEntry> *entries,
                             gsize *index_size, bool scanned) {
  Reader r(data, size, !scanned);
  entries->clear();
  const char *version = r.text();
  if (!version || strcmp(version, MWF_LIBRARY_VERSION) != 0)
    return false;
  guint32 n = r.count();
  entries->resize(n);
  std::vector<Blocks> blocks(n);
  bool ok = true;
  for (guint32 i = 0; i < n && ok; i++)
    ok = read_entry(r, &(*entries)[i], &blocks[i], scanned);
  ok = ok && r.ok();
  // The blocks are offsets into what follows the index.
  for (guint32 i = 0; i < n && ok; i++) {
    MwfPluginEntry &p = (*entries)[i];
    p.names = r.block(blocks[i].names_offset, blocks[i].names_size);
    p.details = r.block(blocks[i].details_offset, blocks[i].details_size);
    p.names_size = gsize(blocks[i].names_size);
    p.details_size = gsize(blocks[i].details_size);
    p.scanned = scanned;
    ok = p.names && p.details;
  }
  if (!ok) {
    entries->clear();
    return false;
  }
  if (index_size)
    *index_size = gsize(r.pos() - data);
  return true;
}

bool mwf_cache_parse(const guint8 *data, gsize size, std::vector<MwfPluginEntry> *entries) {
  entries->clear();
  Reader header(nullptr, 0);
  if (!read_header_start(data, size, kMagic, kHeaderSize, kFormat, &header))
    return false;
  guint64 payload = header.u64(), index = header.u64(), sum = header.u64();
  if (payload != size - kHeaderSize || index > payload ||
      checksum(data + kHeaderSize, index) != sum)
    return false;
  gsize parsed = 0;
  if (!mwf_cache_parse_payload(data + kHeaderSize, payload, entries, &parsed, false) ||
      parsed != index) {
    entries->clear();
    return false;
  }
  return true;
}

bool mwf_cache_parse_names(const MwfPluginEntry &entry, std::vector<const char *> *names) {
  names->clear();
  bool ascii = false;
  if (!entry.names || checksum(entry.names, entry.names_size, &ascii) != entry.names_checksum)
    return false;
  Reader r(entry.names, entry.names_size, !entry.scanned, ascii);
  guint32 n = r.count();
  names->reserve(n);
  for (guint32 i = 0; i < n && r.ok(); i++) {
    const char *name = r.text();
    if (!name || !*name)
      r.fail();
    names->push_back(name);
  }
  if (!r.ok() || !r.at_end()) {
    names->clear();
    return false;
  }
  return true;
}

bool mwf_cache_parse_features(const MwfPluginEntry &entry, const std::vector<const char *> &names,
                              std::vector<MwfFeatureView> *features) {
  features->clear();
  bool ascii = false;
  if (!entry.details ||
      checksum(entry.details, entry.details_size, &ascii) != entry.details_checksum)
    return false;
  Reader r(entry.details, entry.details_size, !entry.scanned, ascii);
  bool ok = read_features(r, features) && r.at_end() && features->size() == names.size();
  for (size_t i = 0; ok && i < features->size(); i++)
    ok = (*features)[i].name == names[i];
  if (!ok)
    features->clear();
  return ok;
}

std::string mwf_cache_serialize(const std::vector<const MwfPluginEntry *> &entries) {
  Writer w, data;
  w.str(MWF_LIBRARY_VERSION);
  w.u32(guint32(entries.size()));
  for (const MwfPluginEntry *p : entries) {
    write_entry_head(w, p->filename.c_str(), p->size, p->mtime, p->name.c_str(), p->blacklisted);
    // The strings, statuses and blocks go back as they came.
    w.bytes(p->info, p->info_size);
    gsize names_at = data.out.size();
    data.bytes(p->names, p->names_size);
    gsize details_at = data.out.size();
    data.bytes(p->details, p->details_size);
    write_entry_blocks(w, data, names_at, details_at);
  }
  return with_header(w, data);
}

std::string mwf_cache_serialize_record(const MwfPluginRecord &record) {
  Writer w, data;
  w.str(MWF_LIBRARY_VERSION);
  w.u32(1);
  write_entry_head(w, record.filename.c_str(), record.size, record.mtime, record.name.c_str(),
                   record.blacklisted);
  for (int i = 0; i < MWF_N_STRS; i++) {
    w.u8(record.has[i]);
    w.str(record.strs[i]);
  }
  w.strs(record.infos);
  w.strs(record.warnings);
  w.strs(record.errors);
  gsize names_at = data.out.size();
  data.strs(record.feature_names);
  gsize details_at = data.out.size();
  write_features(data, record.features);
  write_entry_blocks(w, data, names_at, details_at);
  return w.out + data.out;
}

// The directory listings file: magic, format, payload size, payload checksum, then the
// library version and the directories. Refused as a whole unless complete and intact.
namespace {
const char kListingsMagic[8] = {'M', 'W', 'F', 'D', 'I', 'R', 'S', '\n'};
const guint32 kListingsFormat = 2;
const gsize kListingsHeaderSize = 32; // magic, format, reserved, payload size, checksum
} // namespace

bool mwf_listings_parse(const guint8 *data, gsize size, std::vector<MwfDirEntry> *dirs) {
  dirs->clear();
  Reader header(nullptr, 0);
  if (!read_header_start(data, size, kListingsMagic, kListingsHeaderSize, kListingsFormat, &header))
    return false;
  guint64 payload = header.u64(), sum = header.u64();
  return payload == size - kListingsHeaderSize &&
         checksum(data + kListingsHeaderSize, payload) == sum &&
         mwf_listings_parse_payload(data + kListingsHeaderSize, payload, dirs);
}

bool mwf_listings_parse_payload(const guint8 *data, gsize size, std::vector<MwfDirEntry> *dirs) {
  Reader r(data, size);
  const char *version = r.text();
  if (!version || strcmp(version, MWF_LIBRARY_VERSION) != 0 || !read_dirs(r, dirs) || !r.at_end()) {
    dirs->clear();
    return false;
  }
  return true;
}

std::string mwf_listings_serialize(const std::vector<MwfDirRecord> &dirs) {
  Writer w;
  w.str(MWF_LIBRARY_VERSION);
  write_dirs(w, dirs);
  Writer header = header_start(kListingsMagic, kListingsFormat);
  header.u64(w.out.size());
  header.u64(checksum(reinterpret_cast<const guint8 *>(w.out.data()), w.out.size()));
  return header.out + w.out;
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
