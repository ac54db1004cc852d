/*
 * Checks the console side of logging: consoleLine captures stdout around one logToConsole call and
 * returns what it printed, so each test compares a whole line of the form file(line): LEVEL:
 * [function] : message. The cases cover the text of each level, an empty message, the cut at 4095
 * characters, the macro that fills in its own call site, and eight threads whose lines must come
 * out whole.
 */
#include "common/log/log.h"

#include "log_test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const SourceLocation runLocation{"Service/QuorvelService.cpp", 117,
                                 "void __thiscall Quorvel::Service::run(void)"};
// The function part is the short name taken from the full signature, without return type, calling
// convention or parameter list.
const std::string runPrefix = "Service/QuorvelService.cpp(117): INFO: [Quorvel::Service::run] : ";

std::string consoleLine(LogLevel level, const SourceLocation& location, const char* format,
                        const std::string& argument)
{
    StdoutCapture capture;
    logToConsole(level, &location, format, argument.c_str());
    return capture.finish();
}

}  // namespace

TEST(ConsoleLog, WritesFileLineLevelFunctionAndMessage)
{
    EXPECT_EQ(consoleLine(LogLevel::INFO, runLocation, "Quorvel %s", "started"),
              runPrefix + "Quorvel started\n");
}

TEST(ConsoleLog, ShowsTheTextOfEachLevel)
{
    // Values past 4 have no name of their own; 5 and 7 check that both the console line and
    // levelName fall back to <unknown>.
    const struct {
        std::uint32_t level;
        const char* text;
    } cases[] = {
        {0, "ERROR"}, {1, "WARN"}, {2, "INFO"}, {3, "SPEC"}, {4, "CTRL"}, {5, "<unknown>"}, {7, "<unknown>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(consoleLine(static_cast<LogLevel>(c.level), runLocation, "%s", "x"),
                  std::string("Service/QuorvelService.cpp(117): ") + c.text +
                      ": [Quorvel::Service::run] : x\n");
        EXPECT_STREQ(levelName(static_cast<LogLevel>(c.level)), c.text);
    }
}

TEST(ConsoleLog, EmptyMessageEndsTheLineAfterTheSeparator)
{
    EXPECT_EQ(consoleLine(LogLevel::INFO, runLocation, "%s", ""), runPrefix + "\n");
}

// The line is cut at 4095 characters and still ends with its line feed, so that the
// next line starts on a line of its own.
TEST(ConsoleLog, CutsTheLineAt4095Characters)
{
    // space is how many message characters fit after the prefix; the expected line keeps the first
    // 4094 characters of prefix plus message and adds the line feed as the 4095th. With space - 1
    // characters the whole message fits and the line feed lands exactly at 4095.
    const std::size_t space = 4095 - runPrefix.size();
    const struct {
        const char* what;
        std::size_t messageLength;
    } cases[] = {
        {"line feed is the last character that fits", space - 1},
        {"message fills the space exactly", space},
        {"message one character too long", space + 1},
        {"message of 5000 characters", 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        for (std::size_t i = 0; i < c.messageLength; ++i)
            message += static_cast<char>('a' + i % 26);
        const std::string line = consoleLine(LogLevel::INFO, runLocation, "%s", message);
        EXPECT_EQ(line, (runPrefix + message).substr(0, 4094) + "\n");
    }
}

TEST(ConsoleLog, MacroNamesTheCallSite)
{
    StdoutCapture capture;
    // The expected line number is taken one line ahead of the macro, and the function part is the
    // member gtest generates for the test body.
    const int line = __LINE__ + 1;
    QUORVEL_LOG(LogLevel::ERROR, "Can't find section %s. Can't set mode for line %d", "Line12", 12);
    const std::string out = capture.finish();
    std::ostringstream expected;
    expected << __FILE__ << "(" << line << "): ERROR: [ConsoleLog_MacroNamesTheCallSite_Test::TestBody] : "
             << "Can't find section Line12. Can't set mode for line 12\n";
    EXPECT_EQ(out, expected.str());
}

// Threads that log at once each get their lines whole, none mixed with another's.
TEST(ConsoleLog, LinesOfConcurrentThreadsNeverMix)
{
    constexpr int threads = 8;
    constexpr int linesEach = 200;
    // The padding makes every line long, so a line broken up by another thread's output would fail
    // the prefix or padding-length check below.
    const std::string padding(600, '.');
    StdoutCapture capture;
    {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int i = 0; i < linesEach; ++i)
                    logToConsole(LogLevel::INFO, &runLocation, "thread %d line %d %s", t, i, padding.c_str());
            });
        }
        for (std::thread& worker : workers)
            worker.join();
    }
    std::istringstream out(capture.finish());
    std::set<std::string> seen;
    std::size_t lines = 0;
    std::string line;
    while (std::getline(out, line)) {
        ++lines;
        ASSERT_EQ(line.compare(0, runPrefix.size(), runPrefix), 0) << line;
        // The text after the last space must be exactly the padding, so a line cut short or joined
        // to part of another fails here.
        ASSERT_EQ(line.size() - line.rfind(' ') - 1, padding.size()) << line;
        seen.insert(line);
    }
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < linesEach; ++i) {
            const std::string expected = runPrefix + "thread " + std::to_string(t) + " line " +
                                         std::to_string(i) + " " + padding;
            EXPECT_EQ(seen.count(expected), 1u) << expected;
        }
    }
    // Every expected line is in the set and the total count matches, so no line was lost, doubled
    // or split in two.
    EXPECT_EQ(lines, static_cast<std::size_t>(threads * linesEach));
}
