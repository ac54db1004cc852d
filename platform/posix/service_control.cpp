#include "platform/service_control.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/locale/encoding_utf.hpp>
#include <systemd/sd-daemon.h>

#include "service_internal.h"

namespace platform {

// What the dispatcher knows of one service of its table.
struct ServiceStatusRecord {
    std::wstring name;
    LPHANDLER_FUNCTION handler = nullptr;
    DWORD state = 0;  // the state last reported; 0 before the first report
    DWORD controlsAccepted = 0;
    bool stopRequested = false;  // SIGTERM came and the stop is not handed over yet
};

namespace detail {

namespace {
thread_local DWORD lastError = ERROR_SUCCESS;
}

BOOL fail(DWORD err)
{
    lastError = err;
    return 0;
}

std::string utf8(const wchar_t* text)
{
    return text ? boost::locale::conv::utf_to_utf<char>(text) : std::string();
}

}  // namespace detail

DWORD lastServiceError()
{
    return detail::lastError;
}

namespace {

using detail::fail;

struct Dispatch {
    std::vector<std::unique_ptr<ServiceStatusRecord>> services;
    int wakeFd = -1;  // written after every status report
};

// One dispatch per process at a time; its records are valid while it runs.
std::mutex dispatchMutex;
Dispatch* currentDispatch = nullptr;

bool isCurrent(SERVICE_STATUS_HANDLE handle)
{
    if (!currentDispatch)
        return false;
    for (const auto& record : currentDispatch->services)
        if (record.get() == handle)
            return true;
    return false;
}

bool everyServiceStopped(const Dispatch& dispatch)
{
    for (const auto& record : dispatch.services)
        if (record->state != SERVICE_STOPPED)
            return false;
    return true;
}

// A service takes the stop control only where the manager would send it.
bool takesStop(const ServiceStatusRecord& record)
{
    return record.handler && (record.controlsAccepted & SERVICE_ACCEPT_STOP) &&
           (record.state == SERVICE_RUNNING || record.state == SERVICE_PAUSED);
}

// The notify message of one status report.
std::string notifyMessage(const std::wstring& name, const SERVICE_STATUS& status)
{
    const std::string service = detail::utf8(name.c_str()) + ": ";
    const std::string checkPoint = ", check point " + std::to_string(status.dwCheckPoint);
    switch (status.dwCurrentState) {
    case SERVICE_START_PENDING:
        return "STATUS=" + service + "start pending" + checkPoint;
    case SERVICE_RUNNING:
        return "READY=1\nSTATUS=" + service + "running";
    case SERVICE_STOP_PENDING:
        return "STOPPING=1\nSTATUS=" + service + "stop pending" + checkPoint;
    case SERVICE_STOPPED:
        return "STATUS=" + service + "stopped";
    case SERVICE_CONTINUE_PENDING:
        return "STATUS=" + service + "continue pending" + checkPoint;
    case SERVICE_PAUSE_PENDING:
        return "STATUS=" + service + "pause pending" + checkPoint;
    case SERVICE_PAUSED:
        return "STATUS=" + service + "paused";
    default:
        return "STATUS=" + service + "state " + std::to_string(status.dwCurrentState);
    }
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Blocks SIGTERM on the dispatching thread, and so on every thread it starts; the
// signal is then taken from a signalfd. The block ends with the object unless kept.
class TermSignalBlock {
public:
    TermSignalBlock()
    {
        sigemptyset(&term_);
        sigaddset(&term_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term_, &previous_);
    }
    TermSignalBlock(const TermSignalBlock&) = delete;
    TermSignalBlock& operator=(const TermSignalBlock&) = delete;
    ~TermSignalBlock()
    {
        if (!kept_)
            pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    const sigset_t& signals() const { return term_; }
    void keep() { kept_ = true; }

private:
    sigset_t term_;
    sigset_t previous_;
    bool kept_ = false;
};

// Takes every SIGTERM that waits in the signalfd.
void drainSignals(int signalFd)
{
    signalfd_siginfo info;
    while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
}

// Hands the stop control to the services that wait for it and can take it,
// on this thread and outside the lock; false when there were none.
bool deliverStops(Dispatch& dispatch)
{
    std::vector<LPHANDLER_FUNCTION> handlers;
    {
        std::lock_guard<std::mutex> lock(dispatchMutex);
        for (auto& record : dispatch.services) {
            if (record->stopRequested && takesStop(*record)) {
                record->stopRequested = false;
                handlers.push_back(record->handler);
            }
        }
    }
    for (LPHANDLER_FUNCTION handler : handlers)
        handler(SERVICE_CONTROL_STOP);
    return !handlers.empty();
}

void requestStops(Dispatch& dispatch)
{
    std::lock_guard<std::mutex> lock(dispatchMutex);
    for (auto& record : dispatch.services)
        if (record->state != SERVICE_STOPPED)
            record->stopRequested = true;
}

}  // namespace

BOOL startServiceCtrlDispatcher(const SERVICE_TABLE_ENTRYW* table)
{
    const char* notifySocket = std::getenv("NOTIFY_SOCKET");
    if (!notifySocket || !*notifySocket)
        return fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    if (!table || !table->lpServiceName)
        return fail(ERROR_INVALID_PARAMETER);

    Dispatch dispatch;
    std::vector<LPSERVICE_MAIN_FUNCTIONW> mains;
    for (const SERVICE_TABLE_ENTRYW* entry = table; entry->lpServiceName; ++entry) {
        if (!entry->lpServiceProc)
            return fail(ERROR_INVALID_PARAMETER);
        dispatch.services.push_back(std::make_unique<ServiceStatusRecord>());
        dispatch.services.back()->name = entry->lpServiceName;
        mains.push_back(entry->lpServiceProc);
    }

    TermSignalBlock termBlock;
    FileDescriptor signalFd(signalfd(-1, &termBlock.signals(), SFD_CLOEXEC | SFD_NONBLOCK));
    if (signalFd.get() < 0)
        return fail(lastWin32Error());
    FileDescriptor wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wakeFd.get() < 0)
        return fail(lastWin32Error());
    dispatch.wakeFd = wakeFd.get();
    {
        std::lock_guard<std::mutex> lock(dispatchMutex);
        if (currentDispatch)
            return fail(ERROR_SERVICE_ALREADY_RUNNING);
        currentDispatch = &dispatch;
    }

    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < mains.size(); ++i) {
        try {
            threads.emplace_back([serviceMain = mains[i], name = dispatch.services[i]->name]() mutable {
                wchar_t* argv[] = {&name[0], nullptr};
                serviceMain(1, argv);
            });
        } catch (const std::system_error&) {
            // No thread for it: the service never starts, so it counts as stopped.
            std::lock_guard<std::mutex> lock(dispatchMutex);
            dispatch.services[i]->state = SERVICE_STOPPED;
        }
    }

