#pragma once

// The full path of the module that holds this library's code (in a program into which
// the library is linked, the program file). Filled during static initialisation; a
// failed lookup leaves it empty and is tried again on the next call.
const char* modulePath();

// The full path of the process's executable, cached the same way.
const char* executablePath();
