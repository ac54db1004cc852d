#pragma once

#include <string>

// The recording application's configuration files, in its Windows directory.
enum WendrelConfigFile : int {
    WendrelIni = 0,  // "wendrel.ini"
    WendrelRes = 1,  // "wendrel.res"
    WendrelInf = 2,  // "wendrel.inf"
    RadioIni = 3,    // "radio.ini"
};

// The Windows directory, ending with "/" (the Windows form ends with "\"). Throws
// std::runtime_error "Can't get windows directory".
std::string windowsDirectory();

// The Windows directory followed by the file's name, built anew on every call. A value
// outside the enumeration throws std::runtime_error "Invalid enum value for
// WendrelConfigFile" without looking for the directory.
std::string wendrelConfigFilePath(WendrelConfigFile file);

// Stops an attached debugger here, on the caller's error path; without a debugger it
// does nothing.
void breakIfDebuggerPresent();

// "Line%02d" of a line number (Line01, Line100, Line-1): the line's section in
// "wendrel.ini", also its element in the service's mode backup file.
std::string lineSection(int line);
