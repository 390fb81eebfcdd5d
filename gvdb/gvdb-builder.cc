// SPDX-License-Identifier: LGPL-2.1-or-later
// gvdb builder: tables under construction are GHashTables of GvdbItem records; writing lays the
// tree out as a sequence of chunks at increasing offsets and streams them, in order, into the
// file (or, for the asynchronous write, into one buffer).
#include "gvdb/gvdb-builder.h"

#include "gvdb/gvdb-format.h"

#include "common/atomic_file_glib.h"
#include "common/holders.h"

#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _GvdbItem {
  guint32 hash_value;
  guint32 assigned_index; // little-endian, rewritten by every serialisation
  GvdbItem *parent;
  GvdbItem *sibling;
  GvdbItem *next; // bucket chain, only while serialising

  // At most one of these is set.
  GVariant *value;
  GHashTable *table;
  GvdbItem *child;

  // The end of the child list, so children that come in key order are appended at once, and
  // whether some came out of order: those are appended too and the list is sorted when written.
  GvdbItem *last_child;
  gboolean children_unsorted;

  // The key, in the record's own allocation: a table of millions of keys takes no pointer to it.
  gchar key[];
};

namespace {

inline guint32 guint32_from_le(guint32 v) {
  return GUINT32_FROM_LE(v);
}
inline guint32 guint32_to_le(guint32 v) {
  return GUINT32_TO_LE(v);
}

void gvdb_item_free(gpointer data) {
  GvdbItem *item = static_cast<GvdbItem *>(data);
  if (item->value)
    g_variant_unref(item->value);
  if (item->table)
    g_hash_table_unref(item->table);
  g_free(item);
}

// Before a replaced item is freed, take it out of the parent/child links so that nothing keeps
// pointing at the freed record.
void gvdb_item_unlink(GvdbItem *item) {
  if (item->parent != NULL) {
    GvdbItem **link = &item->parent->child;
    while (*link != NULL && *link != item)
      link = &(*link)->sibling;
    if (*link == item) {
      *link = item->sibling;
      if (item->parent->last_child == item) {
        GvdbItem *last = item->parent->child;
        while (last != NULL && last->sibling != NULL)
          last = last->sibling;
        item->parent->last_child = last;
      }
    }
  }
  for (GvdbItem *child = item->child; child != NULL;) {
    GvdbItem *next = child->sibling;
    child->parent = NULL;
    child->sibling = NULL;
    child = next;
  }
  item->parent = NULL;
  item->sibling = NULL;
  item->child = NULL;
  item->last_child = NULL;
}

// Puts children that came out of key order into it: by strcmp, a child after every earlier one
// that compares equal, as if each had been inserted in place when it came.
void gvdb_item_sort_children(GvdbItem *item) {
  if (!item->children_unsorted)
    return;
  std::vector<GvdbItem *> children;
  for (GvdbItem *child = item->child; child != NULL; child = child->sibling)
    children.push_back(child);
  std::stable_sort(children.begin(), children.end(), [](const GvdbItem *a, const GvdbItem *b) {
    return std::strcmp(a->key, b->key) < 0;
  });
  for (gsize i = 0; i + 1 < children.size(); i++)
    children[i]->sibling = children[i + 1];
  children.back()->sibling = NULL;
  item->child = children.front();
  item->last_child = children.back();
  item->children_unsorted = FALSE;
}

struct HashTable {
  GvdbItem **buckets;
  gsize n_buckets;
};

HashTable *hash_table_new(gsize n_buckets) {
  HashTable *table = g_new(HashTable, 1);
  table->buckets = g_new0(GvdbItem *, n_buckets);
  table->n_buckets = n_buckets;
  return table;
}

void hash_table_free(HashTable *table) {
  g_free(table->buckets);
  g_free(table);
}

void hash_table_insert(gpointer key, gpointer value, gpointer data) {
  (void)key;
  HashTable *table = static_cast<HashTable *>(data);
  GvdbItem *item = static_cast<GvdbItem *>(value);
  guint32 bucket = item->hash_value % table->n_buckets;
  item->next = table->buckets[bucket];
  table->buckets[bucket] = item;
}

guint32 item_to_index(GvdbItem *item) {
  if (item != NULL)
    return item->assigned_index;
  return guint32_to_le(GVDB_NO_PARENT);
}

// One region of the file. Chunks are kept by value in one array, in increasing offset order:
// a file holds two or more per key, so per-chunk allocations would dominate the build.
struct FileChunk {
  enum Kind : guint32 { OWNED, BORROWED, VARIANT };
  guint64 offset;
  guint32 size;
  Kind kind;
  // OWNED: a buffer of `size` bytes; BORROWED: an item's key bytes, which outlive the
  // serialisation; VARIANT: an item's value in normal form, stored straight into the file at
  // assembly inside its "v" wrapper.
  gpointer data;
};

struct FileBuilder {
  std::vector<FileChunk> chunks;
  guint64 offset;
  gboolean byteswap;
  GError *error; // the first limit of the format that the tree exceeds
};

FileBuilder *file_builder_new(gboolean byteswap, gsize n_keys) {
  FileBuilder *builder = new FileBuilder();
  builder->chunks.reserve(2 * n_keys + 1);
  builder->offset = sizeof(gvdb_header);
  builder->byteswap = byteswap;
  builder->error = NULL;
  return builder;
}

void file_chunk_clear(FileChunk *chunk) {
  if (chunk->kind == FileChunk::OWNED)
    g_free(chunk->data);
  else if (chunk->kind == FileChunk::VARIANT)
    g_variant_unref(static_cast<GVariant *>(chunk->data));
  chunk->data = NULL;
}

void file_builder_free(FileBuilder *fb) {
  for (FileChunk &chunk : fb->chunks)
    file_chunk_clear(&chunk);
  g_clear_error(&fb->error);
  delete fb;
}

void set_too_large(GError **error) {
  g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED,
              "gvdb file too large: its data would pass the format's 4 GiB offset limit");
}

