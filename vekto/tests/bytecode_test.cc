#include "vekto/internal.h"
#include <gtest/gtest.h>
TEST(Bytecode, Builds) {
  EXPECT_NE(vekto_opcode_set_get("sys"), nullptr);
}
