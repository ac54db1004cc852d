#include "common/utillib_configfile/ConfigFile.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/exception/errinfo_file_name.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

#include "common/win32_file_handle/system_error.h"

namespace {

win32_file::time_out timeOutOf(bool wait)
{
    return wait ? win32_file::time_out() : win32_file::time_out(boost::chrono::milliseconds(0));
}

// Opens the file at the path and locks it with a Lock (fileReader or fileUpdater).
// Linux lets another process rename or remove a file under an open handle, so once the
// lock is held the path must still name the file locked; when it does not, the file
// the path names now is opened and locked instead. When the path names the file of
// `own`, nothing is locked and null is returned: that lock would wait for own's.
template <class Lock>
std::unique_ptr<Lock> lockFileAt(std::unique_ptr<win32_file::handle_lock>& handle, const win32_file::id& file,
                                 bool read, bool write, const win32_file::time_out& timeout,
                                 const win32_file::handle_lock* own)
{
    for (;;) {
        handle.reset();
        handle = std::make_unique<win32_file::handle_lock>(file, true, write, read, write, timeout);
        if (own != nullptr && handle->same_file_as(*own))
            return nullptr;
        auto lock = std::make_unique<Lock>(*handle, timeout);
        if (handle->is_named_by_path())
            return lock;
    }
}

[[noreturn]] void writeFailed()
{
    win32_file::throw_system_error(platform::lastFileError(), "File write failed", QUORVEL_SOURCE_LOCATION());
}

// Moves the handle's position: the write and the cut below act there.
void seekTo(platform::HANDLE handle, std::size_t offset)
{
    if (!platform::setFilePointer(handle, offset))
        writeFailed();
}

// Writes the bytes straight to the handle at its position, without a buffer that could
// keep some of them for a later flush at whatever the position is then.
void writeAll(platform::HANDLE handle, const char* data, std::size_t size)
{
    const std::size_t chunk = std::size_t(1) << 30;
    for (std::size_t done = 0; done < size;) {
        const platform::DWORD part = static_cast<platform::DWORD>(std::min(chunk, size - done));
        platform::DWORD written = 0;
        if (!platform::writeFile(handle, data + done, part, written))
            writeFailed();
        done += written;
    }
}

// A save into a file that another process renamed away, replaced or removed reaches
// nobody, or the wrong file: it fails.
void checkNamedByPath(const win32_file::handle_lock& handle)
{
    if (!handle.is_named_by_path())
        BOOST_THROW_EXCEPTION(boost::enable_error_info(std::runtime_error("File replaced while it was saved"))
                              << boost::errinfo_file_name(handle.narrow_path()));
}

// Writes the snapshot over the updater's file and cuts what follows. Only the bytes that
// differ from the file are written: from the first difference to the end, or, when the
// length stays, to the last difference. Changing one value for another of the same
// length then rewrites just those bytes in place, so that a process killed during the
// save cannot leave the file torn across its lines. The file is read first, under the
// same exclusive lock; nothing is changed unless the path still names it, and the bytes
// to write first get their room, so that a full disk or the file size limit fails the
// save with the file as it was. A failed write throws before the cut. The path must still
// name the file once written too.
void rewrite(const C_CfgFileSnapshot& snapshot, const win32_file::handle_lock& handle, fileUpdater& updater)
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

    checkNamedByPath(handle);
    // The room up to the end of what is written: for a longer content its new bytes,
    // and within the file size limit for any.
    if (end > first && !platform::setFileAllocationSize(handle.get(), end))
        writeFailed();
    seekTo(handle.get(), first);
    writeAll(handle.get(), bytes.data() + first, end - first);
    // The cut is made at the handle's position: the end of the new content.
    seekTo(handle.get(), bytes.size());
    updater.truncate();

    checkNamedByPath(handle);
}

}  // namespace

C_ConfigFile::C_ConfigFile(const std::string& path, unsigned flags, bool wait, bool noLoad)
{
    const bool read = (flags & readFlag) != 0;
    const bool write = (flags & writeFlag) != 0;
    const win32_file::id file(path);
    if (write)
        updater = lockFileAt<fileUpdater>(handleLock, file, read, write, timeOutOf(wait), nullptr);
    else
        reader = lockFileAt<fileReader>(handleLock, file, read, write, timeOutOf(wait), nullptr);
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
    saveInPlace();
}

void C_ConfigFile::saveInPlace() const
{
    if (!updater)
        BOOST_THROW_EXCEPTION(std::logic_error("INI file not opened for writing"));
    rewrite(*this, *handleLock, *updater);
}

void C_ConfigFile::saveAs(const boost::filesystem::path& path) const
{
    std::unique_ptr<win32_file::handle_lock> target;
    std::unique_ptr<fileUpdater> targetUpdater =
        lockFileAt<fileUpdater>(target, win32_file::id(path), true, true, win32_file::time_out(), handleLock.get());
    if (!targetUpdater) {
        target.reset();
        saveInPlace();
        return;
    }
    rewrite(*this, *target, *targetUpdater);
}