void file_builder_set_too_large(FileBuilder *fb) {
  set_too_large(&fb->error);
}

// Places `size` bytes at the next multiple of `alignment`, records the region in `pointer` and
// appends its chunk. FALSE for size 0, or when the file would outgrow 32-bit offsets (then
// fb->error is set and `data` is left to the caller).
gboolean file_builder_place(FileBuilder *fb, gsize alignment, gsize size, gvdb_pointer *pointer,
                            FileChunk::Kind kind, gpointer data) {
  if (size == 0 || fb->error != NULL)
    return FALSE;

  guint64 start = fb->offset + (-fb->offset & (alignment - 1));
  if (size > G_MAXUINT32 || start + size > G_MAXUINT32) {
    file_builder_set_too_large(fb);
    return FALSE;
  }

  fb->chunks.push_back(FileChunk{start, guint32(size), kind, data});
  pointer->start = guint32_to_le(start);
  pointer->end = guint32_to_le(start + size);
  fb->offset = start + size;
  return TRUE;
}

gpointer file_builder_allocate(FileBuilder *fb, gsize alignment, gsize size,
                               gvdb_pointer *pointer) {
  if (size == 0 || fb->error != NULL)
    return NULL;
  gpointer data = g_malloc(size);
  if (!file_builder_place(fb, alignment, size, pointer, FileChunk::OWNED, data)) {
    g_free(data);
    return NULL;
  }
  return data;
}

// The item's value wrapped in a variant (type "v"), in normal form. The wrapper's serialisation
// is the inner value's normal form, a zero byte and the inner type string, so the chunk keeps
// only the inner value and the wrapper is written out at assembly, without a wrapper object.
void file_builder_add_value(FileBuilder *fb, GVariant *value, gvdb_pointer *pointer) {
  GVariant *inner = fb->byteswap ? g_variant_byteswap(value) : g_variant_ref(value);
  GVariant *normal = g_variant_get_normal_form(inner);
  g_variant_unref(inner);

  gsize size = g_variant_get_size(normal) + 1 + std::strlen(g_variant_get_type_string(normal));
  if (!file_builder_place(fb, 8, size, pointer, FileChunk::VARIANT, normal))
    g_variant_unref(normal);
}

void set_fragment_too_long(GError **error, const gchar *string, gsize length) {
  g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
              "gvdb key fragment too long (%" G_GSIZE_FORMAT
              " bytes, the format allows at most 65535): \"%.40s...\"",
              length, string);
}

// A key fragment: raw bytes at the current offset, no alignment, no terminating zero.
void file_builder_add_string(FileBuilder *fb, const gchar *string, guint32 *start, guint16 *size) {
  gsize length = std::strlen(string);
  if (fb->error != NULL)
    return;
  if (length > G_MAXUINT16) {
    set_fragment_too_long(&fb->error, string, length);
    return;
  }
  if (fb->offset + length > G_MAXUINT32) {
    file_builder_set_too_large(fb);
    return;
  }

  *start = guint32_to_le(fb->offset);
  *size = GUINT16_TO_LE(length);
  if (length > 0)
    fb->chunks.push_back(
        FileChunk{fb->offset, guint32(length), FileChunk::BORROWED, const_cast<gchar *>(string)});
  fb->offset += length;
}

// Allocates the hash region and hands back its bloom words, buckets and items to fill.
void file_builder_allocate_for_hash(FileBuilder *fb, gsize n_buckets, gsize n_items,
                                    guint bloom_shift, gsize n_bloom_words, guchar **bloom_filter,
                                    guchar **hash_buckets, guchar **hash_items,
                                    gvdb_pointer *pointer) {
  gsize size = sizeof(gvdb_hash_header) + 4 * n_bloom_words + 4 * n_buckets +
               sizeof(gvdb_hash_item) * n_items;
  guchar *data = static_cast<guchar *>(file_builder_allocate(fb, 4, size, pointer));
  if (data == NULL && fb->error != NULL)
    return;
  gvdb_assert(data);

  gvdb_store_u32(data, (guint32{bloom_shift} << 27) | n_bloom_words);
  gvdb_store_u32(data + 4, n_buckets);
  data += sizeof(gvdb_hash_header);
  size -= sizeof(gvdb_hash_header);

  *bloom_filter = data;
  std::memset(data, 0, 4 * n_bloom_words);
  data += 4 * n_bloom_words;
  size -= 4 * n_bloom_words;

  *hash_buckets = data;
  std::memset(data, 0, 4 * n_buckets);
  data += 4 * n_buckets;
  size -= 4 * n_buckets;

  *hash_items = data;
  std::memset(data, 0, sizeof(gvdb_hash_item) * n_items);
  size -= sizeof(gvdb_hash_item) * n_items;

  gvdb_assert(size == 0);
}

