#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/whole_file.h"
#include "support/ForkedChild.h"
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

// A refused file is never opened: a terminal does not become the controlling terminal
// of a session leader without one (a daemon), and a writer waiting at a FIFO is not
// released.
TEST(WholeFileTest, ARefusedFileIsNeverOpened)
{
    PseudoTerminal terminal;
    EXPECT_EQ(inChildProcess([&] {
                  if (::setsid() < 0)
                      return std::string("setsid failed");
                  std::string content;
                  const platform::DWORD error = platform::readWholeFile(terminal.path().c_str(), content);
                  return std::to_string(error) + ", controlling terminal " + std::to_string(controllingTerminal());
              }),
              "5, controlling terminal 0");

    TemporaryDirectory dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    BlockedFifoWriter writer(fifo);
    ASSERT_TRUE(writer.reachesItsOpen());
    std::string content;
    EXPECT_EQ(platform::readWholeFile(fifo.c_str(), content), platform::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(writer.waitsInOpen()) << "the writer was released";
}

// A symbolic link at the path is refused as what it is, not as a missing path.
TEST(WholeFileTest, ALinkAtThePathIsRefusedAsALink)
{
    TemporaryDirectory dir;
    const std::string target = dir.path() + "/target";
    const std::string link = dir.path() + "/link";
    {
        std::ofstream(target) << "content";
    }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    std::string content = "kept";
    EXPECT_EQ(platform::readWholeFile(link.c_str(), content), platform::ERROR_STOPPED_ON_SYMLINK);
    EXPECT_EQ(content, "kept");
}

// Without /proc mounted an existing file still reads, and what is not a regular file,
// or a link at the path, is still refused without blocking.
TEST(WholeFileTest, WithoutProcAFileReadsAndTheRestIsRefused)
{
    TemporaryDirectory dir;
    const std::string file = dir.path() + "/file";
    const std::string link = dir.path() + "/link";
    {
        std::ofstream(file) << "content";
    }
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    const std::vector<NotRegularFile> others = makeNotRegularFiles(dir.path());
    const std::string outcome = inChildProcessWithoutProc([&] {
        std::string seen;
        auto read = [&](const std::string& path) {
            std::string content = "kept";
            seen += std::to_string(platform::readWholeFile(path.c_str(), content)) + " " + content + "; ";
        };
        read(file);
        read(link);
        read(dir.path() + "/missing");
        for (const NotRegularFile& other : others) {
            FifoReleaser releaser(other.path);
            read(other.path);
            if (releaser.released())
                seen += "blocked; ";
        }
        return seen;
    });
    if (outcome.rfind(noNamespaceWithoutProc(), 0) == 0)
        GTEST_SKIP() << outcome;
    EXPECT_EQ(outcome, "0 content; 681 kept; 2 kept; 5 kept; 5 kept; 5 kept; ");
}

}  // namespace
