/*
 * Tests WindowsService and RegisterServices as they run under systemd. Services report through a
 * NotifySocket whose path is placed in NOTIFY_SOCKET, and stops arrive as a SIGTERM the process
 * sends to itself. RegisterServices runs on a DispatchThread, as a service program's main thread
 * would run it. TestService counts starts and stops and records interruption; it can also hold or
 * fail its start, stop itself, or try to register again. The tests read notify reports in order to
 * check state sequences and checkpoint numbers, and they check the global registeredServices to
 * see what the dispatcher holds.
 */
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "FixedTestService.h"
#include "NotifySocket.h"
#include "Service/WindowsService.h"

using namespace platform;

namespace {

// The dispatcher takes SIGTERM from a signalfd; this process sends it to
// itself, so every thread keeps it blocked and it waits there for the dispatcher.
const bool sigtermBlocked = [] {
    // Runs during static initialization, before any test thread exists, so every thread created
    // later inherits the blocked SIGTERM.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    return pthread_sigmask(SIG_BLOCK, &term, nullptr) == 0;
}();

// Shared bound for waiting on a dispatch to end and on a SIGTERM to be taken.
const std::chrono::seconds deadline(30);

// Copies each wide character into one char, which is enough for the ASCII service names used here.
std::string narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

class TestService : public FixedTestService {
public:
    using FixedTestService::FixedTestService;

    // Waits to be interrupted, or to stop itself when asked to.
    void run() override
    {
        try {
            {
                // Blocks until stopItself sets the flag.
                boost::unique_lock<boost::mutex> lock(mutex_);
                while (!stopItself_)
                    wakeUp_.wait(lock);
            }
            handleControl(SERVICE_CONTROL_STOP);  // on the worker: joining itself fails
            // Sleeps forever; the sleep is an interruption point, so a stop reaches the worker as
            // boost::thread_interrupted.
            for (;;)
                boost::this_thread::sleep_for(boost::chrono::hours(1));
        } catch (const boost::thread_interrupted&) {
            // Records the interruption, then rethrows so the worker thread still ends through
            // boost's interruption path.
            interrupted = true;
            throw;
        }
    }

    void onStart(DWORD argc, wchar_t** argv) override
    {
        ++starts;
        // Records the first start argument; the 32-service test expects it to be the service's own
        // name.
        startArgument = argc > 0 ? argv[0] : L"";
        // Blocks the start until the test sets startGate, so a stop can arrive while the service
        // is still starting.
        if (holdStart)
            startGate.get_future().wait();
        // An exception from onStart makes the dispatcher report stopped without starting a worker.
        if (failStart)
            throw std::runtime_error("start failed");
    }

    void onStop() override { ++stops; }

    void handleControl(DWORD control) override
    {
        // Tries to register while a dispatch is running, from the dispatcher's thread; the result
        // is stored in registrationOnStop.
        if (control == SERVICE_CONTROL_STOP && registerOnStop)
            registrationOnStop = RegisterServices({std::make_shared<TestService>(L"Late")});
        WindowsService::handleControl(control);
    }

    void stopItself()
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        stopItself_ = true;
        wakeUp_.notify_all();
    }

    bool hasWorker() const { return workerThread != nullptr; }

    bool failStart = false;
    bool holdStart = false;  // onStart waits for startGate
    std::promise<void> startGate;
    bool registerOnStop = false;
    // -1 marks that no registration was tried.
    BOOL registrationOnStop = -1;
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<bool> interrupted{false};
    std::wstring startArgument;

private:
    boost::mutex mutex_;
    boost::condition_variable wakeUp_;
    bool stopItself_ = false;
};

// RegisterServices on a thread of its own, as the main thread of a service
// program runs it.
class DispatchThread {
public:
    explicit DispatchThread(ServiceList services)
        : services_(std::move(services)), ended_(endSignal_.get_future()), thread_([this] {
              result = RegisterServices(services_);
              // Set after result is written, so a caller that sees ended() true reads the final
              // result.
              endSignal_.set_value();
          })
    {
    }
    DispatchThread(const DispatchThread&) = delete;
    DispatchThread& operator=(const DispatchThread&) = delete;
    ~DispatchThread()
    {
        // Aborts instead of joining, because join would block forever on a dispatch that never
        // returns.
        if (!ended()) {
            std::fputs("the dispatch did not end\n", stderr);
            std::abort();
        }
        thread_.join();
    }

    // Waits up to the deadline; it can be called repeatedly, and later calls return at once once
    // the dispatch has ended.
    bool ended() { return ended_.wait_for(deadline) == std::future_status::ready; }

    BOOL result = -1;

private:
    ServiceList services_;
    std::promise<void> endSignal_;
    std::future<void> ended_;
    std::thread thread_;
};

// SIGTERM, as systemd stops a service.
void sendStop()
{
    ::kill(::getpid(), SIGTERM);
}

