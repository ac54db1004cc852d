/*
 * A WindowsService whose only per-instance state is its name. Every other install property is a
 * constant: demand start, the "NT AUTHORITY\\SYSTEM" account, no password, and acceptance of stop
 * and shutdown only.
 */
#pragma once

#include <string>
#include <utility>

#include "Service/WindowsService.h"

// The names and start settings of the tests' services; they differ only in name and work.
class FixedTestService : public WindowsService {
public:
    explicit FixedTestService(std::wstring name) : name_(std::move(name)) {}

    const wchar_t* serviceName() const override { return name_.c_str(); }
    const wchar_t* displayName() const override { return L"Frame test service"; }
    platform::DWORD startType() const override { return platform::SERVICE_DEMAND_START; }
    // The literal adds its own terminator to the "\0", which gives the double-null end of an empty
    // dependency list.
    const wchar_t* dependencies() const override { return L"\0"; }
    const wchar_t* accountName() const override { return L"NT AUTHORITY\\SYSTEM"; }
    const wchar_t* password() const override { return nullptr; }
    platform::DWORD controlsAccepted() const override
    {
        return platform::SERVICE_ACCEPT_STOP | platform::SERVICE_ACCEPT_SHUTDOWN;
    }

private:
    std::wstring name_;
};
