#include "common/utillib_configfile/ConfigFile.h"

#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace {

win32_file::time_out timeOutOf(bool wait)
{
    return wait ? win32_file::time_out() : win32_file::time_out(boost::chrono::milliseconds(0));
}

// Writes the snapshot from the start of the updater's file and cuts what follows.
// serialize flushes every byte to the handle, or throws before the cut.
void rewrite(const C_CfgFileSnapshot& snapshot, fileUpdater& updater)
{
    std::iostream& out = updater.getStream();
    out.clear();
    out.seekp(0);
    snapshot.serialize(out);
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
