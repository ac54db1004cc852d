// The start-up revert of a large backup file, with the service started as systemd starts
// it. "wendrel.ini" holds lines 1 to 32 at REC; the backup file records lines 1 to N as
// switched from R to C (just under 1 MiB for 13,500), so no line is written back and each
// line past 32 logs its missing section. Two runs:
// - the whole revert: the bytes the service writes (wchar and write_bytes of
//   /proc/<pid>/io) until it has loaded its settings, or until the time limit;
// - a stop amid the revert: SIGTERM as soon as the first missing section is logged, and
//   the time until the program has ended (SIGKILL after the time limit).
//   startup_revert [records] [time limit in seconds] [service program]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Service/ServiceOverWindowsDirectory.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A value of /proc/<pid>/io, -1 when it cannot be read.
long long ioValue(pid_t pid, const std::string& name)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == name + ":")
            return value;
    return -1;
}

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

std::string section(int line)
{
    char name[32];
    std::snprintf(name, sizeof name, "Line%02d", line);
    return name;
}

// The service started over "wendrel.ini" and the planted backup file.
class Run : public ServiceOverWindowsDirectory {
public:
    Run(int records, const std::string& program)
    {
        std::ofstream iniFile(ini, std::ios::binary);
        for (int line = 1; line <= 32; ++line)
            iniFile << "[" << section(line) << "]\r\nMode=REC\r\n";
        iniFile.close();
        std::ofstream backupFile(backup, std::ios::binary);
        backupFile << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
        for (int line = 1; line <= records; ++line)
            backupFile << "<" << section(line) << "><current_mode>C</current_mode><saved_mode>R</saved_mode></"
                       << section(line) << ">";
        backupFile.close();
        std::printf("backup file: %d records, %zu bytes\n", records, fileText(backup).size());
        started = Clock::now();
        start(program);
    }

    std::size_t recordsLeft() const { return count(fileText(backup), "<current_mode>"); }

    Clock::time_point started;
};

}  // namespace

int main(int argc, char** argv)
{
    const int records = argc > 1 ? std::atoi(argv[1]) : 13500;
    const int limit = argc > 2 ? std::atoi(argv[2]) : 60;
    const std::string program = argc > 3 ? argv[3] : SERVICE_PROGRAM;
    const auto timeLimit = std::chrono::seconds(limit);

    {
        Run run(records, program);
        const bool done = waitFor([&] { return run.console().find("No linesets\n") != std::string::npos; }, timeLimit);
        const pid_t pid = run.service->pid();
        std::printf("whole revert: %s after %.2f s, %lld bytes written (%zu of them console output; "
                    "write_bytes %lld), %zu records left\n",
                    done ? "done" : "not done", secondsSince(run.started), ioValue(pid, "wchar"),
                    run.console().size(), ioValue(pid, "write_bytes"), run.recordsLeft());
    }
    {
        Run run(records, program);
        waitFor([&] { return count(run.console(), "ERROR") > 0; }, timeLimit);
        const Clock::time_point stop = Clock::now();
        run.service->signal(SIGTERM);
        const int status = run.service->exitStatus(timeLimit);
        std::printf("stop amid the revert: %s %.2f s after SIGTERM (exit status %d), %zu records left\n",
                    status < 0 ? "still running" : "ended", secondsSince(stop), status, run.recordsLeft());
    }
    return 0;
}
