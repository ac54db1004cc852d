/*
 * Builds the stream used over a locked descriptor; only the bad bit throws.
 */
#include "common/locked_file/lockedStream.h"

#include <ios>

std::unique_ptr<lockedStream> openLockedStream(const boost::iostreams::file_descriptor& device)
{
    auto stream = std::make_unique<lockedStream>(device);
    stream->exceptions(std::ios_base::badbit);
    return stream;
}
