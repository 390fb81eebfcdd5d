// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the descriptor parser, then builds every flag string of the result.
#include "flagvine/flags.h"
#include "flagvine/options.h"
#include "flagvine/parse.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Lenient mode: errors drop the line instead of ending the run; every line is read.
  ParseOptions options;
  options.parse_strict = 0;
  options.ignore_requires_private = 0;
  options.ignore_private_libs = 0;
  // The first byte picks the switches, so prefix redefinition and msvc output get exercised.
  const unsigned char mode = size > 0 ? data[0] : 0;
  options.define_prefix = mode & 1;
  options.msvc_syntax = (mode >> 1) & 1;
  std::string_view bytes(reinterpret_cast<const char *>(data), size);
  auto pkg = parse_package_data("fuzz", "/sdk/lib/flagvine/fuzz.vine", bytes, options);
  filter_system_directories(pkg.get(), options.msvc_syntax);
  std::vector<PackageRecord *> list{pkg.get()};
  packages_get_flags(list, LIBS_ANY | CFLAGS_ANY, mode & 4);
  for (const auto &var : pkg->vars.list())
    parse_package_variable(pkg.get(), std::string(var.name).c_str());
  return 0;
}
