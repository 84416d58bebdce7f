// The holder of the test programs' shared precompiled header (see
// tessaro_test_pch in cmake/Tessaro.cmake): a program of one test, built so
// that the header is.
#include <gtest/gtest.h>

TEST(TestPch, Builds) { EXPECT_TRUE(true); }