void file_builder_add_hash(FileBuilder *fb, GHashTable *table, gvdb_pointer *pointer) {
  HashTable *mytable = hash_table_new(g_hash_table_size(table));
  if (mytable->n_buckets > 0)
    g_hash_table_foreach(table, hash_table_insert, mytable);

  guint32 index = 0;
  for (gsize bucket = 0; bucket < mytable->n_buckets; bucket++)
    for (GvdbItem *item = mytable->buckets[bucket]; item; item = item->next)
      item->assigned_index = guint32_to_le(index++);

  guchar *bloom_filter = NULL;
  guchar *hash_buckets = NULL;
  guchar *hash_items = NULL;
  file_builder_allocate_for_hash(fb, mytable->n_buckets, index, 5, 0, &bloom_filter, &hash_buckets,
                                 &hash_items, pointer);
  if (fb->error != NULL) {
    hash_table_free(mytable);
    return;
  }

  index = 0;
  for (gsize bucket = 0; bucket < mytable->n_buckets; bucket++) {
    gvdb_store_u32(hash_buckets + 4 * bucket, index);

    for (GvdbItem *item = mytable->buckets[bucket]; item; item = item->next) {
      // The condition is quoted in the warning exactly as written here.
      // clang-format off
      gvdb_assert(index == guint32_from_le (item->assigned_index));
      // clang-format on

      gvdb_hash_item entry;
      std::memset(&entry, 0, sizeof entry);
      entry.hash_value = guint32_to_le(item->hash_value);
      entry.parent = item_to_index(item->parent);
      entry.unused = 0;

      const gchar *basename =
          item->parent != NULL ? item->key + std::strlen(item->parent->key) : item->key;
      file_builder_add_string(fb, basename, &entry.key_start, &entry.key_size);

      if (item->value != NULL) {
        gvdb_assert(item->child == NULL && item->table == NULL);
        file_builder_add_value(fb, item->value, &entry.value);
        entry.type = 'v';
      }

      if (item->child != NULL) {
        guint32 children = 0, i = 0;
        gvdb_assert(item->table == NULL);
        gvdb_item_sort_children(item);

        for (GvdbItem *child = item->child; child; child = child->sibling)
          children++;

        guchar *offsets =
            static_cast<guchar *>(file_builder_allocate(fb, 4, 4 * gsize{children}, &entry.value));
        entry.type = 'L';

        if (offsets != NULL)
          for (GvdbItem *child = item->child; child; child = child->sibling)
            std::memcpy(offsets + 4 * gsize{i++}, &child->assigned_index, 4);
        else
          i = children; // the allocation failed on a format limit; fb->error says so

        gvdb_assert(children == i);
      }

      if (item->table != NULL) {
        entry.type = 'H';
        file_builder_add_hash(fb, item->table, &entry.value);
      }

      std::memcpy(hash_items + sizeof(gvdb_hash_item) * index, &entry, sizeof entry);
      index++;
    }
  }

  hash_table_free(mytable);
}

// Output of file_builder_serialise into one growing buffer (the asynchronous write hands GIO
// the whole file). `len` is the number of bytes emitted so far.
struct BufferOutput {
  GString *str;
  gsize len;

  void append(const void *data, gsize size) {
    g_string_append_len(str, static_cast<const gchar *>(data), size);
    len += size;
  }
  void append_value(GVariant *inner, gsize inner_size, const gchar *type, gsize type_size) {
    gsize start = str->len;
    g_string_set_size(str, start + inner_size + 1 + type_size);
    gchar *dest = str->str + start;
    g_variant_store(inner, dest);
    dest[inner_size] = '\0';
    std::memcpy(dest + inner_size + 1, type, type_size);
    len += inner_size + 1 + type_size;
  }
  // Chunks are released as soon as they are copied, so the chunks and the buffer do not both
  // hold the whole file.
  static constexpr bool copies_chunks = true;
  bool failed() const { return false; }
};

// Output of file_builder_serialise straight to the output file: small pieces are gathered in
// a staging buffer, large ones (values above all) are written from where they lie, with no copy
// of the file's data in memory. The chunks must stay alive until flush().
class FdOutput {
public:
  FdOutput(AtomicFile *file, AtomicError *failure)
      : file_(file), failure_(failure), staging_(new gchar[kStagingSize]) {}
  FdOutput(const FdOutput &) = delete;
  FdOutput &operator=(const FdOutput &) = delete;

  gsize len = 0;

  void append(const void *data, gsize size) {
    if (size == 0)
      return;
    if (size >= kDirectSize)
      add_iovec(data, size);
    else
      std::memcpy(stage(size), data, size);
    len += size;
  }
  void append_value(GVariant *inner, gsize inner_size, const gchar *type, gsize type_size) {
    if (inner_size + 1 + type_size < kDirectSize) {
      gchar *dest = stage(inner_size + 1 + type_size);
      // Copied from the value's own serialisation: a value not serialised yet would be laid out
      // into the staging buffer, whose places have no fixed alignment (GLib aborts on that).
      if (inner_size > 0) // an empty value has no data at all
        std::memcpy(dest, g_variant_get_data(inner), inner_size);
      dest[inner_size] = '\0';
      std::memcpy(dest + inner_size + 1, type, type_size);
      len += inner_size + 1 + type_size;
      return;
    }
    // A large value goes out from the variant's own bytes (values made from bytes, as bundle
    // entries are, are serialised already), and so does a long type string.
    append(g_variant_get_data(inner), inner_size);
    append("", 1);
    append(type, type_size);
  }
  static constexpr bool copies_chunks = false;
  bool failed() const { return failed_; }

