/*
 * Checks the order in which the application directory is chosen (the explicit setting, then
 * OVAG_APP_DIR, then the executable's directory) and that the computer name follows gethostname
 * unless it is overridden.
 */
#include "platform/Host.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>

namespace ovag::platform {
namespace {

TEST(Host, ApplicationDirectoryOverridesInOrder) {
    setApplicationDirectory("");
    unsetenv("OVAG_APP_DIR");
    // The executable's own directory by default.
    const std::string exeDir = applicationDirectory();
    EXPECT_NE(exeDir.find("tests/platform/"), std::string::npos) << exeDir;

    setenv("OVAG_APP_DIR", "/srv/ovag", 1);
    // The variable's value is given back with a trailing slash added.
    EXPECT_EQ(applicationDirectory(), "/srv/ovag/");
    setApplicationDirectory("/tmp/x/");
    EXPECT_EQ(applicationDirectory(), "/tmp/x/");
    setApplicationDirectory("");
    unsetenv("OVAG_APP_DIR");
    EXPECT_EQ(applicationDirectory(), exeDir);
}

TEST(Host, ComputerAndUserName) {
    char host[256] = {};
    // Passing the size minus one keeps the zeroed last byte as a terminator if the name is cut
    // short.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(computerName(), host);
    setComputerName("UFFICIO-1");
    EXPECT_EQ(computerName(), "UFFICIO-1");
    setComputerName("");
    EXPECT_EQ(computerName(), host);
    EXPECT_FALSE(userName().empty());
}

}  // namespace
}  // namespace ovag::platform
