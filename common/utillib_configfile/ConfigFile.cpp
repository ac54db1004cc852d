#include "common/utillib_configfile/ConfigFile.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/throw_exception.hpp>

namespace {

win32_file::time_out timeOutOf(bool wait)
{
    return wait ? win32_file::time_out() : win32_file::time_out(boost::chrono::milliseconds(0));
}

// Writes the snapshot over the updater's file and cuts what follows. Only the bytes that
// differ from the file are written: from the first difference to the end, or, when the
// length stays, to the last difference. Changing one value for another of the same
// length then rewrites just those bytes in place, so that a process killed during the
// save cannot leave the file torn across its lines. The file is read first, under the
// same exclusive lock, and a failed write throws before the cut.
void rewrite(const C_CfgFileSnapshot& snapshot, fileUpdater& updater)
{
    std::ostringstream text;
    snapshot.serialize(text);
    const std::string bytes = text.str();

    std::iostream& io = updater.getStream();
    io.clear();
    io.seekg(0);
    const std::string old((std::istreambuf_iterator<char>(io)), std::istreambuf_iterator<char>());
    const std::size_t shorter = std::min(bytes.size(), old.size());
    const std::size_t first =
        static_cast<std::size_t>(std::mismatch(bytes.begin(), bytes.begin() + shorter, old.begin()).first -
                                 bytes.begin());
    std::size_t end = bytes.size();
    if (bytes.size() == old.size()) {
        while (end > first && bytes[end - 1] == old[end - 1])
            --end;
    }

    io.clear();
    io.seekp(static_cast<std::streamoff>(first));
    io.write(bytes.data() + first, static_cast<std::streamsize>(end - first));
    // Flushed before seeking on: a seek drops a failed flush without a word.
    io.flush();
    // The cut is made at the handle's position: the end of the new content.
    io.seekp(static_cast<std::streamoff>(bytes.size()));
    updater.truncate();
}

}  // namespace

C_ConfigFile::C_ConfigFile(const std::string& path, unsigned flags, bool wait, bool noLoad)
    : handleLock(win32_file::id(path), true, (flags & writeFlag) != 0, (flags & readFlag) != 0,
                 (flags & writeFlag) != 0, timeOutOf(wait))
{
    if ((flags & writeFlag) != 0)
        updater = std::make_unique<fileUpdater>(handleLock, timeOutOf(wait));
    else
        reader = std::make_unique<fileReader>(handleLock, timeOutOf(wait));
    if (!noLoad && (flags & noLoadFlag) == 0)
        load();
}

C_ConfigFile::~C_ConfigFile() = default;

std::iostream& C_ConfigFile::stream()
{
    return reader ? reader->getStream() : updater->getStream();
}

void C_ConfigFile::load()
{
    std::iostream& in = stream();
    // A failed load before must not keep this one from reading from the start.
    in.clear();
    in.seekg(0);
    try {
        parse(in);
    } catch (...) {
        in.clear();
        throw;
    }
    in.clear();
}

void C_ConfigFile::save()
{
    if (!updater)
        BOOST_THROW_EXCEPTION(std::logic_error("INI file not opened for writing"));
    rewrite(*this, *updater);
}

void C_ConfigFile::saveAs(const boost::filesystem::path& path) const
{
    win32_file::handle_lock target(win32_file::id(path), true, true, true, true, win32_file::time_out());
    fileUpdater targetUpdater(target, win32_file::time_out());
    rewrite(*this, targetUpdater);
}