// Whether the dispatcher took the SIGTERM sent, within the deadline.
bool stopTaken()
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    sigset_t pending;
    // While SIGTERM is still pending, the dispatcher has not yet read it from its signalfd; polls
    // every 5 ms.
    while (sigpending(&pending) == 0 && sigismember(&pending, SIGTERM)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::size_t threadCount()
{
    std::size_t count = 0;
    // Counts the entries in /proc/self/task other than "." and ".."; gives 0 if the directory
    // cannot be opened.
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
    }
    return count;
}

class WindowsServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test relies on SIGTERM staying pending until the dispatcher takes it.
        ASSERT_TRUE(sigtermBlocked);
        ::setenv("NOTIFY_SOCKET", notify.path().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("NOTIFY_SOCKET"); }

    NotifySocket notify;
};

TEST_F(WindowsServiceTest, StartedByHandRefusesAtOnceAndStartsNothing)
{
    ::unsetenv("NOTIFY_SOCKET");
    auto service = std::make_shared<TestService>(L"FrameTest");
    const std::size_t threadsBefore = threadCount();

    EXPECT_EQ(0, RegisterServices({service}));
    EXPECT_EQ(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, lastServiceError());
    EXPECT_TRUE(registeredServices.empty());
    EXPECT_EQ(0, service->starts);
    EXPECT_FALSE(service->hasWorker());
    // An unchanged thread count shows that the refusal started no thread.
    EXPECT_EQ(threadsBefore, threadCount());
}

TEST_F(WindowsServiceTest, ThirtyTwoServicesAreDispatchedEachByItsOwnEntries)
{
    ServiceList services;
    std::vector<std::shared_ptr<TestService>> testServices;
    // 32 is the largest number of services that can be dispatched; the next test refuses 33.
    for (int i = 0; i < 32; ++i) {
        wchar_t name[16];
        // Gives Frame00 to Frame31, which fit in the 16-character buffer.
        std::swprintf(name, 16, L"Frame%02d", i);
        testServices.push_back(std::make_shared<TestService>(name));
        services.push_back(testServices.back());
    }
    std::map<std::string, std::vector<std::string>> reports;
    {
        DispatchThread dispatch(services);
        // 64 reports are two per service: start pending (checkpoint 1) and running.
        for (const std::string& message : notify.take(64))
            reports[reportedService(message)].push_back(message);
        sendStop();
        // Another two per service after the stop: stop pending (checkpoint 2) and stopped.
        for (const std::string& message : notify.take(64))
            reports[reportedService(message)].push_back(message);
        ASSERT_TRUE(dispatch.ended());
        EXPECT_NE(0, dispatch.result);
    }

    // The dispatcher empties registeredServices when the dispatch ends.
    EXPECT_TRUE(registeredServices.empty());
    ASSERT_EQ(32u, reports.size());
    for (const auto& service : testServices) {
        const std::string name = narrow(service->serviceName());
        EXPECT_EQ((std::vector<std::string>{report::startPending(name, 1), report::running(name),
                                            report::stopPending(name, 2), report::stopped(name)}),
                  reports[name]);
        EXPECT_EQ(service->serviceName(), service->startArgument);
        EXPECT_TRUE(service->interrupted) << name;
        EXPECT_EQ(1, service->stops) << name;
    }
}

TEST_F(WindowsServiceTest, ThirtyThreeServicesAreRefusedWithoutADispatch)
{
    ServiceList services;
    for (int i = 0; i < 33; ++i)
        services.push_back(std::make_shared<TestService>(L"Frame" + std::to_wstring(i)));

    // A dispatch would block until stopped: returning at all shows there was none.
    EXPECT_EQ(0, RegisterServices(services));
    EXPECT_TRUE(registeredServices.empty());
    for (const auto& service : services)
        EXPECT_EQ(0, std::static_pointer_cast<TestService>(service)->starts);
}

TEST_F(WindowsServiceTest, RegistrationDuringADispatchIsRefused)
{
    auto service = std::make_shared<TestService>(L"FrameTest");
    service->registerOnStop = true;  // tries again on the dispatcher's own thread
    DispatchThread dispatch({service});
    // Waiting for start pending and running ensures the dispatch is active before registering
    // again.
    ASSERT_EQ(2u, notify.take(2).size());

    // A registration from another thread during the dispatch returns 0 and leaves only the first
    // service registered.
    EXPECT_EQ(0, RegisterServices({std::make_shared<TestService>(L"Other")}));
    ASSERT_EQ(1u, registeredServices.size());
    EXPECT_EQ(service, registeredServices[0]);

    sendStop();
    ASSERT_TRUE(dispatch.ended());
    EXPECT_NE(0, dispatch.result);
    // Registering from inside the stop handler, on the dispatcher's thread, is refused too.
    EXPECT_EQ(0, service->registrationOnStop);
}

