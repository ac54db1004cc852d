#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "support/TemporaryDirectory.h"

// Stands in for systemd's manager on a private socket, as far as installing
// and removing a service asks it: Reload, GetUnit, StopUnit and a unit's
// ActiveState.
class FakeSystemdBus {
public:
    FakeSystemdBus();
    FakeSystemdBus(const FakeSystemdBus&) = delete;
    FakeSystemdBus& operator=(const FakeSystemdBus&) = delete;
    ~FakeSystemdBus();

    // The D-Bus address of the fake.
    std::string address() const;

    // A loaded unit in activeState; an empty state unloads it.
    void setState(const std::string& unit, const std::string& activeState);
    // The state a unit takes when it is asked to stop.
    void setStateAfterStop(const std::string& activeState);

    int reloads() const;
    // "<unit> <mode>" for each StopUnit call.
    std::vector<std::string> stopRequests() const;

private:
    static int reload(sd_bus_message* call, void* self, sd_bus_error* error);
    static int getUnit(sd_bus_message* call, void* self, sd_bus_error* error);
    static int stopUnit(sd_bus_message* call, void* self, sd_bus_error* error);
    static int activeState(sd_bus* bus, const char* path, const char* interface, const char* property,
                           sd_bus_message* reply, void* self, sd_bus_error* error);

    void serve();
    void serveConnection(int fd);

    TemporaryDirectory dir_;
    std::string socketPath_;
    int listenFd_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> states_;
    std::string stateAfterStop_ = "deactivating";
    int reloads_ = 0;
    std::vector<std::string> stopRequests_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};
