#include <gtest/gtest.h>

TEST(PexilDriverKitBuild, Links) { SUCCEED(); }
