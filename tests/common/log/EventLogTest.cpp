/*
 * Checks the event side of logging against a TestJournal that receives each event as a map of
 * fields: logMessage writes the console line and one event, logToEventLog writes only the event,
 * and O_EventLog reports under a source name it is given. The cases cover the priority and event
 * id of each level, the cut of the message at 4095 characters, text with line breaks, and a
 * journal socket that is missing or refuses the connection, where the console line still comes
 * out.
 */
#include "common/log/O_EventLog.h"
#include "common/log/log.h"

#include "log_test_support.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const SourceLocation runLocation{"Service/QuorvelService.cpp", 117,
                                 "void __thiscall Quorvel::Service::run(void)"};

// The file description in this test program's version block.
const char* const sourceName = "Quorvel log test program";

std::string characters(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

}  // namespace

// One log site reaches both: the console line and one event of the matching type,
// named by the program's file description, without file or line.
TEST(EventLog, LogSiteWritesConsoleLineAndEventOfItsLevel)
{
    // ERROR and WARN each get their own priority and event id; INFO, SPEC, CTRL and an unknown
    // level all share the third pair.
    const struct {
        std::uint32_t level;
        const char* text;
        const char* priority;
        const char* eventId;
    } cases[] = {
        {0, "ERROR", "3", "0xC0070003"},
        {1, "WARN", "4", "0x80070002"},
        {2, "INFO", "6", "0x00070001"},
        {3, "SPEC", "6", "0x00070001"},
        {4, "CTRL", "6", "0x00070001"},
        {7, "<unknown>", "6", "0x00070001"},
    };
    TestJournal journal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        StdoutCapture capture;
        logMessage(static_cast<LogLevel>(c.level), &runLocation, "Quorvel %s", "started");
        EXPECT_EQ(capture.finish(), std::string("Service/QuorvelService.cpp(117): ") + c.text +
                                        ": [Quorvel::Service::run] : Quorvel started\n");
        const auto fields = journal.receive();
        // The event message puts the short function name in brackets followed by a single space
        // instead of " : ", and ends in \r\n.
        const std::map<std::string, std::string> expected{
            {"MESSAGE", "[Quorvel::Service::run] Quorvel started\r\n"},
            {"PRIORITY", c.priority},
            {"SYSLOG_IDENTIFIER", sourceName},
            {"SYSLOG_PID", std::to_string(::getpid())},
            {"EVENT_ID", c.eventId},
        };
        EXPECT_EQ(fields, expected);
        // Each log call sends exactly one event, so nothing may be left waiting after the one
        // received.
        EXPECT_FALSE(journal.pending());
    }
}

TEST(EventLog, MessageIsCutAt4095CharactersLikeTheConsoleLine)
{
    // The limit covers head plus message and \r\n is added after the cut: head is 24 characters,
    // so 4071 characters of a 5000-character message survive.
    const std::string head = "[Quorvel::Service::run] ";
    const struct {
        const char* what;
        std::string message;
        std::string text;
    } cases[] = {
        {"empty message", "", head},
        {"message of 5000 characters", characters(5000), (head + characters(5000)).substr(0, 4095)},
        {"message that fills the space", characters(4095 - head.size()), head + characters(4095 - head.size())},
    };
    TestJournal journal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logToEventLog(LogLevel::INFO, &runLocation, "%s", c.message.c_str());
        EXPECT_EQ(journal.receive()["MESSAGE"], c.text + "\r\n");
    }
}

// Any text with a line break, not only the message, goes in the protocol's binary form.
TEST(EventLog, SourceNameWithLineBreakArrivesWhole)
{
    TestJournal journal;
    {
        O_EventLog eventLog("two\nlines");
        // Level 1 reports with the same event id as the WARN row of the first test.
        eventLog.report(1, "first\nsecond");
    }
    auto fields = journal.receive();
    EXPECT_EQ(fields["SYSLOG_IDENTIFIER"], "two\nlines");
    EXPECT_EQ(fields["MESSAGE"], "first\nsecond\r\n");
    EXPECT_EQ(fields["EVENT_ID"], "0x80070002");
}

// Without a journal to reach, events are dropped and the log call goes on.
TEST(EventLog, WithoutJournalTheEventIsDroppedSilently)
{
    TempDir dir;
    const std::string stale = dir.path() + "/stale.socket";
    {
        // A socket file whose reader has gone: connecting is refused.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy leaves the last byte of the zeroed sun_path as its terminator.
        stale.copy(address.sun_path, sizeof(address.sun_path) - 1);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        // Binding creates the socket file; closing the descriptor then leaves that file with no
        // reader.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    for (const std::string& path : {dir.path() + "/missing.socket", stale}) {
        SCOPED_TRACE(path);
        // The variable points the journal at each path in turn, and the console line must still
        // come out unchanged.
        ScopedEnv env("QUORVEL_JOURNAL_SOCKET", path);
        StdoutCapture capture;
        logMessage(LogLevel::ERROR, &runLocation, "%s", "nobody listens");
        EXPECT_EQ(capture.finish(),
                  "Service/QuorvelService.cpp(117): ERROR: [Quorvel::Service::run] : nobody listens\n");
    }
}
