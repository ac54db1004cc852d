#include "Service/Service.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <boost/chrono/duration.hpp>
#include <boost/thread/lock_guard.hpp>

#include "Service/LinesetToggleEvent.h"
#include "Service/ModeBackup.h"
#include "Settings/SettingsRegistry.h"
#include "common/log/log.h"
#include "platform/registry.h"

using namespace platform;

namespace Quorvel {

namespace {

const boost::chrono::milliseconds passSleep(250);
// The longest a pass waits for a registry that another client holds locked; the loop
// then goes on with the settings it has and looks again at the next pass.
const std::chrono::milliseconds registryWait(100);
const boost::posix_time::time_duration schedulerRetry = boost::posix_time::seconds(60);

// The interval in whole milliseconds, truncated toward zero; a negative one is 0.
boost::chrono::milliseconds wholeMilliseconds(const boost::posix_time::time_duration& interval)
{
    const std::int64_t ms = interval.total_microseconds() / 1000;
    return boost::chrono::milliseconds(ms > 0 ? ms : 0);
}

// Line numbers joined as linesText joins a lineset's.
std::string joinedLines(const std::vector<std::int32_t>& lines)
{
    LinesetSettings listed;
    listed.lines = lines;
    return listed.linesText();
}

// The printout in one piece, so that no log line of a toggle thread lands inside it.
void printSettings(const Settings& settings)
{
    std::ostringstream text;
    settings.dump(text);
    std::cout << text.str() << std::flush;
}

}  // namespace

Service::Service() : runFailed(false)
{
}

Service::~Service()
{
    // A run that failed under the dispatcher reports the service stopped just before it
    // returns; the program may already be releasing the service then.
    if (workerThread && workerThread->joinable() && workerThread->get_id() != boost::this_thread::get_id())
        workerThread->join();
}

const wchar_t* Service::serviceName() const
{
    return L"QuorvelService";
}

const wchar_t* Service::displayName() const
{
    return L"KVX Quorvel service";
}

DWORD Service::startType() const
{
    return SERVICE_AUTO_START;
}

const wchar_t* Service::dependencies() const
{
    return L"\0";
}

const wchar_t* Service::accountName() const
{
    return L"NT AUTHORITY\\SYSTEM";
}

const wchar_t* Service::password() const
{
    return nullptr;
}

DWORD Service::controlsAccepted() const
{
    return SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
}

bool Service::failed() const
{
    return runFailed;
}

void Service::run()
{
    QUORVEL_LOG(LogLevel::INFO, "Quorvel started");
    // Nothing on this thread is cut short by a stop: not the sleeps, not the joins; the
    // start-up revert stops between lines or in a wait for another holder of "wendrel.ini".
    // The request stays visible to the checks below.
    boost::this_thread::disable_interruption noInterruption;
    try {
        modeBackup = std::make_shared<ModeBackup>();
        modeBackup->load();
        bool stopped = false;
        try {
            boost::this_thread::restore_interruption waitsEndOnAStop(noInterruption);
            modeBackup->restoreAllLines();
        } catch (const boost::thread_interrupted&) {
            stopped = true;  // the signal took the request with it
        }
        settingsMonitor = std::make_shared<SettingsMonitor<Settings>>();
        const platform::RegistryWaitLimit shortWaits(registryWait);
        // What the log said last about a registry that could not be read.
        bool busyReported = false;
        std::string unusableReported;

        bool stopping = stopped || boost::this_thread::interruption_requested();
        while (!stopping) {
            try {
                if (!settings || settingsMonitor->changed()) {
                    std::shared_ptr<const Settings> loaded = loadSettings();
                    if (settings)
                        QUORVEL_LOG(LogLevel::INFO, "Settings changed, restart required...");
                    settings = std::move(loaded);
                    printSettings(*settings);
                    settingsMonitor->update(settings);
                    // The first schedule counts from now; a later one takes over the
                    // switches of the linesets that stayed the same, due or not.
                    schedule = schedule ? std::make_shared<Schedule>(settings, *schedule)
                                        : std::make_shared<Schedule>(settings);
                    scheduler = std::make_shared<Scheduler>(
                        schedule, [this](ScheduleEventPtr fired, ScheduleEventPtr next) { onEvent(fired, next); },
                        schedulerRetry);
                }
                // An unusable hive reads as holding no linesets; the log says why, once
                // each time it becomes so.
                const std::string unusable = unusableHiveReason();
                if (!unusable.empty() && unusable != unusableReported)
                    QUORVEL_LOG(LogLevel::ERROR, "The registry cannot be used and reads as holding no linesets: %s",
                                unusable.c_str());
                unusableReported = unusable;
            } catch (const RegBusyError&) {
                // A lock alone changes nothing: the settings and schedules stay as they are.
                // Before the first reading there are none, and nothing is scheduled yet.
                if (!settings && !busyReported) {
                    QUORVEL_LOG(LogLevel::WARN,
                                "The settings could not be read yet: another client holds the registry "
                                "locked. They will be read when the registry is free");
                    busyReported = true;
                }
            }
            if (scheduler)  // none before the registry could first be read
                scheduler->step();
            boost::this_thread::sleep_for(passSleep);
            stopping = boost::this_thread::interruption_requested();
        }
    } catch (const std::exception& e) {
        runFailed = true;
        QUORVEL_LOG(LogLevel::ERROR, "Quorvel failed: %s", e.what());
    }
    stopToggleThreads();
    QUORVEL_LOG(LogLevel::INFO, "Quorvel stopped");
    if (runFailed)
        reportFailure();
}

void Service::stopToggleThreads()
{
    for (std::size_t i = 0; i < toggleThreads.size(); ++i) {
        toggleThreads[i]->interrupt();
        toggleThreads[i]->join();
        toggleThreads[i].reset();
    }
}

void Service::reportFailure()
{
    // Under the dispatcher the frame reports the service running right after it started
    // this thread; a failure reported before that would be overwritten. In a console
    // the state never leaves 0 and nothing is reported.
    for (;;) {
        {
            boost::lock_guard<boost::mutex> lock(statusMutex);
            if (status.dwCurrentState != SERVICE_START_PENDING)
                break;
        }
        boost::this_thread::sleep_for(boost::chrono::milliseconds(10));
    }
    if (statusHandle)
        setStatus(SERVICE_STOPPED, ERROR_EXCEPTION_IN_SERVICE, 0);
}

void Service::onEvent(ScheduleEventPtr fired, ScheduleEventPtr /*next*/)
{
    const std::shared_ptr<const LinesetToggleEvent> toggle = std::dynamic_pointer_cast<const LinesetToggleEvent>(fired);
    if (!toggle)
        return;
    dropEndedToggleThreads();
    toggleThreads.push_back(std::make_shared<boost::thread>(&Service::toggleLines, this, toggle->lineset));
}

void Service::dropEndedToggleThreads()
{
    std::vector<std::shared_ptr<boost::thread>> running;
    for (const std::shared_ptr<boost::thread>& thread : toggleThreads)
        if (!thread->try_join_for(boost::chrono::milliseconds(0)))
            running.push_back(thread);
    toggleThreads.swap(running);
}

void Service::toggleLines(std::shared_ptr<const LinesetSettings> lineset)
{
    const std::string linesText = lineset->linesText();
    QUORVEL_LOG(LogLevel::INFO, "Setting [%s] mode to %s", linesText.c_str(), lineset->lineMode.c_str());

    // An interruption while switching (a stop during a wait for the INI file's lock)
    // ends the thread here; the backup file keeps the switched lines for the next start.
    // Only the lines that this switch recorded are reverted: a refused switch leaves its
    // line as it was, perhaps in another lineset's mode, which that lineset reverts.
    std::vector<std::int32_t> switched;
    std::optional<boost::this_thread::disable_interruption> failedSwitch;
    try {
        for (const std::int32_t line : lineset->lines)
            if (modeBackup->setLineMode(line, lineset->lineMode))
                switched.push_back(line);
    } catch (const std::exception& e) {
        QUORVEL_LOG(LogLevel::ERROR, "Setting [%s] mode to %s failed: %s", linesText.c_str(),
                    lineset->lineMode.c_str(), e.what());
        // What was switched goes back at once, and a stop does not cut that short.
        failedSwitch.emplace();
    }
    // Every switch refused or failed: nothing of this lineset's to revert or to wait for.
    if (switched.empty() && !lineset->lines.empty())
        return;

    if (!failedSwitch) {
        try {
            boost::this_thread::sleep_for(wholeMilliseconds(lineset->interval));
        } catch (const boost::thread_interrupted&) {
            QUORVEL_LOG(LogLevel::INFO, "Interruption requested");
        }
    }

    const std::string revertedText = joinedLines(switched);
    QUORVEL_LOG(LogLevel::INFO, "Reverting [%s]", revertedText.c_str());
    for (const std::int32_t line : switched) {
        try {
            modeBackup->restoreLine(line);
        } catch (const std::exception& e) {
            QUORVEL_LOG(LogLevel::ERROR, "Reverting line %d failed: %s", line, e.what());
        }
    }
}

}  // namespace Quorvel
