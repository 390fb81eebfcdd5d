// Opens arbitrary bytes as a bundle the way blobkit does and reads everything a command could:
// the walk of details (every directory, every entry checked down to its data) and the
// extraction of every entry it finds. Run with G_DEBUG=fatal-criticals: a critical inside
// GIO's reader is a crash here.
#include "blobkit/bundle.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  GBytes *bytes = g_bytes_new(data, size);
  if (std::unique_ptr<Bundle> bundle = Bundle::open(bytes)) {
    for (bool check_data : {false, true})
      bundle->walk(
          "", check_data,
          [&](const std::string &path, gsize entry_size, guint32) {
            GError *error = nullptr;
            GBytes *content = bundle->extract(path.c_str(), &error);
            if (content != nullptr) {
              // What is handed out is exactly what the entry states.
              if (g_bytes_get_size(content) != entry_size)
                __builtin_trap();
              g_bytes_unref(content);
            }
            g_clear_error(&error);
          },
          [](const gchar *) {});
  }
  g_bytes_unref(bytes);
  return 0;
}
