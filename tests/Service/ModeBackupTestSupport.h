#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/log/log_test_support.h"
#include "common/win32_file_handle/file_test_support.h"
#include "support/TemporaryDirectory.h"

// The declaration line that starts every backup file.
extern const char xmlDeclaration[];

// A line's element in the backup file, and a backup file of elements.
std::string element(int line, const std::string& current, const std::string& saved);
std::string backupFile(const std::string& elements);

// Line numbers with the mode each holds in "wendrel.ini".
using LineModes = std::vector<std::pair<int, std::string>>;

// "wendrel.ini" as the library writes it: a [General] section, then per line its
// section with a comment, its channel name and its mode, and a blank line.
std::string wendrelIni(const LineModes& modes);

// The messages of captured log lines, each as level ": " message.
std::vector<std::string> logMessages(const std::string& console);
// The function names that the captured log lines show, in order.
std::vector<std::string> logFunctions(const std::string& console);

// The names in a directory that begin with the prefix.
std::vector<std::string> namesStartingWith(const std::string& directory, const std::string& prefix);

// A Windows directory of its own for "wendrel.ini" and the backup file, and an event
// log that drops its events.
class WindowsDirectory {
public:
    WindowsDirectory();

    std::string path() const { return directory.path(); }
    std::string ini() const { return directory.path() + "/wendrel.ini"; }
    std::string backup() const { return directory.path() + "/kvx_quorvel_saved_modes.bak"; }

private:
    TemporaryDirectory directory;
    ScopedEnv windir;
    ScopedEnv journal;
};
