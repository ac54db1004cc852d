// How long a save of the settings takes while another client keeps a read transaction open
// on the hive, as an sqlite3 shell does after "BEGIN; SELECT ...": a hive of 5,000
// linesets, one deleted, the whole settings saved again. The reader stays until the save
// returns or for 120 s at most (both numbers can be given; 0 s: no reader, the time of a
// plain save). Afterwards the hive must still hold what it held before a failed save.
//   save_under_reader [linesets] [reader seconds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Settings/SettingsRegistry.h"
#include "tests/support/HiveLock.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

using Clock = std::chrono::steady_clock;

std::shared_ptr<Quorvel::Settings> manyLinesets(int count)
{
    auto settings = std::make_shared<Quorvel::Settings>();
    for (int i = 0; i < count; ++i) {
        Quorvel::LinesetSettings l;
        l.name = "Lineset " + std::to_string(i);
        l.lineMode = "CNT";
        l.interval = boost::posix_time::seconds(60);
        l.lines = {i % 32 + 1, (i + 7) % 32 + 1};
        l.schedule.mode = Quorvel::ScheduleSettings::Periodic;
        l.schedule.periodicHours = 24;
        l.schedule.periodicStartTime = boost::posix_time::time_from_string("2013-05-17 08:00:00");
        settings->linesets.push_back(l);
    }
    return settings;
}

}  // namespace

int main(int argc, char** argv)
{
    const int linesets = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int readerSeconds = argc > 2 ? std::atoi(argv[2]) : 120;

    TemporaryDirectory dir;
    const std::string hive = dir.path() + "/registry.db";
    ::setenv("QUORVEL_REGISTRY", hive.c_str(), 1);
    const std::shared_ptr<Quorvel::Settings> before = manyLinesets(linesets);
    Quorvel::saveSettings(before);
    auto edited = std::make_shared<Quorvel::Settings>(*before);
    edited->linesets.erase(edited->linesets.begin());

    std::optional<HiveLock> reader;
    if (readerSeconds > 0) {
        reader.emplace(hive, HiveLock::Reading);
        if (!reader->held()) {
            std::fprintf(stderr, "the sqlite3 shell did not begin its read transaction\n");
            return 1;
        }
        reader->releaseAfter(std::chrono::seconds(readerSeconds));
    }

    const Clock::time_point start = Clock::now();
    std::string outcome = "saved";
    try {
        Quorvel::saveSettings(edited);
    } catch (const std::exception& e) {
        outcome = std::string("failed: ") + e.what();
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    reader.reset();

    const std::shared_ptr<Quorvel::Settings> after = Quorvel::loadSettings();
    const char* hiveState = *after == *edited    ? "the edited settings"
                            : *after == *before ? "the settings as before"
                                                : "OTHER settings (half-written)";
    std::printf("linesets                 %d\n"
                "reader stays at most     %d s\n"
                "save                     %s after %.2f s\n"
                "hive afterwards holds    %s\n",
                linesets, readerSeconds, outcome.c_str(), took, hiveState);
    return 0;
}
