/*
 * Keeps systemd service units in a unit directory and answers for them through manager and service
 * handles. Each handle is a heap record that stays in a live set from newHandle until
 * closeServiceHandle, so every call first checks it with validHandle. createService checks and
 * converts its arguments, writes a new unit file and, for auto-start, a wants link, then asks
 * systemd to reload; deleteService removes both and reloads again. controlService and
 * queryServiceStatus ask systemd over D-Bus for the unit's ActiveState and map it to a
 * SERVICE_STATUS. Each failure is recorded with detail::fail and returned as null or 0.
 */
#include "platform/service_control.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>

#include "service_internal.h"

namespace platform {

// What a manager or service handle stands for.
struct ServiceControlRecord {
    // Chooses which calls accept the record: validHandle refuses a service handle where a manager
    // handle is wanted, and the reverse.
    bool isManager;
    std::string unitDir;
    std::string serviceName;  // empty for the manager
    // The desiredAccess as given; each operation tests its own bit here, and opening checks only
    // the bits whose file access it can test then.
    DWORD access;
};

namespace {

using detail::fail;
using detail::utf8;

const char* const defaultUnitDir = "/etc/systemd/system";
const char* const wantsDirName = "multi-user.target.wants";
// Bounds the name together with ".service": a 247-character name gives 255 and passes, and 248
// fails.
const std::size_t maxUnitNameLength = 255;

// Live handles, so that a closed or foreign handle is refused, not followed.
std::mutex handlesMutex;
// Holds the records from newHandle until closeServiceHandle erases them; only a pointer found here
// is ever dereferenced as a handle.
std::set<ServiceControlRecord*> liveHandles;

SC_HANDLE newHandle(bool isManager, const std::string& unitDir, const std::string& serviceName,
                    DWORD access)
{
    // The unique_ptr frees the record if the insert throws; ownership passes to the caller only
    // after the record is registered.
    auto record = std::make_unique<ServiceControlRecord>(
        ServiceControlRecord{isManager, unitDir, serviceName, access});
    std::lock_guard<std::mutex> lock(handlesMutex);
    liveHandles.insert(record.get());
    return record.release();
}

ServiceControlRecord* validHandle(SC_HANDLE handle, bool isManager)
{
    std::lock_guard<std::mutex> lock(handlesMutex);
    // The short-circuit reads isManager only once the pointer is known to be live.
    if (liveHandles.count(handle) == 0 || handle->isManager != isManager) {
        fail(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return handle;
}

SC_HANDLE failHandle(DWORD err)
{
    fail(err);
    return nullptr;
}

std::string unitDirectory()
{
    // An unset or empty variable falls back to the default directory.
    const char* dir = std::getenv("QUORVEL_UNIT_DIR");
    return dir && *dir ? dir : defaultUnitDir;
}

// A service name becomes a file name and a unit name: letters, digits and
// ":_.-" only, so that it can name no other file.
bool isValidServiceName(const wchar_t* name)
{
    // The count is in wide characters; since only ASCII is accepted below, it equals the byte
    // length of the UTF-8 file name.
    if (!name || !*name || std::wcslen(name) + std::strlen(".service") > maxUnitNameLength)
        return false;
    for (const wchar_t* c = name; *c; ++c) {
        const bool alnum = (*c >= L'a' && *c <= L'z') || (*c >= L'A' && *c <= L'Z') ||
                           (*c >= L'0' && *c <= L'9');
        if (!alnum && !std::wcschr(L":_.-", *c))
            return false;
    }
    return true;
}

std::string unitFileName(const std::string& serviceName)
{
    return serviceName + ".service";
}

bool equalsIgnoringCase(const wchar_t* a, const wchar_t* b)
{
    for (; *a && *b; ++a, ++b) {
        // Folds ASCII letters only; any other character must match exactly.
        const wchar_t la = (*a >= L'A' && *a <= L'Z') ? *a - L'A' + L'a' : *a;
        const wchar_t lb = (*b >= L'A' && *b <= L'Z') ? *b - L'A' + L'a' : *b;
        if (la != lb)
            return false;
    }
    // Equal only when both strings end together, so "LocalSystemX" differs from "LocalSystem".
    return *a == *b;
}

// The accounts that run as root; no other account is known here.
bool isSystemAccount(const wchar_t* account)
{
    // A null account is taken as the system account, so the unit always gets User=root.
    return !account || equalsIgnoringCase(account, L"NT AUTHORITY\\SYSTEM") ||
           equalsIgnoringCase(account, L"LocalSystem") || equalsIgnoringCase(account, L".\\LocalSystem");
}

bool hasControlCharacter(const std::string& text)
{
    // Counts DEL and every character below space, newline and tab included, since each would break
    // a unit line.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// The program of a command: a full path, in double quotes or not, taken as it
// stands between them. systemd refuses to run a program whose path holds a
// quote or a backslash, so such a path is refused here.
bool programPath(const wchar_t* command, std::string& path)
{
    if (!command)
        return false;
    std::wstring text = command;
    // Quotes are stripped only when they enclose the whole command: "\"/opt/svc\"" gives /opt/svc,
    // while "\"/opt/svc\" -a" keeps its quote and fails the leading-slash test.
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"')
        text = text.substr(1, text.size() - 2);
    path = utf8(text.c_str());
    // Requires an absolute path; an unquoted command with arguments passes as one path, spaces
    // included.
    return !path.empty() && path.front() == '/' && !hasControlCharacter(path) &&
           path.find_first_of("\"'\\") == std::string::npos;
}

// "%" starts a specifier wherever systemd reads a unit, so it is doubled.
std::string withoutSpecifiers(const std::string& text)
{
    std::string plain;
    for (char c : text) {
        // Each "%" is kept and doubled: "50% done" becomes "50%% done".
        plain += c;
        if (c == '%')
            plain += c;
    }
    return plain;
}

// Description= text; a control character or a final backslash (which
// continues the line) cannot be written.
bool descriptionText(const std::string& name, std::string& text)
{
    if (hasControlCharacter(name) || (!name.empty() && name.back() == '\\'))
        return false;
    text = withoutSpecifiers(name);
    return true;
}

// The names of a multi-string; false when one is not a service name.
bool dependencyNames(const wchar_t* dependencies, std::vector<std::string>& names)
{
    // A multi-string is names each ending in a null, closed by an empty name: L"a\0b\0\0" gives
    // {"a", "b"}; a null pointer gives no names.
    for (const wchar_t* name = dependencies; name && *name; name += std::wcslen(name) + 1) {
        if (!isValidServiceName(name))
            return false;
        names.push_back(utf8(name));
    }
    return true;
}

std::string unitText(const std::string& description, const std::vector<std::string>& dependencies,
                     const std::string& program, bool autoStart)
{
    // The description was already checked and escaped by descriptionText, so it cannot end the
    // line early.
    std::string text = "[Unit]\nDescription=" + description + "\n";
    for (const std::string& dependency : dependencies)
        text += "Requires=" + unitFileName(dependency) + "\nAfter=" + unitFileName(dependency) + "\n";
    // Type=notify makes systemd wait for READY=1, which the dispatcher sends when a service
    // reports SERVICE_RUNNING; the path is quoted since it may hold spaces.
    text += "\n[Service]\nType=notify\nExecStart=\"" + withoutSpecifiers(program) + "\"\nUser=root\n";
    // Only auto-start units get an [Install] section; demand-start and disabled units are written
    // without one.
    if (autoStart)
        text += "\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

// Creates path with text; fails with 1073 when it exists.
DWORD writeNewUnitFile(const std::string& path, const std::string& text)
{
    // O_EXCL makes creation fail rather than overwrite a unit of the same name, even one made
    // between two calls.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno == EEXIST ? ERROR_SERVICE_EXISTS : lastWin32Error();
    DWORD err = ERROR_SUCCESS;
    // Repeats until every byte is written, since write may take part of the buffer or be
    // interrupted.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = lastWin32Error();
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && err == ERROR_SUCCESS)
        err = lastWin32Error();
    // A unit that failed to be written whole is removed so that no partial file is left for
    // systemd.
    if (err != ERROR_SUCCESS)
        ::unlink(path.c_str());
    return err;
}

// The link that enabling makes: multi-user.target.wants/<unit>, relative to its folder.
DWORD enableUnit(const std::string& unitDir, const std::string& fileName)
{
    const std::string wants = unitDir + "/" + wantsDirName;
    // An existing wants folder is fine; any other mkdir failure stops the enable.
    if (::mkdir(wants.c_str(), 0755) != 0 && errno != EEXIST)
        return lastWin32Error();
    const std::string link = wants + "/" + fileName;
    // The relative target resolves from inside the wants folder to the unit file beside it.
    const std::string target = "../" + fileName;
    if (::symlink(target.c_str(), link.c_str()) == 0)
        return ERROR_SUCCESS;
    // A link left by an earlier unit of that name is replaced.
    if (errno == EEXIST && ::unlink(link.c_str()) == 0 && ::symlink(target.c_str(), link.c_str()) == 0)
        return ERROR_SUCCESS;
    return lastWin32Error();
}

// systemd's manager on D-Bus.
using Bus = std::unique_ptr<sd_bus, sd_bus* (*)(sd_bus*)>;

const char* const systemdService = "org.freedesktop.systemd1";
const char* const systemdPath = "/org/freedesktop/systemd1";
const char* const managerInterface = "org.freedesktop.systemd1.Manager";

// A connection to systemd, or none where systemd does not run.
Bus connectSystemd()
{
    sd_bus* bus = nullptr;
    // A nonempty QUORVEL_SYSTEMD_BUS names the bus to use; otherwise the system bus is opened only
    // when the machine was booted with systemd.
    const char* address = std::getenv("QUORVEL_SYSTEMD_BUS");
    if (address && *address) {
        if (sd_bus_new(&bus) < 0)
            return Bus(nullptr, sd_bus_flush_close_unref);
        // On failure the half-opened bus is released and an empty Bus returned.
        if (sd_bus_set_address(bus, address) < 0 || sd_bus_start(bus) < 0)
            return Bus(sd_bus_flush_close_unref(bus), sd_bus_flush_close_unref);
    } else if (sd_booted() <= 0 || sd_bus_open_system(&bus) < 0) {
        return Bus(nullptr, sd_bus_flush_close_unref);
    }
    return Bus(bus, sd_bus_flush_close_unref);
}

// Both optional strings are always passed; the types signature decides how many of them sd-bus
// reads.
int callManager(sd_bus* bus, const char* method, sd_bus_error* error, sd_bus_message** reply,
                const char* types, const char* arg1 = nullptr, const char* arg2 = nullptr)
{
    return sd_bus_call_method(bus, systemdService, systemdPath, managerInterface, method, error, reply,
                              types, arg1, arg2);
}

// Tells systemd that unit files changed; a failure leaves the change to its next reload.
void reloadSystemd()
{
    Bus bus = connectSystemd();
    if (!bus)
        return;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The result is ignored: the unit files are already written, and a missed reload is left to
    // systemd's next one.
    callManager(bus.get(), "Reload", &error, nullptr, "");
    sd_bus_error_free(&error);
}

// The unit's ActiveState; empty when systemd has not loaded the unit. A negative
// errno on failure.
int unitActiveState(sd_bus* bus, const std::string& unit, std::string& state)
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // A NoSuchUnit error is not a failure: the state is left empty, which serviceState maps to
    // SERVICE_STOPPED.
    int r = callManager(bus, "GetUnit", &error, &reply, "s", unit.c_str());
    if (r < 0) {
        const bool notLoaded = sd_bus_error_has_name(&error, "org.freedesktop.systemd1.NoSuchUnit");
        sd_bus_error_free(&error);
        if (!notLoaded)
            return r;
        state.clear();
        return 0;
    }
    const char* path = nullptr;
    r = sd_bus_message_read(reply, "o", &path);
    // The object path points into the reply, so it is copied before the reply is released.
    const std::string unitPath = r >= 0 ? path : "";
    sd_bus_message_unref(reply);
    if (r < 0)
        return r;
    char* value = nullptr;
    r = sd_bus_get_property_string(bus, systemdService, unitPath.c_str(), "org.freedesktop.systemd1.Unit",
                                   "ActiveState", &error, &value);
    sd_bus_error_free(&error);
    if (r < 0)
        return r;
    state = value;
    std::free(value);
    return 0;
}

DWORD serviceState(const std::string& activeState)
{
    // Reloading and refreshing units still run, so they count as running.
    if (activeState == "active" || activeState == "reloading" || activeState == "refreshing")
        return SERVICE_RUNNING;
    if (activeState == "activating")
        return SERVICE_START_PENDING;
    if (activeState == "deactivating")
        return SERVICE_STOP_PENDING;
    // Covers "inactive", "failed", an empty state and any other value.
    return SERVICE_STOPPED;
}

void fillStatus(SERVICE_STATUS* status, DWORD state)
{
    *status = SERVICE_STATUS{};
    // Every unit is reported as its own process, the type createService ignores.
    status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status->dwCurrentState = state;
    // systemd stops a running unit with SIGTERM, at shutdown as on request.
    status->dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
}

}  // namespace

SC_HANDLE openSCManager(const wchar_t* machineName, const wchar_t* /*databaseName*/, DWORD desiredAccess)
{
    // Only the local machine is served; an empty name counts as local.
    if (machineName && *machineName)
        return failHandle(ERROR_NOT_SUPPORTED);
    const std::string dir = unitDirectory();
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0)
        return failHandle(lastWin32Error());
    if (!S_ISDIR(st.st_mode))
        return failHandle(ERROR_PATH_NOT_FOUND);
    // Directory write access is tested only when services are to be created.
    if ((desiredAccess & SC_MANAGER_CREATE_SERVICE) && ::access(dir.c_str(), W_OK) != 0)
        return failHandle(ERROR_ACCESS_DENIED);
    return newHandle(true, dir, std::string(), desiredAccess);
}

SC_HANDLE createService(SC_HANDLE manager, const wchar_t* serviceName, const wchar_t* displayName,
                        DWORD desiredAccess, DWORD /*serviceType*/, DWORD startType, DWORD /*errorControl*/,
                        const wchar_t* binaryPathName, const wchar_t* /*loadOrderGroup*/, DWORD* /*tagId*/,
                        const wchar_t* dependencies, const wchar_t* serviceStartName,
                        const wchar_t* /*password*/)
{
    const ServiceControlRecord* record = validHandle(manager, true);
    if (!record)
        return nullptr;
    if (!(record->access & SC_MANAGER_CREATE_SERVICE))
        return failHandle(ERROR_ACCESS_DENIED);
    if (!isValidServiceName(serviceName))
        return failHandle(ERROR_INVALID_NAME);
    // Boot-start and system-start types fall below SERVICE_AUTO_START and are refused.
    if (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED)
        return failHandle(ERROR_INVALID_PARAMETER);
    if (!isSystemAccount(serviceStartName))
        return failHandle(ERROR_INVALID_SERVICE_ACCOUNT);
    std::string program;
    std::string description;
    std::vector<std::string> dependencyList;
    // The display name defaults to the service name for Description=.
    if (!programPath(binaryPathName, program) ||
        !descriptionText(utf8(displayName ? displayName : serviceName), description))
        return failHandle(ERROR_INVALID_PARAMETER);
    if (!dependencyNames(dependencies, dependencyList))
        return failHandle(ERROR_INVALID_NAME);

    const std::string name = utf8(serviceName);
    const std::string fileName = unitFileName(name);
    const std::string unitPath = record->unitDir + "/" + fileName;
    const bool autoStart = startType == SERVICE_AUTO_START;
    DWORD err = writeNewUnitFile(unitPath, unitText(description, dependencyList, program, autoStart));
    // When enabling fails the new unit file is removed, so a service is created either with its
    // link or not at all.
    if (err == ERROR_SUCCESS && autoStart) {
        err = enableUnit(record->unitDir, fileName);
        if (err != ERROR_SUCCESS)
            ::unlink(unitPath.c_str());
    }
    if (err != ERROR_SUCCESS)
        return failHandle(err);
    // systemd learns of the new unit only after this reload, which may fail silently.
    reloadSystemd();
    return newHandle(false, record->unitDir, name, desiredAccess);
}

SC_HANDLE openService(SC_HANDLE manager, const wchar_t* serviceName, DWORD desiredAccess)
{
    const ServiceControlRecord* record = validHandle(manager, true);
    if (!record)
        return nullptr;
    if (!isValidServiceName(serviceName))
        return failHandle(ERROR_INVALID_NAME);
    const std::string name = utf8(serviceName);
    const std::string unitPath = record->unitDir + "/" + unitFileName(name);
    struct stat st;
    // lstat counts a unit file that is a symbolic link as present without following it.
    if (::lstat(unitPath.c_str(), &st) != 0)
        return failHandle(errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : lastWin32Error());
    // Deleting unlinks from the unit directory, so DELETE access needs it writable.
    if ((desiredAccess & DELETE) && ::access(record->unitDir.c_str(), W_OK) != 0)
        return failHandle(ERROR_ACCESS_DENIED);
    return newHandle(false, record->unitDir, name, desiredAccess);
}

BOOL controlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status)
{
    const ServiceControlRecord* record = validHandle(service, false);
    if (!record)
        return 0;
    // SERVICE_CONTROL_STOP is the only control offered.
    if (control != SERVICE_CONTROL_STOP)
        return fail(ERROR_INVALID_SERVICE_CONTROL);
    if (!(record->access & SERVICE_STOP))
        return fail(ERROR_ACCESS_DENIED);
    if (!status)
        return fail(ERROR_INVALID_PARAMETER);
    Bus bus = connectSystemd();
    // Without systemd no unit can be running.
    if (!bus)
        return fail(ERROR_SERVICE_NOT_ACTIVE);
    const std::string unit = unitFileName(record->serviceName);
    std::string state;
    int r = unitActiveState(bus.get(), unit, state);
    if (r < 0)
        return fail(win32ErrorFromErrno(-r));
    const DWORD current = serviceState(state);
    if (current == SERVICE_STOPPED)
        return fail(ERROR_SERVICE_NOT_ACTIVE);
    // A unit that is starting or stopping is refused, as is a stop while a stop is pending.
    if (current != SERVICE_RUNNING)
        return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);

    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The "replace" job mode lets the stop job take the place of a pending job for the unit.
    r = callManager(bus.get(), "StopUnit", &error, nullptr, "ss", unit.c_str(), "replace");
    sd_bus_error_free(&error);
    if (r < 0)
        return fail(win32ErrorFromErrno(-r));
    // The stop job is queued: stop pending until systemd reports the unit inactive.
    r = unitActiveState(bus.get(), unit, state);
    // A failed second query counts as still stopping, not as an error, since the stop job is
    // already queued.
    fillStatus(status, r >= 0 && serviceState(state) == SERVICE_STOPPED ? SERVICE_STOPPED : SERVICE_STOP_PENDING);
    return 1;
}

