#pragma once

#include <memory>

#include <boost/iostreams/device/file_descriptor.hpp>
#include <boost/iostreams/stream.hpp>

// A narrow, seekable input and output stream over a locked handle. It reads and writes
// through the handle's own file position with a buffer of 4096 bytes, never closes the
// handle, and throws std::ios_base::failure on an input or output error (bad bit).
typedef boost::iostreams::stream<boost::iostreams::file_descriptor> lockedStream;

std::unique_ptr<lockedStream> openLockedStream(const boost::iostreams::file_descriptor& device);
