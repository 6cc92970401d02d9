#include <gtest/gtest.h>

TEST(PexilCoreBuild, Links) { SUCCEED(); }
