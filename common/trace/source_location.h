#pragma once

#include <cstdint>

// Where a log call or trace scope stands in the source: built at each call site
// from constants, so the texts are string literals that outlive every copy.
struct SourceLocation {
    const char* file;      // the source file as the build names it
    std::int32_t line;     // line number of the call site
    const char* function;  // the compiler's signature of the enclosing function
};

// A SourceLocation of the place where it is written.
#define QUORVEL_SOURCE_LOCATION() (SourceLocation{__FILE__, __LINE__, __PRETTY_FUNCTION__})
