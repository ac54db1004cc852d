// A program built on the service frame, started by the tests as systemd would
// start it: one service whose work waits to be interrupted.
#include <cstdio>
#include <memory>

#include <boost/thread/thread.hpp>

#include "FixedTestService.h"

using namespace platform;

namespace {

class FrameTestService : public FixedTestService {
public:
    FrameTestService() : FixedTestService(L"FrameTest") {}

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