  // Writes out everything gathered so far.
  void flush() {
    if (!failed_ && !iov_.empty() && !file_->writev(iov_.data(), iov_.size(), failure_))
      failed_ = true;
    iov_.clear();
    staged_ = 0;
  }

private:
  static constexpr gsize kStagingSize = 64 * 1024;
  static constexpr gsize kDirectSize = 4096;
  static constexpr gsize kMaxIovecs = 1024; // the kernel's limit per call

  // Room for `size` (< kDirectSize) bytes at the end of the staging buffer.
  gchar *stage(gsize size) {
    if (staged_ + size > kStagingSize || iov_.size() == kMaxIovecs)
      flush();
    gchar *dest = staging_.get() + staged_;
    if (!iov_.empty() && static_cast<gchar *>(iov_.back().iov_base) + iov_.back().iov_len == dest)
      iov_.back().iov_len += size;
    else
      add_iovec(dest, size);
    staged_ += size;
    return dest;
  }
  void add_iovec(const void *data, gsize size) {
    if (iov_.size() == kMaxIovecs)
      flush();
    iov_.push_back(iovec{const_cast<void *>(data), size});
  }

  AtomicFile *file_;
  AtomicError *failure_;
  bool failed_ = false;
  std::unique_ptr<gchar[]> staging_;
  gsize staged_ = 0;
  std::vector<iovec> iov_;
};

// The file's header, pointing at the root table.
gvdb_header file_header(gboolean byteswap, gvdb_pointer root) {
  gvdb_header header;
  std::memset(&header, 0, sizeof header);
  if (byteswap) {
    header.signature[0] = GVDB_SWAPPED_SIGNATURE0;
    header.signature[1] = GVDB_SWAPPED_SIGNATURE1;
  } else {
    header.signature[0] = GVDB_SIGNATURE0;
    header.signature[1] = GVDB_SIGNATURE1;
  }
  header.version = guint32_to_le(0);
  header.options = guint32_to_le(0);
  header.root = root;
  return header;
}

// Emits the header and the chunks, in offset order, with the alignment gaps zeroed.
template <typename Output>
void file_builder_serialise(FileBuilder *fb, gvdb_pointer root, Output *result) {
  static const gchar zero[8] = {};

  const gvdb_header header = file_header(fb->byteswap, root);
  result->append(&header, sizeof header);

  for (FileChunk &chunk_ref : fb->chunks) {
    FileChunk *chunk = &chunk_ref;

    if (result->len != chunk->offset) {
      gvdb_assert(chunk->offset > result->len);
      gvdb_assert(chunk->offset - result->len < 8);
      result->append(zero, chunk->offset - result->len);
      gvdb_assert(result->len == chunk->offset);
    }

    if (chunk->kind == FileChunk::VARIANT) {
      GVariant *inner = static_cast<GVariant *>(chunk->data);
      const gchar *type = g_variant_get_type_string(inner);
      // The chunk was sized as the inner value, a zero byte and the type string.
      gsize type_size = std::strlen(type);
      result->append_value(inner, chunk->size - 1 - type_size, type, type_size);
    } else {
      result->append(chunk->data, chunk->size);
    }
    if (Output::copies_chunks)
      file_chunk_clear(chunk);
    if (result->failed())
      break;
  }
  if (Output::copies_chunks)
    fb->chunks.clear();
}

// The keys of the table and of every table nested in it, to size the chunk array once.
gsize count_keys(GHashTable *table) {
  gsize n_keys = g_hash_table_size(table);
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init(&iter, table);
  while (g_hash_table_iter_next(&iter, NULL, &value)) {
    GvdbItem *item = static_cast<GvdbItem *>(value);
    if (item->table != NULL)
      n_keys += count_keys(item->table);
  }
  return n_keys;
}

// Lays out the file for `table`: a builder holding its chunks and the root pointer, or NULL
// with `error` set when the tree exceeds the format.
FileBuilder *file_builder_lay_out(GHashTable *table, gboolean byteswap, gvdb_pointer *root,
                                  GError **error) {
  FileBuilder *fb = file_builder_new(byteswap, count_keys(table));
  *root = gvdb_pointer{0, 0};
  file_builder_add_hash(fb, table, root);

  if (fb->error != NULL) {
    g_propagate_error(error, fb->error);
    fb->error = NULL;
    file_builder_free(fb);
    return NULL;
  }
  return fb;
}

// The whole file for `table` in memory, or NULL with `error` set.
GBytes *gvdb_table_serialise(GHashTable *table, gboolean byteswap, GError **error) {
  gvdb_pointer root;
  FileBuilder *fb = file_builder_lay_out(table, byteswap, &root, error);
  if (fb == NULL)
    return NULL;

  BufferOutput result{g_string_sized_new(fb->offset), 0};
  file_builder_serialise(fb, root, &result);
  file_builder_free(fb);
  return g_string_free_to_bytes(result.str);
}

// Writes `size` bytes, given by `write_data`, to `filename` through the kit's atomic writer,
// with the messages of GLib's own whole-file write for a step that fails.
gboolean write_file(const gchar *filename, gsize size,
                    const std::function<bool(AtomicFile *, AtomicError *)> &write_data,
                    GError **error) {
  AtomicFile file;
  AtomicError failure;
  if (file.open(filename, &failure)) {
    // As GLib does, reserve the space up front (failure is not an error: the writes report it).
    if (!file.in_place())
      (void)fallocate(file.fd(), 0, 0, off_t(size));
    if (write_data(&file, &failure) && file.commit(&failure))
      return TRUE;
  }

  kit_set_atomic_file_error(error, filename, failure);
  return FALSE;
}

