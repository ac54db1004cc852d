// Calls breakIfDebuggerPresent once, then says that it went on.
#include <cstdio>

#include "Settings/WendrelConfigFile.h"

int main()
{
    breakIfDebuggerPresent();
    std::puts("went on");
    return 0;
}
