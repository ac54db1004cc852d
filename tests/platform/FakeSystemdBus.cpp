/*
 * Serves a small D-Bus imitation of systemd's manager on a Unix socket inside a temporary
 * directory. The constructor binds and listens, then starts one thread running serve, which polls
 * the listening socket every 50 ms and hands each accepted connection to serveConnection until the
 * client leaves or the fake is stopping, so clients are served one after another, never side by
 * side. Inside a connection, sd-bus sends Reload, GetUnit and StopUnit to static handlers on the
 * manager object, and reads of ActiveState on any path under the unit prefix to activeState; each
 * handler gets the fake back through its userdata pointer. Unit states, the reload count and the
 * stop requests are guarded by mutex_, so tests set and read them from their own thread while the
 * server thread answers. The destructor sets stopping_ and joins the thread, which sees the flag
 * within one 50 ms poll or wait.
 */
#include "FakeSystemdBus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>

namespace {

// Shared by the paths unitObjectPath builds and the fallback vtable registered in serveConnection,
// so every unit path made here falls under that fallback and reaches activeState.
const char* const unitPathPrefix = "/org/freedesktop/systemd1/unit";

// A unit's object path: "/" and other bytes outside [A-Za-z0-9] as _xx, as systemd writes them.
std::string unitObjectPath(const std::string& unit)
{
    // Each byte outside [A-Za-z0-9] becomes '_' followed by its high and low nibble in lower-case
    // hex. For example, "a.service" gives ".../unit/a_2eservice": '.' is 0x2e, so the high nibble
    // is 2 and the low nibble is e. Reading bytes as unsigned char keeps values above 127
    // non-negative for isalnum and the shift.
    static const char hex[] = "0123456789abcdef";
    std::string path = std::string(unitPathPrefix) + "/";
    for (unsigned char c : unit) {
        if (std::isalnum(c)) {
            path += static_cast<char>(c);
        } else {
            path += '_';
            path += hex[c >> 4];
            path += hex[c & 15];
        }
    }
    return path;
}

}  // namespace

// Members are initialised in declaration order, with dir_ before socketPath_ and socketPath_
// before listenFd_, so dir_.path() already exists here.
FakeSystemdBus::FakeSystemdBus()
    : socketPath_(dir_.path() + "/systemd-private"), listenFd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path has to fit into sun_path together with its terminating NUL, so a size equal to
    // sun_path is refused too.
    if (listenFd_ < 0 || socketPath_.size() >= sizeof address.sun_path)
        throw std::runtime_error("no socket at " + socketPath_);
    // Copies the terminating NUL as well, which ends the path inside the zeroed address.
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 4) != 0)
        throw std::runtime_error("cannot listen at " + socketPath_);
    // The thread starts only once the socket listens, so serve never polls a descriptor that is
    // not yet bound.
    thread_ = std::thread([this] { serve(); });
}

// The listening socket is closed only after the join, so serve never polls a closed descriptor.
FakeSystemdBus::~FakeSystemdBus()
{
    stopping_ = true;
    thread_.join();
    ::close(listenFd_);
}

std::string FakeSystemdBus::address() const
{
    return "unix:path=" + socketPath_;
}

// An empty state counts as "not loaded": GetUnit and StopUnit then answer NoSuchUnit.
void FakeSystemdBus::setState(const std::string& unit, const std::string& activeState)
{
    std::lock_guard<std::mutex> lock(mutex_);
    states_[unit] = activeState;
}

void FakeSystemdBus::setStateAfterStop(const std::string& activeState)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stateAfterStop_ = activeState;
}

int FakeSystemdBus::reloads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return reloads_;
}

std::vector<std::string> FakeSystemdBus::stopRequests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return stopRequests_;
}

// Counts the call under the lock, then replies with an empty body, matching the "" out signature
// in the vtable.
int FakeSystemdBus::reload(sd_bus_message* call, void* self, sd_bus_error*)
{
    auto* fake = static_cast<FakeSystemdBus*>(self);
    {
        std::lock_guard<std::mutex> lock(fake->mutex_);
        ++fake->reloads_;
    }
    return sd_bus_reply_method_return(call, "");
}

