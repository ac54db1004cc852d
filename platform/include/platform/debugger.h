#pragma once

#include "platform/win32_error.h"

// A debugger attached to the process: a tracer in /proc/self/status.
namespace platform {

// IsDebuggerPresent: TracerPid is not 0.
BOOL isDebuggerPresent();

// DebugBreak: raises SIGTRAP, on which a debugger stops the process. The signal is
// ignored while it is raised, so that a tracer that is no debugger (strace hands every
// signal back) and a process without a tracer go on unharmed.
void debugBreak();

}  // namespace platform
