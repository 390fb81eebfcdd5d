/* SPDX-License-Identifier: LGPL-2.1-or-later */
// The on-disk records of a gvdb file, shared by the reader and the builder. Every integer is
// little-endian except the two signature words, which are in the writer's own byte order.
#pragma once

#include <glib.h>

#include <cstring>

struct gvdb_pointer {
  guint32 start;
  guint32 end;
};

struct gvdb_header {
  guint32 signature[2];
  guint32 version;
  guint32 options;
  gvdb_pointer root;
};

struct gvdb_hash_header {
  guint32 n_bloom_words; // low 27 bits: word count; top 5 bits: bloom shift
  guint32 n_buckets;
};

struct gvdb_hash_item {
  guint32 hash_value;
  guint32 parent;
  guint32 key_start;
  guint16 key_size;
  gchar type;
  gchar unused;
  gvdb_pointer value;
};

static_assert(sizeof(gvdb_header) == 24);
static_assert(sizeof(gvdb_hash_header) == 8);
static_assert(sizeof(gvdb_hash_item) == 24);

constexpr guint32 GVDB_SIGNATURE0 = 0x72615647;
constexpr guint32 GVDB_SIGNATURE1 = 0x746e6169;
constexpr guint32 GVDB_SWAPPED_SIGNATURE0 = 0x47566172;
constexpr guint32 GVDB_SWAPPED_SIGNATURE1 = 0x69616e74;
constexpr guint32 GVDB_NO_PARENT = 0xFFFFFFFF;

// djb_hash: 5381, then hash * 33 + byte for each byte up to the terminating zero, the byte read
// as signed. The key's length is counted on the way when `length` is given.
inline guint32 djb_hash(const gchar *key, gsize *length = nullptr) {
  guint32 hash = 5381;
  const gchar *c = key;
  for (; *c; c++)
    hash = hash * 33 + static_cast<guint32>(static_cast<gint32>(static_cast<signed char>(*c)));
  if (length != nullptr)
    *length = c - key;
  return hash;
}

// Unaligned little-endian access: the buffer handed to the reader need not be aligned.
inline guint32 gvdb_load_u32(const void *p) {
  guint32 v;
  std::memcpy(&v, p, sizeof v);
  return GUINT32_FROM_LE(v);
}

inline void gvdb_store_u32(void *p, guint32 v) {
  v = GUINT32_TO_LE(v);
  std::memcpy(p, &v, sizeof v);
}

inline void gvdb_store_u16(void *p, guint16 v) {
  v = GUINT16_TO_LE(v);
  std::memcpy(p, &v, sizeof v);
}

// GLib's precondition and assertion macros name the function with __PRETTY_FUNCTION__ under C++
// (the whole signature); these report the plain function name, as GLib does for C code.
#define GVDB_RETURN_IF_FAIL_TEXT(expr, text)                                                       \
  G_STMT_START {                                                                                   \
    if (G_LIKELY(expr)) {                                                                          \
    } else {                                                                                       \
      g_return_if_fail_warning(G_LOG_DOMAIN, __func__, text);                                      \
      return;                                                                                      \
    }                                                                                              \
  }                                                                                                \
  G_STMT_END
#define GVDB_RETURN_VAL_IF_FAIL_TEXT(expr, text, val)                                              \
  G_STMT_START {                                                                                   \
    if (G_LIKELY(expr)) {                                                                          \
    } else {                                                                                       \
      g_return_if_fail_warning(G_LOG_DOMAIN, __func__, text);                                      \
      return (val);                                                                                \
    }                                                                                              \
  }                                                                                                \
  G_STMT_END
#define gvdb_return_if_fail(expr) GVDB_RETURN_IF_FAIL_TEXT(expr, #expr)
#define gvdb_return_val_if_fail(expr, val) GVDB_RETURN_VAL_IF_FAIL_TEXT(expr, #expr, val)
#define gvdb_assert(expr)                                                                          \
  G_STMT_START {                                                                                   \
    if (G_LIKELY(expr)) {                                                                          \
    } else {                                                                                       \
      g_assertion_message_expr(G_LOG_DOMAIN, __FILE__, __LINE__, __func__, #expr);                 \
    }                                                                                              \
  }                                                                                                \
  G_STMT_END
