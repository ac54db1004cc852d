#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <boost/thread/thread.hpp>

#include "Service/QuorvelSchedule.h"
#include "Service/ScheduleEvent.h"
#include "Service/Scheduler.h"
#include "Service/SettingsMonitor.h"
#include "Service/WindowsService.h"
#include "Settings/LinesetSettings.h"
#include "Settings/Settings.h"

namespace Quorvel {

class ModeBackup;

// The scheduling service: puts back the modes an earlier run left switched, then polls
// the registry and steps the scheduler every 250 ms; each fired lineset is switched and
// switched back on a toggle thread of its own.
class Service : public WindowsService {
public:
    Service();

    const wchar_t* serviceName() const override;
    const wchar_t* displayName() const override;
    platform::DWORD startType() const override;
    const wchar_t* dependencies() const override;
    const wchar_t* accountName() const override;
    const wchar_t* password() const override;
    platform::DWORD controlsAccepted() const override;

    // The work, until the thread that runs it is interrupted (never in a console). A
    // failure is logged, the toggle threads revert their lines, and the service reports
    // itself stopped with an error.
    void run() override;

    // The scheduler's callback: a fired lineset starts a toggle thread.
    virtual void onEvent(ScheduleEventPtr fired, ScheduleEventPtr next);
    // A toggle thread's body: switch the lines, sleep the interval, switch back those switched.
    virtual void toggleLines(std::shared_ptr<const LinesetSettings> lineset);

    ~Service() override;

    // Whether run ended by a failure; the program then exits with a non-zero status.
    bool failed() const;

private:
    // Interrupts and joins the toggle threads, one after the other.
    void stopToggleThreads();
    // Drops the entries of toggle threads that have ended.
    void dropEndedToggleThreads();
    // Reports the service stopped with an error, once the frame has reported it running.
    void reportFailure();

    std::vector<std::shared_ptr<boost::thread>> toggleThreads;
    std::shared_ptr<ModeBackup> modeBackup;
    std::shared_ptr<const Settings> settings;
    std::shared_ptr<Schedule> schedule;
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<SettingsMonitor<Settings>> settingsMonitor;
    std::atomic<bool> runFailed;
};

}  // namespace Quorvel
