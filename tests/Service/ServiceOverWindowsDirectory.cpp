/*
 * Starts a program as a service in a temporary setting: a fresh directory given as WINDIR,
 * registry and journal socket paths under the temporary directory, and a notify socket. start
 * returns what notify.take(2) collects, or nothing when the program did not start.
 */
#include "ServiceOverWindowsDirectory.h"

#include <filesystem>

ServiceOverWindowsDirectory::ServiceOverWindowsDirectory()
{
    std::filesystem::create_directory(windows);
}

std::vector<std::string> ServiceOverWindowsDirectory::start(const std::string& program,
                                                            const std::vector<std::string>& arguments)
{
    service.emplace(program, arguments,
                    SpawnedProgram::Environment{{"WINDIR", windows},
                                                {"QUORVEL_REGISTRY", temporary.path() + "/registry.db"},
                                                {"QUORVEL_JOURNAL_SOCKET", temporary.path() + "/no-journal"},
                                                {"NOTIFY_SOCKET", notify.path()}},
                    output);
    if (!service->started())
        return {};
    return notify.take(2);
}
