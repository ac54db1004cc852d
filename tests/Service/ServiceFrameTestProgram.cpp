// A program built on the service frame, started by the tests as systemd would
// start it: one service whose work waits to be interrupted. With FRAME_TEST_HOLD set
// the interrupted work goes on until the file it names exists, so that the stop lasts
// as long as the test wants; FRAME_TEST_EXIT_CODE is the exit code the program ends
// with, as a program whose service failed ends with 1.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <boost/thread/thread.hpp>

#include "FixedTestService.h"

using namespace platform;

namespace {

// Waits until the file exists, for a minute at most.
void waitForFile(const char* path)
{
    struct stat st;
    for (int i = 0; i < 6000 && ::stat(path, &st) != 0; ++i)
        boost::this_thread::sleep_for(boost::chrono::milliseconds(10));
}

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
            if (const char* hold = std::getenv("FRAME_TEST_HOLD"))
                waitForFile(hold);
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
    const char* exitCode = std::getenv("FRAME_TEST_EXIT_CODE");
    return exitCode ? std::atoi(exitCode) : 0;
}
