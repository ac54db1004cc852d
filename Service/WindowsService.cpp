/*
 * Connects the service control manager's callbacks, which carry no context, to WindowsService
 * objects. RegisterServices copies the list into registeredServices and builds a dispatch table
 * whose entry i is serviceMainEntry<i>, which is tied at compile time to element i. That entry
 * registers controlHandlerEntry<i> as the control handler, stores the status handle and runs
 * serviceMain. serviceMain reports start-pending, calls onStart, launches run on a worker thread
 * and reports running. A stop control reaches handleControl, and stop then interrupts and joins
 * the worker, calls onStop and reports stopped.
 */
#include "Service/WindowsService.h"

#include <array>
#include <exception>
#include <utility>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/lock_types.hpp>

using namespace platform;

namespace {

// Sets the size of both entry tables and the most services RegisterServices accepts, so raising it
// instantiates more entry templates.
const std::size_t maxServices = 32;
const char* const tooManyServices = "Logic error: too many services, RegisterServices should have checked this";

template <std::size_t... I>
constexpr std::array<LPSERVICE_MAIN_FUNCTIONW, sizeof...(I)> serviceMainEntries(std::index_sequence<I...>)
{
    // Expands to one pointer per index, e.g. indices 0, 1, 2 give serviceMainEntry<0>, <1>, <2>;
    // the index baked into each one is the only way it finds its service.
    return {{&serviceMainEntry<I>...}};
}

template <std::size_t... I>
constexpr std::array<LPHANDLER_FUNCTION, sizeof...(I)> controlHandlerEntries(std::index_sequence<I...>)
{
    return {{&controlHandlerEntry<I>...}};
}

// Empties registeredServices however the dispatch ends.
struct RegistrationScope {
    // Fills the global before the dispatcher can call any entry, and the destructor empties it
    // again so a later RegisterServices call passes the empty check.
    explicit RegistrationScope(const ServiceList& services) { registeredServices = services; }
    RegistrationScope(const RegistrationScope&) = delete;
    RegistrationScope& operator=(const RegistrationScope&) = delete;
    ~RegistrationScope() { registeredServices.clear(); }
};

}  // namespace

ServiceList registeredServices;
boost::mutex registrationMutex;

template <std::size_t I>
void serviceMainEntry(DWORD argc, wchar_t** argv)
{
    const std::shared_ptr<WindowsService> service = registeredServices[I];
    service->statusHandle = registerServiceCtrlHandler(service->serviceName(), controlHandlerEntryFor(I));
    service->serviceMain(argc, argv);
}

template <std::size_t I>
void controlHandlerEntry(DWORD control)
{
    // The dispatcher's list outlives every control call.
    registeredServices[I]->handleControl(control);
}

LPSERVICE_MAIN_FUNCTIONW serviceMainEntryFor(std::size_t index)
{
    // Built once at compile time, so a lookup costs nothing at run time; index 32 or more throws
    // the text.
    static constexpr auto entries = serviceMainEntries(std::make_index_sequence<maxServices>());
    if (index >= entries.size())
        throw tooManyServices;
    return entries[index];
}

LPHANDLER_FUNCTION controlHandlerEntryFor(std::size_t index)
{
    static constexpr auto entries = controlHandlerEntries(std::make_index_sequence<maxServices>());
    if (index >= entries.size())
        throw tooManyServices;
    return entries[index];
}

BOOL RegisterServices(const ServiceList& services)
{
    // A call made while a dispatch runs, on any thread, is refused at once
    // rather than waiting for the dispatch (or, on the dispatcher's own
    // thread, deadlocking).
    boost::unique_lock<boost::mutex> lock(registrationMutex, boost::try_to_lock);
    if (!lock.owns_lock() || !registeredServices.empty())
        return 0;
    if (services.size() > maxServices)
        return 0;

    // The extra value-initialised entry after the last service ends the table, as the dispatcher
    // requires; with 32 services, index 32 is that terminator.
    std::array<SERVICE_TABLE_ENTRYW, maxServices + 1> table{};
    for (std::size_t i = 0; i < services.size(); ++i)
        table[i] = SERVICE_TABLE_ENTRYW{services[i]->serviceName(), serviceMainEntryFor(i)};

    // Set up only after the table is built; the list is cleared when startServiceCtrlDispatcher
    // returns or throws.
    RegistrationScope registration(services);
    return startServiceCtrlDispatcher(table.data());
}

WindowsService::WindowsService()
    : checkPoint(0), status(), statusHandle(nullptr)
{
}

WindowsService::~WindowsService() = default;

void WindowsService::onStart(DWORD, wchar_t**)
{
}

void WindowsService::onStop()
{
}

void WindowsService::handleControl(DWORD control)
{
    if (control == SERVICE_CONTROL_STOP)
        stop();
}

void WindowsService::serviceMain(DWORD argc, wchar_t** argv)
{
    // Pending reports carry 1, 2, 3 and so on, while running and stopped reports carry 0.
    checkPoint = 1;
    status.dwServiceType = SERVICE_WIN32_SHARE_PROCESS;
    status.dwWin32ExitCode = 0;
    status.dwServiceSpecificExitCode = 0;
    try {
        setStatus(SERVICE_START_PENDING, 0, 0);
        onStart(argc, argv);
        // Started only after onStart returns; if onStart throws, no thread exists and stopped is
        // reported.
        workerThread = std::make_unique<boost::thread>([this] { run(); });
        setStatus(SERVICE_RUNNING, 0, 0);
    } catch (const std::exception&) {
        setStatus(SERVICE_STOPPED, 0, 0);
    }
}

void WindowsService::setStatus(DWORD state, DWORD win32ExitCode, DWORD waitHint)
{
    boost::lock_guard<boost::mutex> lock(statusMutex);
    status.dwCurrentState = state;
    status.dwWin32ExitCode = win32ExitCode;
    status.dwWaitHint = waitHint;
    if (state == SERVICE_RUNNING || state == SERVICE_STOPPED)
        status.dwCheckPoint = 0;
    else
        status.dwCheckPoint = checkPoint++;
    // Asked again on every report, so the accepted controls can follow the state.
    status.dwControlsAccepted = controlsAccepted();
    setServiceStatus(statusHandle, &status);
}

void WindowsService::stop()
{
    // Kept so that a stop that throws reports the service back in its earlier state, e.g. running.
    const DWORD previousState = status.dwCurrentState;
    try {
        setStatus(SERVICE_STOP_PENDING, 0, 0);
        workerThread->interrupt();
        workerThread->join();
        onStop();
        setStatus(SERVICE_STOPPED, 0, 0);
    } catch (const std::exception&) {
        setStatus(previousState, 0, 0);
    }
}
