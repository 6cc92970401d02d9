#include <gtest/gtest.h>

TEST(PexilModelBuild, Links) { SUCCEED(); }
