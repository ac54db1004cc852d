/*
 * Tests the Windows-style service-control calls against a systemd unit directory: createService
 * writes a .service unit file and, for automatic start, a wants link; openService and
 * deleteService follow that file; controlService and queryServiceStatus reach systemd through a
 * bus address read from the environment. The ServiceUnitTest fixture points both environment
 * variables into a temporary directory, with the bus address naming a socket that is never
 * created, so those tests see no systemd. SystemdServiceTest swaps in a FakeSystemdBus that counts
 * reloads, records stop requests and lets a test set a unit's active state. Handles are owned by
 * unique_ptr with closeServiceHandle as deleter, and each helper opens its own manager handle,
 * closed when the helper returns.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "FakeSystemdBus.h"
#include "platform/service_control.h"
#include "support/TemporaryDirectory.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Stop, query and delete rights together, the default for open(), so a handle from it passes every
// access check these tests make unless a test asks for less.
const DWORD allServiceAccess = SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE;

// Deleter that lets unique_ptr close a handle through closeServiceHandle; unique_ptr never calls
// it for a null handle.
struct HandleCloser {
    void operator()(ServiceControlRecord* handle) const { closeServiceHandle(handle); }
};
using Handle = std::unique_ptr<ServiceControlRecord, HandleCloser>;

// Reads the whole file into a string; for a missing file nothing is inserted, so the result is an
// empty string.
std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A unit directory of its own, and no systemd unless a test brings its fake.
class ServiceUnitTest : public ::testing::Test {
protected:
    // The third setenv argument overwrites any value already set, so each test starts from its own
    // directory and bus path.
    void SetUp() override
    {
        // The directory has to exist before openSCManager, which refuses a missing unit directory,
        // as TheManagerNeedsTheUnitDirectory shows.
        fs::create_directory(unitDir);
        ::setenv("QUORVEL_UNIT_DIR", unitDir.c_str(), 1);
        ::setenv("QUORVEL_SYSTEMD_BUS", ("unix:path=" + dir.path() + "/no-systemd").c_str(), 1);
    }
    // Removes both variables so later tests do not see paths into a temporary directory that is
    // being removed.
    void TearDown() override
    {
        ::unsetenv("QUORVEL_UNIT_DIR");
        ::unsetenv("QUORVEL_SYSTEMD_BUS");
    }

    // Connect and create rights by default; tests pass SC_MANAGER_CONNECT alone to check that
    // creation is refused.
    Handle manager(DWORD access = SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE)
    {
        return Handle(openSCManager(nullptr, nullptr, access));
    }

    // Returns the service handle, or null with the reason left for lastServiceError. The defaults
    // describe an own-process, automatic-start service run as the system account, with a quoted
    // absolute program path; L"\0" is a double-null-terminated dependency list with no entries.
    Handle install(const wchar_t* name, const wchar_t* display = L"Test service",
                   const wchar_t* command = L"\"/opt/quorvel/QuorvelTest\"", DWORD startType = SERVICE_AUTO_START,
                   const wchar_t* dependencies = L"\0", const wchar_t* account = L"NT AUTHORITY\\SYSTEM")
    {
        Handle scm = manager();
        // The handle asks only for query rights; tests that stop or delete reopen the service with
        // open().
        return Handle(createService(scm.get(), name, display, SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS,
                                    startType, SERVICE_ERROR_NORMAL, command, nullptr, nullptr, dependencies, account,
                                    nullptr));
    }

    // Null means no such unit file, reported as ERROR_SERVICE_DOES_NOT_EXIST, or another failure
    // left for lastServiceError.
    Handle open(const wchar_t* name, DWORD access = allServiceAccess)
    {
        Handle scm = manager(SC_MANAGER_CONNECT);
        return Handle(openService(scm.get(), name, access));
    }

    // For "Svc" this gives "<unitDir>/Svc.service".
    std::string unitFile(const std::string& name) const { return unitDir + "/" + name + ".service"; }
    // Path of the link that automatic start creates; tests expect the relative target
    // ../<name>.service.
    std::string wantsLink(const std::string& name) const
    {
        return unitDir + "/multi-user.target.wants/" + name + ".service";
    }

    // dir is declared before unitDir so it is constructed first; unitDir's initializer calls
    // dir.path() and needs it.
    TemporaryDirectory dir;
    const std::string unitDir = dir.path() + "/units";
};

// Only SERVICE_AUTO_START gets an [Install] section and a wants link; demand start and disabled
// write neither.
TEST_F(ServiceUnitTest, CreateWritesTheUnitAndEnablesAutomaticStart)
{
    // One install call and its expected unit text; the third case shows a null display falling
    // back to the service name as Description and a null dependency list writing no Requires or
    // After lines.
    struct Case {
        const wchar_t* name;
        const wchar_t* display;
        const wchar_t* command;
        DWORD startType;
        const wchar_t* dependencies;
        std::string unit;
        bool enabled;
    } cases[] = {
        {L"QuorvelTest", L"KVX Quorvel service", L"\"/opt/Quorvel Service/bin/QuorvelService\"", SERVICE_AUTO_START,
         L"\0",
         "[Unit]\nDescription=KVX Quorvel service\n\n"
         "[Service]\nType=notify\nExecStart=\"/opt/Quorvel Service/bin/QuorvelService\"\nUser=root\n\n"
         "[Install]\nWantedBy=multi-user.target\n",
         true},
        // The path stays exactly the program's path as systemd reads it back:
        // specifiers doubled, a variable sign left alone (systemd expands none in
        // the program's path).
        {L"Odd.name_1", L"100% odd", L"\"/opt/50% off/$HOME/\u00fcber prog\"", SERVICE_DEMAND_START, L"Alpha\0Beta\0",
         "[Unit]\nDescription=100%% odd\n"
         "Requires=Alpha.service\nAfter=Alpha.service\nRequires=Beta.service\nAfter=Beta.service\n\n"
         "[Service]\nType=notify\nExecStart=\"/opt/50%% off/$HOME/\u00fcber prog\"\nUser=root\n",
         false},
        {L"Unquoted", nullptr, L"/usr/bin/prog", SERVICE_DISABLED, nullptr,
         "[Unit]\nDescription=Unquoted\n\n[Service]\nType=notify\nExecStart=\"/usr/bin/prog\"\nUser=root\n", false},
    };
    for (const Case& c : cases) {
        // Narrow form of the name for building file paths; the case names are plain ASCII, so
        // L"Odd.name_1" becomes "Odd.name_1".
        const std::string name = fs::path(c.name).string();
        SCOPED_TRACE(name);
        // EXPECT rather than ASSERT, so a failed install still reports the file checks for the
        // same case.
        EXPECT_NE(nullptr, install(c.name, c.display, c.command, c.startType, c.dependencies));
        EXPECT_EQ(c.unit, fileText(unitFile(name)));
        EXPECT_EQ(c.enabled, fs::is_symlink(wantsLink(name)));
        if (c.enabled) {
            // A relative target keeps the link valid if the unit directory moves; equivalent()
            // then checks it reaches the very unit file.
            EXPECT_EQ("../" + name + ".service", fs::read_symlink(wantsLink(name)).string());
            EXPECT_TRUE(fs::equivalent(wantsLink(name), unitFile(name)));
        }
    }
}

// A second install under an existing name must fail with ERROR_SERVICE_EXISTS and not rewrite the
// file, so the "First" description stays.
TEST_F(ServiceUnitTest, AnExistingUnitAnswers1073AndStaysAsItWas)
{
    ASSERT_NE(nullptr, install(L"QuorvelTest", L"First"));
    const std::string first = fileText(unitFile("QuorvelTest"));

    EXPECT_EQ(nullptr, install(L"QuorvelTest", L"Second"));
    EXPECT_EQ(ERROR_SERVICE_EXISTS, lastServiceError());
    EXPECT_EQ(first, fileText(unitFile("QuorvelTest")));
}

// A service exists exactly while its unit file does. Delete removes the file and the wants link; a
// second delete on the still-open handle fails with ERROR_SERVICE_MARKED_FOR_DELETE instead.
TEST_F(ServiceUnitTest, OpenAndDeleteFollowTheUnitFile)
{
    EXPECT_EQ(nullptr, open(L"QuorvelTest"));
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, lastServiceError());

    ASSERT_NE(nullptr, install(L"QuorvelTest"));
    Handle service = open(L"QuorvelTest");
    ASSERT_NE(nullptr, service);
    EXPECT_TRUE(deleteService(service.get()));
    EXPECT_FALSE(fs::exists(unitFile("QuorvelTest")));
    EXPECT_FALSE(fs::is_symlink(wantsLink("QuorvelTest")));

    EXPECT_FALSE(deleteService(service.get()));
    EXPECT_EQ(ERROR_SERVICE_MARKED_FOR_DELETE, lastServiceError());
    EXPECT_EQ(nullptr, open(L"QuorvelTest"));
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, lastServiceError());

    // Installed anew over a link left behind.
    fs::create_symlink("../QuorvelTest.service", wantsLink("QuorvelTest"));
    // The leftover link already sits at the wants path, so install has to replace it rather than
    // fail; equivalent() confirms it now reaches the new unit file.
    EXPECT_NE(nullptr, install(L"QuorvelTest"));
    EXPECT_TRUE(fs::equivalent(wantsLink("QuorvelTest"), unitFile("QuorvelTest")));
}

// Names must be nonempty ASCII without slashes or blanks, and so must dependencies. Program paths
// must be absolute and free of quotes, apostrophes, backslashes and line breaks; a line break
// would turn the text after it into another directive, as the ExecStartPre case shows. Boot and
// unknown start types and the ".\\someone" account are refused.
TEST_F(ServiceUnitTest, CreateRefusesWhatCannotBeWrittenSafely)
{
    struct Case {
        const char* what;
        const wchar_t* name;
        const wchar_t* display;
        const wchar_t* command;
        DWORD startType;
        const wchar_t* dependencies;
        const wchar_t* account;
        DWORD error;
    } cases[] = {
        {"empty name", L"", L"T", L"/bin/p", SERVICE_AUTO_START, nullptr, nullptr, ERROR_INVALID_NAME},
        {"path in the name", L"../Evil", L"T", L"/bin/p", SERVICE_AUTO_START, nullptr, nullptr, ERROR_INVALID_NAME},
        {"blank in the name", L"Two words", L"T", L"/bin/p", SERVICE_AUTO_START, nullptr, nullptr, ERROR_INVALID_NAME},
        {"non-ASCII name", L"\u00dcber", L"T", L"/bin/p", SERVICE_AUTO_START, nullptr, nullptr, ERROR_INVALID_NAME},
        {"bad dependency", L"Svc", L"T", L"/bin/p", SERVICE_AUTO_START, L"A/B\0", nullptr, ERROR_INVALID_NAME},
        {"relative program", L"Svc", L"T", L"\"QuorvelService\"", SERVICE_AUTO_START, nullptr, nullptr,
         ERROR_INVALID_PARAMETER},
        {"no program", L"Svc", L"T", L"", SERVICE_AUTO_START, nullptr, nullptr, ERROR_INVALID_PARAMETER},
        // systemd runs no program whose path holds a quote or a backslash.
        {"quote in the program", L"Svc", L"T", L"\"/opt/\"odd\"/prog\"", SERVICE_AUTO_START, nullptr, nullptr,
         ERROR_INVALID_PARAMETER},
        {"apostrophe in the program", L"Svc", L"T", L"/opt/it's/prog", SERVICE_AUTO_START, nullptr, nullptr,
         ERROR_INVALID_PARAMETER},
        {"backslash in the program", L"Svc", L"T", L"/opt/back\\slash/prog", SERVICE_AUTO_START, nullptr, nullptr,
         ERROR_INVALID_PARAMETER},
        {"line break in the program", L"Svc", L"T", L"/bin/p\nExecStartPre=/bin/evil", SERVICE_AUTO_START, nullptr,
         nullptr, ERROR_INVALID_PARAMETER},
        {"line break in the display name", L"Svc", L"T\n[Service]", L"/bin/p", SERVICE_AUTO_START, nullptr, nullptr,
         ERROR_INVALID_PARAMETER},
        {"display name continuing the line", L"Svc", L"T\\", L"/bin/p", SERVICE_AUTO_START, nullptr, nullptr,
         ERROR_INVALID_PARAMETER},
        {"driver start type", L"Svc", L"T", L"/bin/p", SERVICE_BOOT_START, nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {"unknown start type", L"Svc", L"T", L"/bin/p", 5, nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {"other account", L"Svc", L"T", L"/bin/p", SERVICE_AUTO_START, nullptr, L".\\someone",
         ERROR_INVALID_SERVICE_ACCOUNT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nullptr, install(c.name, c.display, c.command, c.startType, c.dependencies, c.account));
        EXPECT_EQ(c.error, lastServiceError());
        // Checked after every case, so a file left by any refused case is caught, not only the
        // last.
        EXPECT_TRUE(fs::is_empty(unitDir));
    }
}

// Rights are checked per handle: connect-only cannot create, query-only cannot delete or stop,
// delete-only cannot query, each with ERROR_ACCESS_DENIED, and the unit file survives.
TEST_F(ServiceUnitTest, HandlesAllowOnlyWhatTheyWereOpenedFor)
{
    ASSERT_NE(nullptr, install(L"QuorvelTest"));
    Handle connectOnly = manager(SC_MANAGER_CONNECT);
    EXPECT_EQ(nullptr, createService(connectOnly.get(), L"Other", L"T", 0, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, L"/bin/p", nullptr, nullptr, nullptr,
                                     nullptr, nullptr));
    EXPECT_EQ(ERROR_ACCESS_DENIED, lastServiceError());

    SERVICE_STATUS status{};
    Handle queryOnly = open(L"QuorvelTest", SERVICE_QUERY_STATUS);
    EXPECT_FALSE(deleteService(queryOnly.get()));
    EXPECT_EQ(ERROR_ACCESS_DENIED, lastServiceError());
    EXPECT_FALSE(controlService(queryOnly.get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(ERROR_ACCESS_DENIED, lastServiceError());
    Handle deleteOnly = open(L"QuorvelTest", DELETE);
    EXPECT_FALSE(queryServiceStatus(deleteOnly.get(), &status));
    EXPECT_EQ(ERROR_ACCESS_DENIED, lastServiceError());
    EXPECT_TRUE(fs::exists(unitFile("QuorvelTest")));

    // A manager is no service, and a closed handle is no handle.
    Handle scm = manager();
    // A manager handle where a service is expected is ERROR_INVALID_HANDLE, not an access error.
    EXPECT_FALSE(deleteService(scm.get()));
    EXPECT_EQ(ERROR_INVALID_HANDLE, lastServiceError());
    // Kept as a raw SC_HANDLE because a Handle would close it yet again when it went out of scope.
    SC_HANDLE closed = openSCManager(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_TRUE(closeServiceHandle(closed));
    EXPECT_FALSE(closeServiceHandle(closed));
    EXPECT_EQ(ERROR_INVALID_HANDLE, lastServiceError());
}

// openSCManager checks the unit directory when called: missing gives ERROR_FILE_NOT_FOUND, a
// regular file in its place ERROR_PATH_NOT_FOUND, and a named machine ERROR_NOT_SUPPORTED even
// with a good directory.
TEST_F(ServiceUnitTest, TheManagerNeedsTheUnitDirectory)
{
    struct Case {
        const char* what;
        std::string unitDir;
        const wchar_t* machine;
        DWORD error;
    } cases[] = {
        {"missing directory", unitDir + "/missing", nullptr, ERROR_FILE_NOT_FOUND},
        {"file for a directory", unitDir + "/file", nullptr, ERROR_PATH_NOT_FOUND},
        {"other machine", unitDir, L"elsewhere", ERROR_NOT_SUPPORTED},
    };
    // The temporary ofstream is flushed and closed at the end of the statement, before the loop
    // opens any manager.
    std::ofstream(unitDir + "/file") << "x";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("QUORVEL_UNIT_DIR", c.unitDir.c_str(), 1);
        EXPECT_EQ(nullptr, openSCManager(c.machine, nullptr, SC_MANAGER_CONNECT));
        EXPECT_EQ(c.error, lastServiceError());
    }
}

// Without systemd, stop answers ERROR_SERVICE_NOT_ACTIVE, pause ERROR_INVALID_SERVICE_CONTROL, and
// query still succeeds with SERVICE_STOPPED.
TEST_F(ServiceUnitTest, WithoutSystemdStoppingAnswers1062AndTheServiceIsStopped)
{
    ASSERT_NE(nullptr, install(L"QuorvelTest"));
    Handle service = open(L"QuorvelTest");
    SERVICE_STATUS status{};
    EXPECT_FALSE(controlService(service.get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(ERROR_SERVICE_NOT_ACTIVE, lastServiceError());
    EXPECT_FALSE(controlService(service.get(), SERVICE_CONTROL_PAUSE, &status));
    EXPECT_EQ(ERROR_INVALID_SERVICE_CONTROL, lastServiceError());
    ASSERT_TRUE(queryServiceStatus(service.get(), &status));
    EXPECT_EQ(DWORD(SERVICE_STOPPED), status.dwCurrentState);
    EXPECT_TRUE(deleteService(service.get()));
}

class SystemdServiceTest : public ServiceUnitTest {
protected:
    void SetUp() override
    {
        // Runs first so the unit directory exists; the bus variable it set is then overwritten
        // with the fake's address.
        ServiceUnitTest::SetUp();
        ::setenv("QUORVEL_SYSTEMD_BUS", systemd.address().c_str(), 1);
    }

    // A member, so the fake and its address stay valid for every call in the test.
    FakeSystemdBus systemd;
};

// One reload follows each change to the unit directory: one after create, a second after delete.
TEST_F(SystemdServiceTest, SystemdReloadsAfterCreateAndDelete)
{
    ASSERT_NE(nullptr, install(L"QuorvelTest"));
    EXPECT_EQ(1, systemd.reloads());
    // The temporary Handle lives to the end of the statement, so deleteService gets an open
    // handle.
    ASSERT_TRUE(deleteService(open(L"QuorvelTest").get()));
    EXPECT_EQ(2, systemd.reloads());
}

// active and reloading map to running, activating and deactivating to the pending states, and
// inactive, failed and an empty state to stopped; every case reports SERVICE_WIN32_OWN_PROCESS.
TEST_F(SystemdServiceTest, QueryReportsTheUnitState)
{
    ASSERT_NE(nullptr, install(L"QuorvelTest"));
    Handle service = open(L"QuorvelTest");
    const std::pair<const char*, DWORD> cases[] = {
        {"active", SERVICE_RUNNING},        {"reloading", SERVICE_RUNNING}, {"activating", SERVICE_START_PENDING},
        {"deactivating", SERVICE_STOP_PENDING}, {"inactive", SERVICE_STOPPED},  {"failed", SERVICE_STOPPED},
        {"", SERVICE_STOPPED},
    };
    for (const auto& [activeState, state] : cases) {
        SCOPED_TRACE(activeState);
        systemd.setState("QuorvelTest.service", activeState);
        SERVICE_STATUS status{};
        ASSERT_TRUE(queryServiceStatus(service.get(), &status));
        EXPECT_EQ(state, status.dwCurrentState);
        EXPECT_EQ(DWORD(SERVICE_WIN32_OWN_PROCESS), status.dwServiceType);
    }
}

// Only an active unit gets a stop request. A pending state answers
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL and an inactive or empty one ERROR_SERVICE_NOT_ACTIVE, neither
// sending a request. After a request the state comes from the fake's post-stop state, e.g.
// deactivating gives SERVICE_STOP_PENDING.
TEST_F(SystemdServiceTest, StopAsksSystemdOnlyForARunningUnit)
{
    struct Case {
        const char* before;
        const char* afterStop;
        bool stopped;
        DWORD answer;  // the state reported, or the error
    } cases[] = {
        {"active", "deactivating", true, SERVICE_STOP_PENDING},
        {"active", "inactive", true, SERVICE_STOPPED},
        {"inactive", "", false, ERROR_SERVICE_NOT_ACTIVE},
        {"", "", false, ERROR_SERVICE_NOT_ACTIVE},
        {"activating", "", false, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
        {"deactivating", "", false, ERROR_SERVICE_CANNOT_ACCEPT_CTRL},
    };
    ASSERT_NE(nullptr, install(L"QuorvelTest"));
    Handle service = open(L"QuorvelTest");
    // Expected request count, compared after every case so an unwanted request shows at the case
    // that sent it.
    std::size_t stopRequests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " then " + c.afterStop);
        systemd.setState("QuorvelTest.service", c.before);
        systemd.setStateAfterStop(c.afterStop);
        SERVICE_STATUS status{};
        const BOOL result = controlService(service.get(), SERVICE_CONTROL_STOP, &status);
        EXPECT_EQ(c.stopped, result != 0);
        EXPECT_EQ(c.answer, c.stopped ? status.dwCurrentState : lastServiceError());
        if (c.stopped)
            ++stopRequests;
        ASSERT_EQ(stopRequests, systemd.stopRequests().size());
        if (c.stopped) {
            // The request names the unit and systemd's replace job mode.
            EXPECT_EQ("QuorvelTest.service replace", systemd.stopRequests().back());
        }
    }
}

}  // namespace