// The laid-out file: the data goes from the chunks straight to the file.
gboolean file_builder_write(FileBuilder *fb, gvdb_pointer root, const gchar *filename,
                            GError **error) {
  return write_file(
      filename, fb->offset,
      [&](AtomicFile *file, AtomicError *failure) {
        FdOutput output(file, failure);
        file_builder_serialise(fb, root, &output);
        output.flush();
        return !output.failed();
      },
      error);
}

struct WriteContentsData {
  GBytes *contents;
  GFile *file;
};

void write_contents_data_free(gpointer data) {
  WriteContentsData *d = static_cast<WriteContentsData *>(data);
  g_bytes_unref(d->contents);
  g_object_unref(d->file);
  g_free(d);
}

// Where a file being laid out goes: opened once the layout passes kFlushSize, after which what
// is complete is written out as the layout goes on (a file written in place, a FIFO say, is
// written whole at the end). A failure to open or write is reported only if the layout itself
// does not fail, as when the file is written after the layout.
struct EntrySink {
  static constexpr gsize kFlushSize = 512 * 1024;
  const gchar *filename;
  AtomicFile file;
  AtomicError failure;
  bool opened = false;
  bool failed = false;
  bool whole = false; // in place: no seeking, everything at the end
};

// The file of a tree of GvdbEntry tables, laid out in the order the item-based builder lays out
// the same tables: into one buffer, or through a sink.
class EntryWriter {
public:
  EntryWriter(const GvdbNestedEntries &nested, gboolean byteswap, EntrySink *sink = nullptr)
      : nested_(nested), byteswap_(byteswap), sink_(sink), out_(g_string_sized_new(64 * 1024)) {
    g_string_set_size(out_, sizeof(gvdb_header));
  }
  ~EntryWriter() {
    if (out_ != nullptr)
      g_string_free(out_, TRUE);
    g_clear_error(&error_);
  }
  EntryWriter(const EntryWriter &) = delete;
  EntryWriter &operator=(const EntryWriter &) = delete;

  // The whole file (the writer's until `take`), or nullptr with `error` set when the tree
  // exceeds the format.
  const GString *lay_out(std::vector<GvdbEntry> *root, GError **error) {
    gvdb_pointer pointer{0, 0};
    write_table(root, &pointer, 0);
    if (error_ != nullptr) {
      g_propagate_error(error, error_);
      error_ = nullptr;
      return nullptr;
    }
    const gvdb_header header = file_header(byteswap_, pointer);
    std::memcpy(at(0), &header, sizeof header);
    return out_;
  }

  // Writes what the sink has not had yet and makes the file the target's; FALSE with `error`.
  gboolean finish(GError **error) {
    EntrySink &sink = *sink_;
    if (!sink.opened) {
      sink.opened = true;
      if (!sink.file.open(sink.filename, &sink.failure))
        sink.failed = true;
      else if (!sink.file.in_place()) // as GLib does: reserve the space up front
        (void)fallocate(sink.file.fd(), 0, 0, off_t(out_->len));
    }
    // A flushed file has its start, which was complete last, still to come.
    if (!sink.failed && sink.file.write(out_->str, out_->len, &sink.failure) &&
        (head_.empty() ||
         (seek(0) && sink.file.write(head_.data(), head_.size(), &sink.failure))) &&
        sink.file.commit(&sink.failure))
      return TRUE;
    kit_set_atomic_file_error(error, sink.filename, sink.failure);
    return FALSE;
  }

  GBytes *take() {
    GBytes *bytes = g_string_free_to_bytes(out_);
    out_ = nullptr;
    return bytes;
  }

private:
  // What laying out one table needs beside its entries; one per level of nesting, reused.
  struct Scratch {
    std::vector<GvdbEntry> entries;
    std::vector<guint32> hashes;
    std::vector<guint32> met;          // entry indices in the order the hash table gives them
    std::vector<guint32> bucket_start; // per bucket, its first item's index; then the total
    std::vector<guint32> items;        // entry indices in item order
    std::vector<guint32> index;        // per entry, its item index
    std::vector<guint32> child_start;  // per entry, where its children start in `children`
    std::vector<guint32> children;     // entry indices, grouped by parent, each group in key order
    std::vector<guint32> cursor;       // the next free place of each group while grouping
  };

  Scratch &scratch(gsize depth) {
    while (levels_.size() <= depth)
      levels_.push_back(std::make_unique<Scratch>());
    return *levels_[depth];
  }

  // The file's length so far.
  guint64 end() const { return base_ + out_->len; }

  // The byte at file offset `offset`, which must not have been written out.
  gchar *at(guint64 offset) {
    return offset < head_.size() ? head_.data() + offset : out_->str + (offset - base_);
  }

  bool seek(off_t offset) {
    if (lseek(sink_->file.fd(), offset, SEEK_SET) == offset)
      return true;
    sink_->failure = AtomicError{errno, AtomicStep::write, sink_->file.temp_name()};
    return false;
  }

