/*
 * Writes six lines with modes M1 to M6 to wendrel.ini, then runs eight threads on one shared
 * ModeBackup. In each of 15 rounds, a thread sets one to three random lines to one mode, which may
 * be the empty one, and then restores those same lines. Afterwards the ini file must equal the
 * original, the console must stay silent and the backup file must hold only the XML declaration.
 */
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ModeBackupTestSupport.h"
#include "Service/ModeBackup.h"

namespace {

// Toggle threads of linesets that share lines, with lines listed twice, switching and
// reverting in any interleaving.
TEST(ModeBackupConcurrency, OverlappingTogglesLeaveEveryLineAsItWas)
{
    WindowsDirectory windows;
    LineModes original;
    for (int line = 1; line <= 6; ++line)
        original.push_back({line, "M" + std::to_string(line)});
    writeFile(windows.ini(), wendrelIni(original));

    Quorvel::ModeBackup backup;
    const std::vector<std::string> modes = {"CNT", "OFF", "LIVE", ""};
    StdoutCapture console;
    std::vector<std::thread> threads;
    for (unsigned thread = 0; thread < 8; ++thread) {
        threads.emplace_back([&backup, &modes, thread] {
            // Seeding with the thread index repeats each thread's choices from run to run, though
            // not the interleaving between threads.
            std::mt19937 random(thread);
            for (int round = 0; round < 15; ++round) {
                // Lines may repeat within a round, for example {3, 3}, so one line is set twice
                // and restored twice.
                std::vector<int> lines(1 + random() % 3);
                for (int& line : lines)
                    line = 1 + static_cast<int>(random() % 6);
                const std::string& mode = modes[random() % modes.size()];
                for (const int line : lines)
                    backup.setLineMode(line, mode);
                std::this_thread::yield();
                for (const int line : lines)
                    backup.restoreLine(line);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(console.finish(), "");
    EXPECT_EQ(readFile(windows.ini()), wendrelIni(original));
    EXPECT_EQ(readFile(windows.backup()), xmlDeclaration);
}

}  // namespace
