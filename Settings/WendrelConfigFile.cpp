/*
 * Builds the paths of the recording application's configuration files under the Windows directory,
 * names a line's section and stops an attached debugger; wendrelConfigFilePath picks the file name
 * first and only then asks windowsDirectory, which queries the directory again on each call.
 */
#include "Settings/WendrelConfigFile.h"

#include <cstdio>
#include <stdexcept>

#include "platform/debugger.h"
#include "platform/module_path.h"
#include "platform/windows_directory.h"

namespace {

// On from program start; nothing turns it off.
const bool breakOnDebugger = true;

}  // namespace

std::string windowsDirectory()
{
    char buffer[platform::maxPath];
    const platform::DWORD length = platform::getWindowsDirectory(buffer, sizeof(buffer));
    // A directory longer than the longest path could not be opened anyway.
    if (length == 0 || length >= sizeof(buffer))
        throw std::runtime_error("Can't get windows directory");
    std::string directory(buffer, length);
    // The check above leaves length at least 1, so back() has a character; "C:/Windows" becomes
    // "C:/Windows/", and a directory already ending in "/" stays as it is.
    if (directory.back() != '/')
        directory += '/';
    return directory;
}

std::string wendrelConfigFilePath(WendrelConfigFile file)
{
    const char* name;
    switch (file) {
    case WendrelIni:
        name = "wendrel.ini";
        break;
    case WendrelRes:
        name = "wendrel.res";
        break;
    case WendrelInf:
        name = "wendrel.inf";
        break;
    case RadioIni:
        name = "radio.ini";
        break;
    default:
        throw std::runtime_error("Invalid enum value for WendrelConfigFile");
    }
    return windowsDirectory() + name;
}

void breakIfDebuggerPresent()
{
    if (breakOnDebugger && platform::isDebuggerPresent())
        platform::debugBreak();
}

std::string lineSection(int line)
{
    char name[32];
    std::snprintf(name, sizeof(name), "Line%02d", line);
    return name;
}
