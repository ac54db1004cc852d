// Prints the module path and the executable path, one a line, as the log finds them.
#include "common/log/module_path.h"

#include <cstdio>

int main()
{
    std::printf("%s\n%s\n", modulePath(), executablePath());
    return 0;
}
