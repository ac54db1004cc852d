// QuorvelService: without an argument the service under the service control manager,
// "/console" the same work in a console, "/install" and "/remove" its registration.
#include <cstdio>
#include <cstring>
#include <memory>

#include "Service/Service.h"
#include "Service/ServiceInstall.h"
#include "platform/console.h"
#include "platform/files.h"

int main(int argc, char** argv)
{
    platform::keepRunningOnClosedOutput();
    platform::keepRunningPastFileSizeLimit();
    // Console lines reach a pipe or the journal as they are written.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    const auto service = std::make_shared<Quorvel::Service>();
    ServiceList services{service};
    if (argc <= 1) {
        // Fails at once, without a word, when the service control manager did not start us.
        RegisterServices(services);
        return service->failed() ? 1 : 0;
    }

    // Only the first argument counts, compared exactly.
    const char* command = argv[1];
    if (std::strcmp(command, "/install") == 0 || std::strcmp(command, "-install") == 0) {
        installAllServices(services);
    } else if (std::strcmp(command, "/remove") == 0 || std::strcmp(command, "-remove") == 0) {
        removeAllServices(services);
    } else if (std::strcmp(command, "/console") == 0) {
        // Runs until the process is ended, or returns when the service failed.
        service->run();
        return service->failed() ? 1 : 0;
    }
    return 0;
}
