/*
 * Registers and unregisters this program's services with the Windows service control manager,
 * printing each outcome on standard output. installService gets the program's path, converts it
 * from UTF-8 to wide text and registers it in quotes. removeService asks the service to stop,
 * polls its state once a second while it is stop-pending, and then deletes it. Failures are
 * printed with their error code and end the call without throwing.
 */
#include "Service/ServiceInstall.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <boost/locale/encoding_utf.hpp>

#include "platform/module_path.h"

using namespace platform;

namespace {

const std::size_t maxServices = 32;
// Used both for the pause after the stop request and for each pause between status queries.
const std::chrono::milliseconds stopPoll(1000);

std::string utf8(const wchar_t* text)
{
    return boost::locale::conv::utf_to_utf<char>(text);
}

// The running program's full path; false, with the error left in err, when it is unknown
// or is no UTF-8 text (any other conversion would register another program).
bool programPath(std::wstring& path, DWORD& err)
{
    // A zero length means failure; the error is read at once, before a later call can overwrite
    // it.
    char buffer[maxPath];
    if (executableFileName(buffer, maxPath) == 0) {
        err = lastWin32Error();
        return false;
    }
    try {
        // stop makes an invalid UTF-8 sequence throw instead of being skipped, so no altered path
        // is ever registered.
        path = boost::locale::conv::utf_to_utf<wchar_t>(buffer, boost::locale::conv::stop);
    } catch (const boost::locale::conv::conversion_error&) {
        err = ERROR_NO_UNICODE_TRANSLATION;
        return false;
    }
    return true;
}

void printError(const char* format, DWORD err)
{
    // The code is widened to unsigned long to match the %lx in each format passed here; the flush
    // puts the text out before any later sleep.
    std::printf(format, static_cast<unsigned long>(err));
    std::fflush(stdout);
}

void printForService(const char* format, const wchar_t* serviceName)
{
    std::printf(format, utf8(serviceName).c_str());
    std::fflush(stdout);
}

}  // namespace

void installAllServices(const ServiceList& services)
{
    if (services.size() > maxServices)
        return;
    for (const auto& service : services)
        installService(service->serviceName(), service->displayName(), service->startType(),
                       service->dependencies(), service->accountName(), service->password());
}

void removeAllServices(const ServiceList& services)
{
    if (services.size() > maxServices)
        return;
    for (const auto& service : services)
        removeService(service->serviceName());
}

void installService(const wchar_t* serviceName, const wchar_t* displayName, DWORD startType,
                    const wchar_t* dependencies, const wchar_t* accountName, const wchar_t* password)
{
    std::wstring path;
    DWORD err = ERROR_SUCCESS;
    if (!programPath(path, err)) {
        printError("GetModuleFileName failed, GetLastError: 0x%08lx\n", err);
        return;
    }
    // Connect and create rights are all this function needs; the manager handle is closed at the
    // end on every path past this check.
    const SC_HANDLE manager = openSCManager(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
    if (!manager) {
        printError("OpenSCManager failed, GetLastError: 0x%08lx\n", lastServiceError());
        return;
    }
    // Quoted, so that a path with blanks names this program and no other.
    const std::wstring command = L"\"" + path + L"\"";
    // The new handle is only closed again, so query-status access is enough; the two nulls leave
    // out a load order group and a tag.
    const SC_HANDLE service =
        createService(manager, serviceName, displayName, SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                      startType, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, dependencies,
                      accountName, password);
    if (!service) {
        printError("CreateService failed, GetLastError: 0x%08lx\n", lastServiceError());
    } else {
        printForService("%s is installed.\n", serviceName);
        closeServiceHandle(service);
    }
    closeServiceHandle(manager);
}

void removeService(const wchar_t* serviceName)
{
    const SC_HANDLE manager = openSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) {
        printError("OpenSCManager failed w/err 0x%08lx\n", lastServiceError());
        return;
    }
    const SC_HANDLE service = openService(manager, serviceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (!service) {
        printError("OpenService failed, GetLastError: 0x%08lx\n", lastServiceError());
        closeServiceHandle(manager);
        return;
    }

    SERVICE_STATUS status{};
    // A refused stop request is not reported; deletion is attempted either way.
    if (controlService(service, SERVICE_CONTROL_STOP, &status)) {
        printForService("Stopping %s.", serviceName);
        std::this_thread::sleep_for(stopPoll);
        SERVICE_STATUS queried{};
        // status keeps the last state that was read; if a query fails the loop ends on that state,
        // so a service last seen stop-pending is printed as failed to stop.
        while (queryServiceStatus(service, &queried)) {
            status = queried;
            if (status.dwCurrentState != SERVICE_STOP_PENDING)
                break;
            std::printf(".");
            std::fflush(stdout);
            std::this_thread::sleep_for(stopPoll);
        }
        printForService(status.dwCurrentState == SERVICE_STOPPED ? "\n%s is stopped.\n" : "\n%s failed to stop.\n",
                        serviceName);
    }
    if (deleteService(service))
        printForService("%s is removed.\n", serviceName);
    else
        printError("DeleteService failed w/err 0x%08lx\n", lastServiceError());
    closeServiceHandle(manager);
    closeServiceHandle(service);
}
