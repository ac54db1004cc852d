// Toggles the lines of "wendrel.ini" in $WINDIR round after round until it is killed:
// lines 1 to 8 to CNT, lines 5 to 12 to OFF while 5 to 8 still hold CNT, then the
// reverts of both. Writes "ready" to standard output before the first switch, and a
// "." after each switch or revert of a line.
#include <unistd.h>

#include "Service/ModeBackup.h"

namespace {

void done()
{
    (void)!::write(STDOUT_FILENO, ".", 1);
}

}  // namespace

int main()
{
    Quorvel::ModeBackup backup;
    (void)!::write(STDOUT_FILENO, "ready\n", 6);
    for (;;) {
        for (int line = 1; line <= 8; ++line, done())
            backup.setLineMode(line, "CNT");
        for (int line = 5; line <= 12; ++line, done())
            backup.setLineMode(line, "OFF");
        for (int line = 1; line <= 8; ++line, done())
            backup.restoreLine(line);
        for (int line = 5; line <= 12; ++line, done())
            backup.restoreLine(line);
    }
}
