#pragma once

// The programs' console output.
namespace platform {

// A write to a closed pipe or socket (standard output read by a program that has
// ended, as in "QuorvelService /console | head -1") fails with an error, as on
// Windows, instead of ending the process with SIGPIPE. Each program calls it first.
void keepRunningOnClosedOutput();

}  // namespace platform
