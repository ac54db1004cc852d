#pragma once

#include <iostream>
#include <memory>

#include "common/locked_file/lockedStream.h"
#include "common/win32_file_handle/handle_lock.h"
#include "common/win32_file_handle/io_lock.h"

// A shared whole-file lock on a handle with a stream over it. The handle lock must
// outlive it.
class fileReader : private win32_file::read_lock {
public:
    fileReader(win32_file::handle_lock& handleLock, const win32_file::time_out& timeout);
    ~fileReader() override;

    std::iostream& getStream() { return *stream; }

private:
    std::unique_ptr<lockedStream> stream;
};