BOOL queryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status)
{
    const ServiceControlRecord* record = validHandle(service, false);
    if (!record)
        return 0;
    if (!(record->access & SERVICE_QUERY_STATUS))
        return fail(ERROR_ACCESS_DENIED);
    if (!status)
        return fail(ERROR_INVALID_PARAMETER);
    Bus bus = connectSystemd();
    std::string state;
    // Without systemd the state stays empty and is reported as stopped.
    if (bus) {
        const int r = unitActiveState(bus.get(), unitFileName(record->serviceName), state);
        if (r < 0)
            return fail(win32ErrorFromErrno(-r));
    }
    fillStatus(status, serviceState(state));
    return 1;
}

BOOL deleteService(SC_HANDLE service)
{
    const ServiceControlRecord* record = validHandle(service, false);
    if (!record)
        return 0;
    if (!(record->access & DELETE))
        return fail(ERROR_ACCESS_DENIED);
    const std::string fileName = unitFileName(record->serviceName);
    if (::unlink((record->unitDir + "/" + fileName).c_str()) != 0)
        return fail(errno == ENOENT ? ERROR_SERVICE_MARKED_FOR_DELETE : lastWin32Error());
    const std::string link = record->unitDir + "/" + wantsDirName + "/" + fileName;
    struct stat st;
    // Only a symbolic link is removed, so a plain file of that name in the wants folder is left.
    if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        ::unlink(link.c_str());
    reloadSystemd();
    return 1;
}

BOOL closeServiceHandle(SC_HANDLE handle)
{
    {
        std::lock_guard<std::mutex> lock(handlesMutex);
        // Erasing first means a second close of the same handle is refused instead of deleting
        // twice.
        if (liveHandles.erase(handle) == 0)
            return fail(ERROR_INVALID_HANDLE);
    }
    // The record is freed outside the lock; it is no longer in the live set, so no call can reach
    // it.
    delete handle;
    return 1;
}

}  // namespace platform
