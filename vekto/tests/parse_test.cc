#include "vekto/internal.h"
#include <gtest/gtest.h>
TEST(Parse, Builds) {
  EXPECT_NE(vekto_opcode_set_get("sys"), nullptr);
}