  // Between two entries of the root table, whose region [0, head_end) (with the header) is
  // complete only at the end: writes out everything after it once there is enough.
  void flush(gsize head_end) {
    if (sink_ == nullptr || sink_->whole)
      return;
    // The first time, the start stays behind.
    const gsize from = sink_->opened ? 0 : head_end;
    if (out_->len < from + EntrySink::kFlushSize)
      return;
    if (!sink_->opened) {
      sink_->opened = true;
      if (!sink_->file.open(sink_->filename, &sink_->failure)) {
        sink_->failed = true;
      } else if (sink_->file.in_place()) {
        sink_->whole = true;
        return;
      }
      head_.assign(out_->str, head_end);
      sink_->failed = sink_->failed || !seek(off_t(head_end));
    }
    // Up to a multiple of 8: the bytes kept stay at their file offset's alignment, which values
    // serialised into the buffer need. After a failure the layout goes on, without writing, for
    // the errors it may find.
    const gsize kept = end() % 8, upto = out_->len - kept;
    if (!sink_->failed && !sink_->file.write(out_->str + from, upto - from, &sink_->failure))
      sink_->failed = true;
    base_ += upto;
    std::memmove(out_->str, out_->str + upto, kept);
    g_string_set_size(out_, kept);
  }

  // Room for `size` bytes at the next multiple of `alignment`, zeroed: its offset, or -1 when the
  // file would pass 32-bit offsets.
  gssize place(gsize alignment, gsize size, gvdb_pointer *pointer) {
    const guint64 offset = end();
    const guint64 start = offset + (-offset & (alignment - 1));
    if (size > G_MAXUINT32 || start + size > G_MAXUINT32) {
      set_too_large(&error_);
      return -1;
    }
    g_string_set_size(out_, start + size - base_);
    std::memset(at(offset), 0, start + size - offset);
    pointer->start = guint32_to_le(start);
    pointer->end = guint32_to_le(start + size);
    return gssize(start);
  }

  void add_string(const gchar *string, gvdb_hash_item *item) {
    const gsize length = std::strlen(string);
    if (length > G_MAXUINT16) {
      set_fragment_too_long(&error_, string, length);
      return;
    }
    if (end() + length > G_MAXUINT32) {
      set_too_large(&error_);
      return;
    }
    item->key_start = guint32_to_le(end());
    item->key_size = GUINT16_TO_LE(length);
    g_string_append_len(out_, string, gssize(length));
  }

  // The value inside its "v" wrapper: the inner value's normal form, a zero byte, its type.
  void add_value(GVariant *value, gvdb_pointer *pointer) {
    GVariant *inner = byteswap_ ? g_variant_byteswap(value) : g_variant_ref(value);
    GVariant *normal = g_variant_get_normal_form(inner);
    g_variant_unref(inner);
    const gchar *type = g_variant_get_type_string(normal);
    const gsize type_size = std::strlen(type), size = g_variant_get_size(normal);
    const gssize start = place(8, size + 1 + type_size, pointer);
    if (start >= 0) {
      gchar *dest = at(start);
      g_variant_store(normal, dest);
      std::memcpy(dest + size + 1, type, type_size); // the zero byte is there already
    }
    g_variant_unref(normal);
  }

  // Groups the children of each list entry, in key order.
  void sort_children(const std::vector<GvdbEntry> &entries, Scratch &s) {
    const gsize n = entries.size();
    s.child_start.assign(n + 1, 0);
    for (const GvdbEntry &e : entries)
      if (e.parent != GVDB_ENTRY_NO_PARENT)
        s.child_start[e.parent + 1]++;
    for (gsize i = 0; i < n; i++)
      s.child_start[i + 1] += s.child_start[i];
    s.children.resize(s.child_start[n]);
    s.cursor.assign(s.child_start.begin(), s.child_start.end() - 1);
    for (gsize i = 0; i < n; i++)
      if (entries[i].parent != GVDB_ENTRY_NO_PARENT)
        s.children[s.cursor[entries[i].parent]++] = guint32(i);
    const auto key_less = [&](guint32 a, guint32 b) {
      return std::strcmp(entries[a].key, entries[b].key) < 0;
    };
    for (gsize i = 0; i < n; i++) {
      auto first = s.children.begin() + s.child_start[i],
           last = s.children.begin() + s.child_start[i + 1];
      // Children given in reverse key order (as keys are best inserted) only need turning round.
      if (std::is_sorted(first, last, [&](guint32 a, guint32 b) { return key_less(b, a); }))
        std::reverse(first, last);
      else
        std::stable_sort(first, last, key_less);
    }
  }

