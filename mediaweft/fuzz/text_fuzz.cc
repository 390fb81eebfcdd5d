// SPDX-License-Identifier: LGPL-2.1-or-later
// Caps and value text on any bytes: refused or read, never a crash; whatever is read writes
// back to text that reads back equal.
#include <mediaweft/mediaweft.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  if (text.find('\0') != std::string::npos)
    return 0;
  if (MwfCaps *caps = mwf_caps_from_string(text.c_str())) {
    gchar *back = mwf_caps_to_string(caps);
    MwfCaps *again = mwf_caps_from_string(back);
    if (!again || !mwf_caps_is_equal(caps, again))
      __builtin_trap();
    mwf_caps_unref(again);
    g_free(back);
    mwf_caps_unref(caps);
  }
  GValue v = G_VALUE_INIT;
  if (mwf_value_deserialize(&v, text.c_str())) {
    gchar *back = mwf_value_serialize(&v);
    GValue w = G_VALUE_INIT;
    g_value_init(&w, G_VALUE_TYPE(&v));
    if (!back || !mwf_value_deserialize(&w, back) || !mwf_value_is_equal(&v, &w))
      __builtin_trap();
    g_value_unset(&w);
    g_free(back);
    g_value_unset(&v);
  }
  return 0;
}
