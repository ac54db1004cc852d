/*
 * Checks that win32ErrorFromErrno maps each errno value in a table to its expected Win32 number.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "platform/win32_error.h"

TEST(Win32ErrorTest, ErrnoValuesMapToTheirWin32Numbers)
{
    struct Case {
        int err;
        platform::DWORD win32;
    } cases[] = {
        {0, 0},       {ENOENT, 2},  {ENOTDIR, 3}, {EACCES, 5}, {EPERM, 5},
        {EROFS, 5},   {EEXIST, 80}, {EINVAL, 87}, {EAGAIN, 33}, {ENOSPC, 112},
        {EFBIG, 112}, {ELOOP, 681},
    };
    // The streamed errno names the failing row, because several rows expect the same number (5,
    // 112).
    for (const Case& c : cases)
        EXPECT_EQ(c.win32, platform::win32ErrorFromErrno(c.err)) << "errno " << c.err;
}
