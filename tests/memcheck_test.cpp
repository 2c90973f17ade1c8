// The whole default test suite under valgrind's memcheck (scripts/memcheck.sh),
// in the long set: it builds its own copy and takes tens of minutes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Memcheck, TestSuiteUnderValgrindLongTest) {
    const std::string root = QOMDC_TEST_DATA_DIR "/../..";
    const std::string cmd = "sh '" + root + "/scripts/memcheck.sh' '" + root + "/build/memcheck'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace
