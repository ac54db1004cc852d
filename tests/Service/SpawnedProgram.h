#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/WaitFor.h"

// A program the test starts as systemd would start a service (no signal blocked), with
// the test's environment changed as given and its standard output in a file. Killed and
// reaped if it still runs when the object ends.
class SpawnedProgram {
public:
    // A variable given no value is removed from the environment.
    using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

    SpawnedProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const Environment& changes, const std::string& outputPath);
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;
    ~SpawnedProgram();

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int number);

    // The exit status once the program has ended (128 + the signal when a signal ended
    // it), -1 when it still runs at the deadline.
    int exitStatus(std::chrono::seconds timeout = std::chrono::seconds(30));

private:
    pid_t pid_ = -1;
};

// The whole content of a file; empty when it cannot be read.
std::string fileText(const std::string& path);
