#pragma once

#include "platform/win32_error.h"

// The service control manager. On Linux systemd plays its part: the dispatcher
// runs when systemd started the process, status reports travel by the notify
// protocol, and a registered service is a unit file in the unit directory
// ($QUORVEL_UNIT_DIR, default /etc/systemd/system). systemd is reached on the
// system bus where it runs, or at $QUORVEL_SYSTEMD_BUS (a direct connection to
// its manager) when that is set.
namespace platform {

enum : DWORD {
    // service types
    SERVICE_WIN32_OWN_PROCESS = 0x10,
    SERVICE_WIN32_SHARE_PROCESS = 0x20,

    // service states
    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
    SERVICE_CONTINUE_PENDING = 5,
    SERVICE_PAUSE_PENDING = 6,
    SERVICE_PAUSED = 7,

    // control codes
    SERVICE_CONTROL_STOP = 1,
    SERVICE_CONTROL_PAUSE = 2,
    SERVICE_CONTROL_CONTINUE = 3,
    SERVICE_CONTROL_INTERROGATE = 4,
    SERVICE_CONTROL_SHUTDOWN = 5,

    // accepted controls
    SERVICE_ACCEPT_STOP = 1,
    SERVICE_ACCEPT_PAUSE_CONTINUE = 2,
    SERVICE_ACCEPT_SHUTDOWN = 4,

    // start types
    SERVICE_BOOT_START = 0,
    SERVICE_SYSTEM_START = 1,
    SERVICE_AUTO_START = 2,
    SERVICE_DEMAND_START = 3,
    SERVICE_DISABLED = 4,

    // error control
    SERVICE_ERROR_IGNORE = 0,
    SERVICE_ERROR_NORMAL = 1,

    // access rights on the manager
    SC_MANAGER_CONNECT = 0x0001,
    SC_MANAGER_CREATE_SERVICE = 0x0002,

    // access rights on a service
    SERVICE_QUERY_STATUS = 0x0004,
    SERVICE_STOP = 0x0020,
    DELETE = 0x10000,
};

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, wchar_t** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

// One entry of a dispatch table; an entry with a null name ends the table.
struct SERVICE_TABLE_ENTRYW {
    const wchar_t* lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

struct ServiceStatusRecord;
struct ServiceControlRecord;
using SERVICE_STATUS_HANDLE = ServiceStatusRecord*;
using SC_HANDLE = ServiceControlRecord*;

// Every function below that fails leaves its Win32 error number here, for the
// calling thread, until the next failure.
DWORD lastServiceError();

// Runs the services of the table and returns once each has reported
// SERVICE_STOPPED. Each service-main function runs on a thread of its own with
// the service name as its one argument. SIGTERM becomes SERVICE_CONTROL_STOP,
// handed on the calling thread to every service that reports a state able to
// take it and accepts it (a service still starting gets it once it runs).
// Once the services have stopped, SIGTERM stays blocked on the calling thread
// until the program ends, and those that came meanwhile are dropped.
// Fails with 1063 at once when systemd did not start the process
// ($NOTIFY_SOCKET unset), with 1056 while another dispatch runs, 87 for an
// empty table.
BOOL startServiceCtrlDispatcher(const SERVICE_TABLE_ENTRYW* table);

// Called on a service-main thread: the handle for the service's status
// reports, whose handler gets the controls. Null, with 1063 when no dispatch
// runs or 1060 for a name not in the table.
SERVICE_STATUS_HANDLE registerServiceCtrlHandler(const wchar_t* serviceName, LPHANDLER_FUNCTION handler);

// Reports a service's status to systemd: start pending as a STATUS= text with
// the check point, running as READY=1, stop pending as STOPPING=1, stopped as a
// final STATUS= text.
BOOL setServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

// The manager of the local machine (machineName and databaseName null).
SC_HANDLE openSCManager(const wchar_t* machineName, const wchar_t* databaseName, DWORD desiredAccess);

// Writes the unit file "<serviceName>.service": Description= the display name,
// Type=notify, ExecStart= the program in double quotes (binaryPathName, a full
// path, in double quotes or not; no arguments), User=root for the system
// account, and for SERVICE_AUTO_START WantedBy=multi-user.target with the
// enabling link. Dependencies become Requires= and After=. 1073 when the unit
// exists; 123 for a name other than letters, digits and ":_.-"; 87 for a
// program path that is not absolute or holds a quote, a backslash or a control
// character (systemd would not run it), or a display name that cannot stand on
// one line; 1057 for an account other than the system account.
SC_HANDLE createService(SC_HANDLE manager, const wchar_t* serviceName, const wchar_t* displayName,
                        DWORD desiredAccess, DWORD serviceType, DWORD startType, DWORD errorControl,
                        const wchar_t* binaryPathName, const wchar_t* loadOrderGroup, DWORD* tagId,
                        const wchar_t* dependencies, const wchar_t* serviceStartName,
                        const wchar_t* password);

// A registered service; 1060 when its unit file is missing.
SC_HANDLE openService(SC_HANDLE manager, const wchar_t* serviceName, DWORD desiredAccess);

// SERVICE_CONTROL_STOP only: asks systemd to stop the unit and answers the
// state after the request. 1062 when the unit is not active or systemd does
// not run.
BOOL controlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);

// The unit's state as systemd reports it; SERVICE_STOPPED where systemd does
// not run.
BOOL queryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);

// Removes the unit file and its enabling link; a running unit runs on until it
// is stopped.
BOOL deleteService(SC_HANDLE service);

BOOL closeServiceHandle(SC_HANDLE handle);

}  // namespace platform
