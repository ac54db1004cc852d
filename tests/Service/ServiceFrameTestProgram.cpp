// A program built on the service frame, started by the tests as systemd would
// start it: one service whose work waits to be interrupted.
#include <cstdio>
#include <memory>

#include <boost/thread/thread.hpp>

#include "Service/WindowsService.h"

using namespace platform;

namespace {

class FrameTestService : public WindowsService {
public:
    const wchar_t* serviceName() const override { return L"FrameTest"; }
    const wchar_t* displayName() const override { return L"Frame test service"; }
    DWORD startType() const override { return SERVICE_DEMAND_START; }
    const wchar_t* dependencies() const override { return L"\0"; }
    const wchar_t* accountName() const override { return L"NT AUTHORITY\\SYSTEM"; }
    const wchar_t* password() const override { return nullptr; }
    DWORD controlsAccepted() const override { return SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN; }

    void run() override
    {
        try {
            for (;;)
                boost::this_thread::sleep_for(boost::chrono::hours(1));
        } catch (const boost::thread_interrupted&) {
            std::puts("worker interrupted");
            std::fflush(stdout);
            throw;
        }
    }
};

}  // namespace

int main()
{
    ServiceList services{std::make_shared<FrameTestService>()};
    const BOOL dispatched = RegisterServices(services);
    std::printf("dispatched %d\n", dispatched);
    return 0;
}