// A negative result from reading the argument is returned as it is, and sd-bus turns it into an
// error reply. Note that operator[] adds an empty entry for an unknown name, and that entry still
// reads as not loaded.
int FakeSystemdBus::getUnit(sd_bus_message* call, void* self, sd_bus_error*)
{
    auto* fake = static_cast<FakeSystemdBus*>(self);
    const char* unit = nullptr;
    const int r = sd_bus_message_read(call, "s", &unit);
    if (r < 0)
        return r;
    std::lock_guard<std::mutex> lock(fake->mutex_);
    if (fake->states_[unit].empty())
        return sd_bus_reply_method_errorf(call, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not loaded.", unit);
    return sd_bus_reply_method_return(call, "o", unitObjectPath(unit).c_str());
}

// The request is recorded before the unit is checked, so stopRequests also lists calls for units
// that are not loaded. A loaded unit takes stateAfterStop_ at once, and every reply carries the
// same job path.
int FakeSystemdBus::stopUnit(sd_bus_message* call, void* self, sd_bus_error*)
{
    auto* fake = static_cast<FakeSystemdBus*>(self);
    const char* unit = nullptr;
    const char* mode = nullptr;
    const int r = sd_bus_message_read(call, "ss", &unit, &mode);
    if (r < 0)
        return r;
    std::lock_guard<std::mutex> lock(fake->mutex_);
    fake->stopRequests_.push_back(std::string(unit) + " " + mode);
    if (fake->states_[unit].empty())
        return sd_bus_reply_method_errorf(call, "org.freedesktop.systemd1.NoSuchUnit", "Unit %s not loaded.", unit);
    fake->states_[unit] = fake->stateAfterStop_;
    return sd_bus_reply_method_return(call, "o", "/org/freedesktop/systemd1/job/1");
}

// Looks for the unit by building each known unit's escaped path and comparing it with the
// requested one, because the escaping is never reversed here. -ENOENT makes sd-bus answer with an
// error for a path that matches no known unit.
int FakeSystemdBus::activeState(sd_bus*, const char* path, const char*, const char*, sd_bus_message* reply, void* self,
                                sd_bus_error*)
{
    auto* fake = static_cast<FakeSystemdBus*>(self);
    std::lock_guard<std::mutex> lock(fake->mutex_);
    for (const auto& [unit, state] : fake->states_)
        if (unitObjectPath(unit) == path)
            return sd_bus_message_append(reply, "s", state.c_str());
    return -ENOENT;
}

// The 50 ms poll timeout is what lets the loop notice stopping_. Because accept and serving run on
// this one thread, a second client waits in the backlog until the first one disconnects.
void FakeSystemdBus::serve()
{
    while (!stopping_) {
        pollfd fd{listenFd_, POLLIN, 0};
        if (::poll(&fd, 1, 50) <= 0)
            continue;
        const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            serveConnection(connection);
    }
}

// One client connection, until the client closes it.
void FakeSystemdBus::serveConnection(int fd)
{
    // The vtables are static and shared by all connections; the fake itself reaches the handlers
    // as the userdata passed with each registration.
    static const sd_bus_vtable managerVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Reload", "", "", &FakeSystemdBus::reload, 0),
        SD_BUS_METHOD("GetUnit", "s", "o", &FakeSystemdBus::getUnit, 0),
        SD_BUS_METHOD("StopUnit", "ss", "o", &FakeSystemdBus::stopUnit, 0),
        SD_BUS_VTABLE_END,
    };
    static const sd_bus_vtable unitVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("ActiveState", "s", &FakeSystemdBus::activeState, 0, 0),
        SD_BUS_VTABLE_END,
    };
    // When no bus can be made, nothing has taken fd yet, so it is closed here directly.
    sd_bus* bus = nullptr;
    sd_id128_t id;
    if (sd_bus_new(&bus) < 0) {
        ::close(fd);
        return;
    }
    // The steps are chained with && so that the first failure skips all later ones and goes
    // straight to releasing the bus. sd_bus_set_server needs a random id, and the fallback vtable
    // serves ActiveState for every object path below the unit prefix.
    if (sd_id128_randomize(&id) >= 0 && sd_bus_set_fd(bus, fd, fd) >= 0 && sd_bus_set_server(bus, 1, id) >= 0 &&
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager",
                                 managerVtable, this) >= 0 &&
        sd_bus_add_fallback_vtable(bus, nullptr, unitPathPrefix, "org.freedesktop.systemd1.Unit", unitVtable, nullptr,
                                   this) >= 0 &&
        sd_bus_start(bus) >= 0) {
        while (!stopping_) {
            // sd_bus_process returns a positive value after it handled something, so the loop runs
            // again at once. Zero means idle, and the loop then waits up to 50000 µs (50 ms)
            // before it checks stopping_ again. A negative result, for example after the client
            // hangs up, ends the connection.
            int r = sd_bus_process(bus, nullptr);
            if (r < 0)
                break;
            if (r > 0)
                continue;
            if (sd_bus_wait(bus, 50000) < 0)
                break;
        }
    }
    // Pending replies are flushed before the connection is closed and the bus released.
    sd_bus_flush_close_unref(bus);
}
