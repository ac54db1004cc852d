#pragma once

#include <optional>
#include <string>
#include <vector>

#include "NotifySocket.h"
#include "SpawnedProgram.h"
#include "support/TemporaryDirectory.h"

// The service program started as systemd starts it, over a Windows directory of its own,
// without a registry or a journal; its console output goes to a file. Killed when the
// object ends if it still runs.
class ServiceOverWindowsDirectory {
public:
    ServiceOverWindowsDirectory();

    // Starts the program with the arguments; the status reports it sends as it starts
    // (start pending, then running), none when it could not be started.
    std::vector<std::string> start(const std::string& program, const std::vector<std::string>& arguments = {});
    std::string console() const { return fileText(output); }

    TemporaryDirectory temporary;
    const std::string windows = temporary.path() + "/windows";
    const std::string ini = windows + "/wendrel.ini";
    const std::string backup = windows + "/kvx_quorvel_saved_modes.bak";
    const std::string output = temporary.path() + "/out";
    NotifySocket notify;
    std::optional<SpawnedProgram> service;
};
