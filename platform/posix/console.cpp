/*
 * Ignores SIGPIPE, so writing to a closed pipe fails rather than ends the process.
 */
#include "platform/console.h"

#include <signal.h>

namespace platform {

void keepRunningOnClosedOutput()
{
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
