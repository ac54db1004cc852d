#pragma once

#include <iostream>
#include <memory>

#include "common/locked_file/lockedStream.h"
#include "common/win32_file_handle/handle_lock.h"
#include "common/win32_file_handle/io_lock.h"

// An exclusive whole-file lock on a handle with a stream over it, which can cut the
// file at the handle's position. The handle lock must outlive it.
class fileUpdater : private win32_file::write_lock {
public:
    fileUpdater(win32_file::handle_lock& handleLock, const win32_file::time_out& timeout);
    ~fileUpdater() override;

    std::iostream& getStream() { return *stream; }
    // Flush the stream first: its buffered bytes have not reached the handle yet.
    using win32_file::write_lock::truncate;

private:
    std::unique_ptr<lockedStream> stream;
};
