// loadSettings on a hive of 100 linesets, as the service runs it four times a second.
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "Settings/SettingsRegistry.h"
#include "platform/registry.h"
#include "tests/support/TemporaryDirectory.h"

namespace {

// A hive in a temporary directory holding the given number of linesets.
class BenchHive {
public:
    // QUORVEL_REGISTRY is set before saving, so saveSettings and every later loadSettings in the
    // process use the file in dir_, which is constructed before this body runs.
    explicit BenchHive(int linesets)
    {
        setenv("QUORVEL_REGISTRY", (dir_.path() + "/registry.db").c_str(), 1);

        std::shared_ptr<Quorvel::Settings> settings = std::make_shared<Quorvel::Settings>();
        for (int i = 0; i < linesets; ++i) {
            Quorvel::LinesetSettings l;
            l.name = "Lineset " + std::to_string(i);
            l.lineMode = "REC";
            l.interval = boost::posix_time::seconds(600);
            // Remainders keep each field in its range and vary the linesets: lineset 25 gets mode
            // 1, dailyHour 1 and weekday 4.
            l.schedule.mode = static_cast<Quorvel::ScheduleSettings::Mode>(i % 3);
            l.schedule.dailyHour = i % 24;
            l.schedule.weeklyWeekday = i % 7;
            l.schedule.periodicMinutes = 15;
            l.schedule.periodicStartTime =
                boost::posix_time::time_from_string("2013-05-17 08:30:00");
            // Four line numbers per lineset, so each "Lines" value holds four comma-joined
            // numbers.
            l.lines = {i + 1, i + 2, i + 3, i + 4};
            settings->linesets.push_back(l);
        }
        Quorvel::saveSettings(settings);
    }

private:
    TemporaryDirectory dir_;
};

void BM_LoadSettings(benchmark::State& state)
{
    const int linesets = static_cast<int>(state.range(0));
    BenchHive hive(linesets);
    for (auto _ : state) {
        std::shared_ptr<Quorvel::Settings> settings = Quorvel::loadSettings();
        // Checked on every pass: a wrong count marks the run as failed rather than timing a load
        // that ended early.
        if (settings->linesets.size() != static_cast<std::size_t>(linesets))
            state.SkipWithError("wrong number of linesets loaded");
        benchmark::DoNotOptimize(settings);
    }
}

// The first load after the hive changed, which reads every key and value from the file
// again: here the change is a value written to another key between loads.
void BM_LoadSettingsAfterChange(benchmark::State& state)
{
    const int linesets = static_cast<int>(state.range(0));
    BenchHive hive(linesets);
    platform::HKEY other = nullptr;
    // A key outside the settings path, so the loaded settings stay the same while the hive still
    // changes; without this key the benchmark cannot measure anything, hence the abort.
    if (platform::RegCreateKeyExW(platform::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Other", 0, nullptr,
                                  platform::REG_OPTION_NON_VOLATILE, platform::KEY_ALL_ACCESS,
                                  nullptr, &other, nullptr) != 0)
        std::abort();
    platform::DWORD round = 0;
    for (auto _ : state) {
        // Writing the value is kept out of the timing; the rising round gives each write a new
        // value.
        state.PauseTiming();
        ++round;
        platform::RegSetValueExW(other, u"Round", 0, platform::REG_DWORD,
                                 reinterpret_cast<const platform::BYTE*>(&round), sizeof round);
        state.ResumeTiming();
        std::shared_ptr<Quorvel::Settings> settings = Quorvel::loadSettings();
        if (settings->linesets.size() != static_cast<std::size_t>(linesets))
            state.SkipWithError("wrong number of linesets loaded");
        benchmark::DoNotOptimize(settings);
    }
    platform::RegCloseKey(other);
}

}  // namespace

// Ten repetitions, with only their aggregates reported.
BENCHMARK(BM_LoadSettings)->Arg(100)->Unit(benchmark::kMicrosecond)->Repetitions(10)
    ->ReportAggregatesOnly(true);
// A fixed 50 iterations per repetition bounds the number of writes to the other key.
BENCHMARK(BM_LoadSettingsAfterChange)->Arg(100)->Unit(benchmark::kMicrosecond)->Iterations(50)
    ->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
