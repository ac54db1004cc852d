#include <string>

#include <gtest/gtest.h>

#include "platform/whole_file.h"
#include "support/NotRegularFiles.h"
#include "support/TemporaryDirectory.h"

namespace {

TEST(WholeFileTest, WhatIsNotARegularFileIsRefusedWithoutBlocking)
{
    TemporaryDirectory dir;
    for (const NotRegularFile& file : makeNotRegularFiles(dir.path())) {
        SCOPED_TRACE(file.what);
        FifoReleaser releaser(file.path);
        std::string content = "kept";
        EXPECT_EQ(platform::readWholeFile(file.path.c_str(), content), platform::ERROR_ACCESS_DENIED);
        EXPECT_EQ(content, "kept");
        EXPECT_FALSE(releaser.released()) << "the open blocked";
    }
}

}  // namespace