  void write_table(std::vector<GvdbEntry> *table, gvdb_pointer *pointer, gsize depth) {
    std::vector<GvdbEntry> &entries = *table;
    Scratch &s = scratch(depth);
    const gsize n = entries.size();
    for (GvdbEntry &e : entries)
      if (e.value != nullptr)
        g_variant_take_ref(e.value);

    // Items go in the order of the buckets, each bucket's last met first, in the order a GLib
    // hash table of the same keys inserted in the same order lists them.
    s.hashes.resize(n);
    GHashTable *met = g_hash_table_new(g_str_hash, g_str_equal);
    for (gsize i = 0; i < n; i++) {
      s.hashes[i] = djb_hash(entries[i].key);
      g_hash_table_insert(met, const_cast<gchar *>(entries[i].key), GUINT_TO_POINTER(i + 1));
    }
    s.met.clear();
    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init(&iter, met);
    while (g_hash_table_iter_next(&iter, nullptr, &value))
      s.met.push_back(GPOINTER_TO_UINT(value) - 1);
    g_hash_table_unref(met);
    gvdb_assert(s.met.size() == n);

    sort_children(entries, s);

    s.bucket_start.assign(n + 1, 0);
    for (gsize i = 0; i < n; i++)
      s.bucket_start[s.hashes[i] % n + 1]++;
    for (gsize b = 0; b < n; b++)
      s.bucket_start[b + 1] += s.bucket_start[b];
    s.items.resize(n);
    s.index.resize(n);
    s.cursor.assign(s.bucket_start.begin(), s.bucket_start.end() - 1);
    for (auto i = s.met.rbegin(); i != s.met.rend(); ++i) {
      const guint32 slot = s.cursor[s.hashes[*i] % n]++;
      s.items[slot] = *i;
      s.index[*i] = slot;
    }

    const gsize buckets_offset = sizeof(gvdb_hash_header);
    const gsize items_offset = buckets_offset + 4 * n;
    const gsize region_size = items_offset + sizeof(gvdb_hash_item) * n;
    const gssize region = place(4, region_size, pointer);
    if (region >= 0) {
      gvdb_store_u32(at(region), guint32{5} << 27);
      gvdb_store_u32(at(region + 4), n);
      for (gsize b = 0; b < n; b++)
        gvdb_store_u32(at(region + buckets_offset + 4 * b), s.bucket_start[b]);
    }

    for (gsize slot = 0; slot < n && error_ == nullptr; slot++) {
      const guint32 i = s.items[slot];
      const GvdbEntry &e = entries[i];
      gvdb_hash_item item;
      std::memset(&item, 0, sizeof item);
      item.hash_value = guint32_to_le(s.hashes[i]);
      item.parent =
          guint32_to_le(e.parent != GVDB_ENTRY_NO_PARENT ? s.index[e.parent] : GVDB_NO_PARENT);
      const gchar *basename =
          e.parent != GVDB_ENTRY_NO_PARENT ? e.key + std::strlen(entries[e.parent].key) : e.key;
      add_string(basename, &item);

      if (e.value != nullptr) {
        item.type = 'v';
        add_value(e.value, &item.value);
      } else if (e.table != nullptr) {
        item.type = 'H';
        Scratch &inner = scratch(depth + 1);
        inner.entries.clear();
        nested_(e.table, &inner.entries);
        write_table(&inner.entries, &item.value, depth + 1);
      } else if (s.child_start[i + 1] > s.child_start[i]) {
        item.type = 'L';
        const gsize count = s.child_start[i + 1] - s.child_start[i];
        const gssize list = place(4, 4 * count, &item.value);
        for (gsize c = 0; list >= 0 && c < count; c++)
          gvdb_store_u32(at(list + 4 * c), s.index[s.children[s.child_start[i] + c]]);
      }
      // Written in place by offset: the nested writes above may have moved the buffer.
      if (error_ == nullptr) {
        std::memcpy(at(region + items_offset + sizeof item * slot), &item, sizeof item);
        if (depth == 0)
          flush(region + region_size);
      }
    }

    for (GvdbEntry &e : entries)
      g_clear_pointer(&e.value, g_variant_unref);
  }

  const GvdbNestedEntries &nested_;
  gboolean byteswap_;
  EntrySink *sink_;
  GString *out_; // the file from offset `base_` on, not yet written out
  guint64 base_ = 0;
  std::string head_; // once writing has begun: the file's start, up to the end of the root region
  GError *error_ = nullptr;
  std::vector<std::unique_ptr<Scratch>> levels_;
};

} // namespace

GHashTable *gvdb_hash_table_new(GHashTable *parent, const gchar *name_in_parent) {
  // Each entry's key is its item's own copy of the key, freed with the item.
  GHashTable *table = g_hash_table_new_full(g_str_hash, g_str_equal, NULL, gvdb_item_free);

  if (parent != NULL) {
    GvdbItem *item = gvdb_hash_table_insert(parent, name_in_parent);
    gvdb_item_set_hash_table(item, table);
  }

  return table;
}

GvdbItem *gvdb_hash_table_insert(GHashTable *table, const gchar *key) {
  GvdbItem *old = static_cast<GvdbItem *>(g_hash_table_lookup(table, key));
  if (old != NULL)
    gvdb_item_unlink(old);

  // One allocation for the record and its key: a table of millions of keys makes millions fewer.
  const gsize key_size = std::strlen(key) + 1;
  GvdbItem *item = static_cast<GvdbItem *>(g_malloc0(offsetof(GvdbItem, key) + key_size));
  std::memcpy(item->key, key, key_size);
  item->hash_value = djb_hash(key);
  // Replacing, not inserting: the entry must take the new item's key, as the old item (and the
  // key it owns) is freed.
  g_hash_table_replace(table, item->key, item);
  return item;
}

void gvdb_hash_table_insert_string(GHashTable *table, const gchar *key, const gchar *value) {
  GvdbItem *item = gvdb_hash_table_insert(table, key);
  gvdb_item_set_value(item, g_variant_new_string(value));
}

void gvdb_item_set_value(GvdbItem *item, GVariant *value) {
  gvdb_return_if_fail(!item->value && !item->table && !item->child);
  item->value = g_variant_ref_sink(value);
}

void gvdb_item_set_hash_table(GvdbItem *item, GHashTable *table) {
  gvdb_return_if_fail(!item->value && !item->table && !item->child);
  item->table = g_hash_table_ref(table);
}

