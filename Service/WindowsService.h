#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include "platform/service_control.h"

class WindowsService;

// The services of one process, as handed to the dispatcher.
using ServiceList = std::vector<std::shared_ptr<WindowsService>>;

// Service-main entry i (0 to 31) serves element i of registeredServices.
template <std::size_t I>
void serviceMainEntry(platform::DWORD argc, wchar_t** argv);

// Control-handler entry i (0 to 31) serves element i of registeredServices.
template <std::size_t I>
void controlHandlerEntry(platform::DWORD control);

// Turns a class into a service: the derived class gives the names, the start
// settings and the work (run); the frame answers the service control manager,
// reports the status with check points, runs run on a worker thread of its own
// and stops that thread on the stop control.
class WindowsService {
public:
    WindowsService();
    WindowsService(const WindowsService&) = delete;
    WindowsService& operator=(const WindowsService&) = delete;

    // The name the service control manager knows the service by.
    virtual const wchar_t* serviceName() const = 0;
    virtual const wchar_t* displayName() const = 0;
    // A SERVICE_*_START value.
    virtual platform::DWORD startType() const = 0;
    // Names each ended by a NUL, the list ended by a further NUL.
    virtual const wchar_t* dependencies() const = 0;
    virtual const wchar_t* accountName() const = 0;
    // Null for no password.
    virtual const wchar_t* password() const = 0;
    // The SERVICE_ACCEPT_* mask of every status report.
    virtual platform::DWORD controlsAccepted() const = 0;
    // The work, on the worker thread; returns soon after that thread is interrupted.
    virtual void run() = 0;
    // Called once while the service starts, with the service-main arguments.
    virtual void onStart(platform::DWORD argc, wchar_t** argv);
    // Called once the worker thread has ended during a stop.
    virtual void onStop();
    // Every control code the service control manager sends; stop stops.
    virtual void handleControl(platform::DWORD control);
    virtual ~WindowsService();

protected:
    void serviceMain(platform::DWORD argc, wchar_t** argv);
    void setStatus(platform::DWORD state, platform::DWORD win32ExitCode, platform::DWORD waitHint);
    void stop();

    platform::DWORD checkPoint;
    platform::SERVICE_STATUS status;
    platform::SERVICE_STATUS_HANDLE statusHandle;
    // Owned by the frame alone; a thread still running when it is replaced or
    // the frame destroyed is detached.
    std::unique_ptr<boost::thread> workerThread;
    boost::mutex statusMutex;

    template <std::size_t I>
    friend void serviceMainEntry(platform::DWORD argc, wchar_t** argv);
};

// The services of the dispatch under way, in dispatch-table order; empty
// whenever no dispatch runs.
extern ServiceList registeredServices;
// Held by RegisterServices through the whole dispatch.
extern boost::mutex registrationMutex;

// Hands the services to the dispatcher and blocks until every one has
// reported stopped. False at once when the process was not started by the
// service control manager, for more than 32 services, and while another
// dispatch is under way.
platform::BOOL RegisterServices(const ServiceList& services);

// Entry point i, for i from 0 to 31; any other index throws the text
// "Logic error: too many services, RegisterServices should have checked this".
platform::LPSERVICE_MAIN_FUNCTIONW serviceMainEntryFor(std::size_t index);
platform::LPHANDLER_FUNCTION controlHandlerEntryFor(std::size_t index);
