#pragma once

#include "platform/win32_error.h"

// A debugger attached to the process: a tracer in /proc/self/status.
namespace platform {

// IsDebuggerPresent: TracerPid is not 0.
BOOL isDebuggerPresent();

// DebugBreak: raises SIGTRAP, on which the tracer stops the process.
void debugBreak();

}  // namespace platform