void gvdb_item_set_parent(GvdbItem *item, GvdbItem *parent) {
  // The condition is quoted in the warning exactly as written here.
  // clang-format off
  gvdb_return_if_fail(g_str_has_prefix (item->key, parent->key));
  // clang-format on
  gvdb_return_if_fail(!parent->value && !parent->table);
  gvdb_return_if_fail(!item->parent && !item->sibling);

  // Children are listed by key, each after every child that compares equal or smaller. Keys
  // that come in order (or in reverse order) take no walk; the others are sorted when written.
  item->parent = parent;
  if (parent->child == NULL) {
    parent->child = item;
    parent->last_child = item;
  } else if (std::strcmp(item->key, parent->child->key) < 0 && !parent->children_unsorted) {
    item->sibling = parent->child;
    parent->child = item;
  } else {
    if (std::strcmp(parent->last_child->key, item->key) > 0)
      parent->children_unsorted = TRUE;
    parent->last_child->sibling = item;
    parent->last_child = item;
  }
}

gboolean gvdb_table_write_contents(GHashTable *table, const gchar *filename, gboolean byteswap,
                                   GError **error) {
  gvdb_return_val_if_fail(table != NULL, FALSE);
  gvdb_return_val_if_fail(filename != NULL, FALSE);
  gvdb_return_val_if_fail(error == NULL || *error == NULL, FALSE);

  gvdb_pointer root;
  FileBuilder *fb = file_builder_lay_out(table, byteswap, &root, error);
  if (fb == NULL)
    return FALSE;
  gboolean status = file_builder_write(fb, root, filename, error);
  file_builder_free(fb);
  return status;
}

static void replace_contents_cb(GObject *source_object, GAsyncResult *result, gpointer user_data) {
  (void)source_object;
  GTask *task = static_cast<GTask *>(user_data);
  WriteContentsData *data = static_cast<WriteContentsData *>(g_task_get_task_data(task));
  GError *error = NULL;

  GVDB_RETURN_IF_FAIL_TEXT(g_task_get_source_tag(task) ==
                               reinterpret_cast<gpointer>(gvdb_table_write_contents_async),
                           "g_task_get_source_tag (task) == gvdb_table_write_contents_async");

  if (!g_file_replace_contents_finish(data->file, result, NULL, &error))
    g_task_return_error(task, error);
  else
    g_task_return_boolean(task, TRUE);

  g_object_unref(task);
}

void gvdb_table_write_contents_async(GHashTable *table, const gchar *filename, gboolean byteswap,
                                     GCancellable *cancellable, GAsyncReadyCallback callback,
                                     gpointer user_data) {
  gvdb_return_if_fail(table != NULL);
  gvdb_return_if_fail(filename != NULL);
  // The condition is quoted in the warning exactly as written here.
  // clang-format off
  gvdb_return_if_fail(cancellable == NULL || G_IS_CANCELLABLE (cancellable));
  // clang-format on

  GError *error = NULL;
  GBytes *bytes = gvdb_table_serialise(table, byteswap, &error);

  GTask *task = g_task_new(NULL, cancellable, callback, user_data);
  // The function form: GLib's macro would name the task after the cast expression.
  (g_task_set_source_tag)(task, reinterpret_cast<gpointer>(gvdb_table_write_contents_async));
  if (g_task_get_name(task) == NULL)
    g_task_set_name(task, "gvdb_table_write_contents_async");

  if (bytes == NULL) {
    g_task_return_error(task, error);
    g_object_unref(task);
    return;
  }

  GFile *file = g_file_new_for_path(filename);
  WriteContentsData *data = g_new0(WriteContentsData, 1);
  data->contents = g_bytes_ref(bytes);
  data->file = G_FILE(g_object_ref(file));
  g_task_set_task_data(task, data, write_contents_data_free);

  g_file_replace_contents_bytes_async(file, bytes, NULL, FALSE, G_FILE_CREATE_PRIVATE, cancellable,
                                      replace_contents_cb, task);

  g_bytes_unref(bytes);
  g_object_unref(file);
}

gboolean gvdb_table_write_contents_finish(GHashTable *table, GAsyncResult *result, GError **error) {
  gvdb_return_val_if_fail(table != NULL, FALSE);
  // The condition is quoted in the warning exactly as written here.
  // clang-format off
  gvdb_return_val_if_fail(g_task_is_valid (result, NULL), FALSE);
  // clang-format on
  gvdb_return_val_if_fail(error == NULL || *error == NULL, FALSE);

  return g_task_propagate_boolean(G_TASK(result), error);
}

GBytes *gvdb_entries_serialise(std::vector<GvdbEntry> *root, const GvdbNestedEntries &nested,
                               gboolean byteswap, GError **error) {
  gvdb_return_val_if_fail(root != NULL, NULL);
  gvdb_return_val_if_fail(error == NULL || *error == NULL, NULL);

  EntryWriter writer(nested, byteswap);
  return writer.lay_out(root, error) != nullptr ? writer.take() : nullptr;
}

gboolean gvdb_entries_write_contents(std::vector<GvdbEntry> *root, const GvdbNestedEntries &nested,
                                     const gchar *filename, gboolean byteswap, GError **error) {
  gvdb_return_val_if_fail(root != NULL, FALSE);
  gvdb_return_val_if_fail(filename != NULL, FALSE);
  gvdb_return_val_if_fail(error == NULL || *error == NULL, FALSE);

  EntrySink sink;
  sink.filename = filename;
  EntryWriter writer(nested, byteswap, &sink);
  return writer.lay_out(root, error) != nullptr && writer.finish(error);
}
