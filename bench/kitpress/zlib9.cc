// SPDX-License-Identifier: LGPL-2.1-or-later
// zlib9 OUT FILE...: reads the files and writes their concatenation to OUT, compressed at zlib
// level 9 (or uncompressed with ZLIB9_LEVEL=none): the baseline kitpress is measured against.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: zlib9 OUT FILE...\n");
    return 2;
  }
  const char *level = getenv("ZLIB9_LEVEL");
  bool compress = level == nullptr || strcmp(level, "none") != 0;
  FILE *out = fopen(argv[1], "wb");
  if (out == nullptr)
    return 1;
  z_stream z{};
  if (compress && deflateInit(&z, 9) != Z_OK)
    return 1;
  std::vector<unsigned char> in(1 << 16), buf(1 << 16);
  auto drain = [&](int flush) {
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      fwrite(buf.data(), 1, buf.size() - z.avail_out, out);
    } while (z.avail_out == 0);
  };
  for (int i = 2; i < argc; i++) {
    FILE *f = fopen(argv[i], "rb");
    if (f == nullptr)
      return 1;
    size_t n;
    while ((n = fread(in.data(), 1, in.size(), f)) > 0) {
      if (!compress) {
        fwrite(in.data(), 1, n, out);
        continue;
      }
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      drain(Z_NO_FLUSH);
    }
    fclose(f);
  }
  if (compress) {
    drain(Z_FINISH);
    deflateEnd(&z);
  }
  return fclose(out) == 0 ? 0 : 1;
}
