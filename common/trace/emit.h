#pragma once

namespace trace {

// Passes an event to every handler installed on the calling thread, newest first;
// each receives the values from the start. With no handler installed it returns
// at once and reads none of the values.
void emit(const char* event, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace trace