TEST(WindowsServiceEntryTest, SelectorsGiveThirtyTwoEntriesAndRefuseMore)
{
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_NE(nullptr, serviceMainEntryFor(i));
        EXPECT_NE(nullptr, controlHandlerEntryFor(i));
        if (i > 0) {
            EXPECT_NE(serviceMainEntryFor(i - 1), serviceMainEntryFor(i));
            EXPECT_NE(controlHandlerEntryFor(i - 1), controlHandlerEntryFor(i));
        }
    }
    const std::string expected = "Logic error: too many services, RegisterServices should have checked this";
    // size_t(-1) is the largest index, so an index that could wrap around when computed is refused
    // as well.
    for (std::size_t index : {std::size_t(32), std::size_t(33), std::size_t(1000), std::size_t(-1)}) {
        try {
            serviceMainEntryFor(index);
            ADD_FAILURE() << "service-main entry " << index;
        } catch (const char* text) {
            EXPECT_EQ(expected, text);
        }
        try {
            controlHandlerEntryFor(index);
            ADD_FAILURE() << "control-handler entry " << index;
        } catch (const char* text) {
            EXPECT_EQ(expected, text);
        }
    }
}

TEST_F(WindowsServiceTest, FailingStartReportsStoppedWithoutWorker)
{
    auto service = std::make_shared<TestService>(L"FrameTest");
    service->failStart = true;
    {
        DispatchThread dispatch({service});
        // Every service stopped: the dispatch ends without a stop control.
        ASSERT_TRUE(dispatch.ended());
        EXPECT_NE(0, dispatch.result);
    }
    EXPECT_EQ((std::vector<std::string>{report::startPending("FrameTest", 1), report::stopped("FrameTest")}),
              notify.take(2));
    EXPECT_FALSE(service->hasWorker());
}

TEST_F(WindowsServiceTest, FailingJoinReportsThePreviousStateAgain)
{
    auto service = std::make_shared<TestService>(L"FrameTest");
    DispatchThread dispatch({service});
    ASSERT_EQ(2u, notify.take(2).size());

    // The worker asks for its own stop; joining itself fails, so the dispatcher reports stop
    // pending and then running again.
    service->stopItself();
    EXPECT_EQ((std::vector<std::string>{report::stopPending("FrameTest", 2), report::running("FrameTest")}),
              notify.take(2));

    // The worker ended on its own interruption; a stop now goes through.
    sendStop();
    // The checkpoint continues from the failed attempt at 3, and stops counts onStop once across
    // both attempts.
    EXPECT_EQ((std::vector<std::string>{report::stopPending("FrameTest", 3), report::stopped("FrameTest")}),
              notify.take(2));
    ASSERT_TRUE(dispatch.ended());
    EXPECT_EQ(1, service->stops);
}

TEST_F(WindowsServiceTest, AStopWhileStartingIsHandedOverOnceRunning)
{
    auto service = std::make_shared<TestService>(L"FrameTest");
    service->holdStart = true;
    DispatchThread dispatch({service});
    EXPECT_EQ(std::vector<std::string>{report::startPending("FrameTest", 1)}, notify.take(1));

    sendStop();
    // Confirms the dispatcher took the SIGTERM before the start is released.
    ASSERT_TRUE(stopTaken());
    service->startGate.set_value();
    // The stop is held until running has been reported and is then carried out in order.
    EXPECT_EQ((std::vector<std::string>{report::running("FrameTest"), report::stopPending("FrameTest", 2),
                                        report::stopped("FrameTest")}),
              notify.take(3));
    ASSERT_TRUE(dispatch.ended());
    EXPECT_TRUE(service->interrupted);
}

TEST_F(WindowsServiceTest, ControlsOtherThanStopChangeNothing)
{
    auto service = std::make_shared<TestService>(L"FrameTest");
    DispatchThread dispatch({service});
    ASSERT_EQ(2u, notify.take(2).size());

    // Calls these controls directly on the test thread; 128 is outside the named controls.
    for (DWORD control : {DWORD(SERVICE_CONTROL_SHUTDOWN), DWORD(SERVICE_CONTROL_INTERROGATE),
                          DWORD(SERVICE_CONTROL_PAUSE), DWORD(SERVICE_CONTROL_CONTINUE), DWORD(128)})
        service->handleControl(control);
    EXPECT_FALSE(service->interrupted);
    EXPECT_EQ(0, service->stops);

    // Nothing was reported in between: the next report is the stop's.
    sendStop();
    // Checkpoint 2 follows the start's 1, so none of the controls above were reported.
    EXPECT_EQ((std::vector<std::string>{report::stopPending("FrameTest", 2), report::stopped("FrameTest")}),
              notify.take(2));
    ASSERT_TRUE(dispatch.ended());
    EXPECT_TRUE(service->interrupted);
}

}  // namespace