    for (;;) {
        {
            std::lock_guard<std::mutex> lock(dispatchMutex);
            if (everyServiceStopped(dispatch))
                break;
        }
        if (deliverStops(dispatch))
            continue;
        pollfd fds[2] = {{signalFd.get(), POLLIN, 0}, {wakeFd.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            drainSignals(signalFd.get());
            requestStops(dispatch);
        }
        if (fds[1].revents & POLLIN) {
            eventfd_t count;
            eventfd_read(wakeFd.get(), &count);
        }
    }

    for (std::thread& thread : threads)
        thread.join();
    // Every service has stopped, so a SIGTERM that came during the stop, or comes
    // later, has nothing left to stop: it is dropped and the block stays until the
    // program ends, which so ends with its own exit code rather than by the signal.
    drainSignals(signalFd.get());
    termBlock.keep();
    std::lock_guard<std::mutex> lock(dispatchMutex);
    currentDispatch = nullptr;
    return 1;
}

SERVICE_STATUS_HANDLE registerServiceCtrlHandler(const wchar_t* serviceName, LPHANDLER_FUNCTION handler)
{
    if (!serviceName || !handler) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(dispatchMutex);
    if (!currentDispatch) {
        fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return nullptr;
    }
    for (auto& record : currentDispatch->services) {
        if (record->name == serviceName) {
            record->handler = handler;
            return record.get();
        }
    }
    fail(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
}

BOOL setServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status)
{
    if (!status)
        return fail(ERROR_INVALID_PARAMETER);
    std::wstring name;
    {
        std::lock_guard<std::mutex> lock(dispatchMutex);
        if (!isCurrent(handle))
            return fail(ERROR_INVALID_HANDLE);
        name = handle->name;
    }
    // Sent before the dispatcher learns the state, so that the final report has
    // left before the dispatcher can return and the process end.
    const int sent = sd_notify(0, notifyMessage(name, *status).c_str());
    {
        std::lock_guard<std::mutex> lock(dispatchMutex);
        if (!isCurrent(handle))
            return fail(ERROR_INVALID_HANDLE);
        handle->state = status->dwCurrentState;
        handle->controlsAccepted = status->dwControlsAccepted;
        eventfd_write(currentDispatch->wakeFd, 1);
    }
    if (sent < 0)
        return fail(win32ErrorFromErrno(-sent));
    return 1;
}

}  // namespace platform
