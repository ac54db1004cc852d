/*
 * Four writer threads here and a helper program in another process each raise their own counter in
 * one INI file by one per round, while a reader thread keeps loading it. Every writer round builds
 * a fresh C_ConfigFile with 0x03, reads the counter, adds 1 and saves. The reader loops with 0x01
 * until writersLeft reaches zero. Each thread catches its failures into its own slot of failures,
 * so no two threads write the same string.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TemporaryDirectory.h"
#include "common/utillib_configfile/ConfigFile.h"
#include "common/win32_file_handle/file_test_support.h"

#ifndef CONFIG_FILE_ROUNDS
#error "CONFIG_FILE_ROUNDS names the helper program"
#endif

namespace {

// Threads of this process and another process each add 1 to a key of their own, one
// read-change-save at a time, while a reader keeps loading the file.
TEST(ConfigFileConcurrency, ReadChangeSaveUnderTheExclusiveLockLosesNoUpdate)
{
    const int rounds = 300;
    const int threads = 4;
    TemporaryDirectory dir;
    const std::string file = dir.path() + "/wendrel.ini";
    std::string text = "; counters\r\n[Counters]\r\n";
    for (int t = 0; t < threads; ++t)
        text += "T" + std::to_string(t) + "=0\r\n";
    text += "P=0\r\n\r\n[Line01]\r\nMode=OFF\r\n";
    writeFile(file, text);

    // The helper gets the file, its key P and the round count. It must print "done" and exit with
    // 0.
    ChildProcess other(CONFIG_FILE_ROUNDS, {file, "P", std::to_string(rounds)});
    std::atomic<int> writersLeft(threads);
    // One slot per writer, plus the last for the reader.
    std::vector<std::string> failures(threads + 1);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const std::string key = "T" + std::to_string(t);
            try {
                for (int round = 0; round < rounds; ++round) {
                    C_ConfigFile config(file, 0x03, true, false);
                    C_CfgFileSection& counters = config.getSection("Counters", false);
                    counters.setValue(key, std::to_string(std::stoi(counters.getValue(key)) + 1));
                    config.save();
                }
            } catch (const std::exception& e) {
                failures[t] = e.what();
            }
            --writersLeft;
        });
    }
    int reads = 0;
    workers.emplace_back([&] {
        try {
            while (writersLeft > 0) {
                C_ConfigFile config(file, 0x01, true, false);
                // A failed ASSERT returns from the lambda and ends the loop. Every load must see
                // both sections and a number in each counter.
                ASSERT_EQ(config.sectionCount(), 2u);
                C_CfgFileSection& counters = config.getSection("Counters", false);
                for (int t = 0; t < threads; ++t)
                    std::stoi(counters.getValue("T" + std::to_string(t)));
                std::stoi(counters.getValue("P"));
                ++reads;
            }
        } catch (const std::exception& e) {
            failures[threads] = e.what();
        }
    });
    for (std::thread& worker : workers)
        worker.join();

    EXPECT_EQ(other.readLine(), "done");
    EXPECT_EQ(other.wait(), 0);
    for (const std::string& failure : failures)
        EXPECT_EQ(failure, "");
    EXPECT_GT(reads, 0);
    C_ConfigFile config(file, 0x01, true, false);
    C_CfgFileSection& counters = config.getSection("Counters", false);
    // Every counter must end at exactly rounds, so no increment was lost between one writer's read
    // and another's save.
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(counters.getValue("T" + std::to_string(t)), std::to_string(rounds));
    EXPECT_EQ(counters.getValue("P"), std::to_string(rounds));
}

}  // namespace
