/*
 * Reads a file's version resource into a byte block and answers queries against it. Both classes
 * get the block through readVersionBlock and fall back to defaults when it is empty. VersionInfo
 * keeps the block together with the language and code page pairs from its translation list, and it
 * looks up string values by a path built from one pair. FileVersion reads the fixed block only
 * once, keeps just its numbers and lets the block go.
 */
#include "common/log/VersionInfo.h"

#include "common/log/module_path.h"
#include "platform/version_resource.h"

#include <cstdio>
#include <cstring>

namespace {

// The file's whole version block; empty when it has none or it cannot be read.
std::vector<std::uint8_t> readVersionBlock(const std::string& file)
{
    const platform::DWORD size = platform::getFileVersionInfoSize(file.c_str());
    if (size == 0)
        return {};
    std::vector<std::uint8_t> block(size);
    if (!platform::getFileVersionInfo(file.c_str(), size, block.data()))
        return {};
    return block;
}

// A 32-bit version number as its high and low 16 bits.
void splitVersion(platform::DWORD value, std::int32_t* numbers)
{
    // Example: 0x00030005 gives 3 and 5.
    numbers[0] = static_cast<std::int32_t>(value >> 16);
    numbers[1] = static_cast<std::int32_t>(value & 0xFFFF);
}

}  // namespace

VersionInfo::VersionInfo() : VersionInfo(executablePath())
{
}

VersionInfo::VersionInfo(const std::string& file)
{
    std::vector<std::uint8_t> block = readVersionBlock(file);
    const void* value = nullptr;
    platform::UINT length = 0;
    if (block.empty() ||
        !platform::verQueryValue(block.data(), "\\VarFileInfo\\Translation", &value, &length))
        return;
    const auto* entries = static_cast<const std::uint8_t*>(value);
    // Each entry is four bytes holding two little-endian 16-bit words, language then code page; a
    // partial entry at the end is skipped, so a length of 10 yields two pairs.
    for (platform::UINT i = 0; i + 4 <= length; i += 4) {
        translations_.emplace_back(static_cast<std::uint16_t>(entries[i] | entries[i + 1] << 8),
                                   static_cast<std::uint16_t>(entries[i + 2] | entries[i + 3] << 8));
    }
    // Stored only when the translation query succeeded; the list may still be empty, and
    // stringValue then returns the default.
    block_ = std::move(block);
}

std::string VersionInfo::stringValue(int language, int codePage, const std::string& key,
                                     const std::string& defaultValue) const
{
    if (block_.empty() || translations_.empty())
        return defaultValue;
    if (language == -1 && codePage == -1) {
        language = translations_.front().first;
        codePage = translations_.front().second;
    }
    char path[64];
    // Example: language 0x0409 and code page 0x04b0 give "\StringFileInfo\040904b0\", and the key
    // is appended to that.
    std::snprintf(path, sizeof(path), "\\StringFileInfo\\%04x%04x\\", static_cast<unsigned>(language),
                  static_cast<unsigned>(codePage));
    const std::string query = path + key;
    const void* value = nullptr;
    platform::UINT length = 0;
    if (!platform::verQueryValue(block_.data(), query.c_str(), &value, &length))
        return defaultValue;
    const auto* text = static_cast<const char*>(value);
    // Cut at the first NUL within the returned length, so a counted terminator is not kept in the
    // string.
    return std::string(text, strnlen(text, length));
}

std::string VersionInfo::fileDescription(int language, int codePage) const
{
    return stringValue(language, codePage, "FileDescription", "");
}

FileVersion::FileVersion() : FileVersion(executablePath())
{
}

FileVersion::FileVersion(const std::string& file)
{
    // Every part stays -1 unless the fixed block is read in full.
    fileVersion.fill(-1);
    productVersion.fill(-1);
    const std::vector<std::uint8_t> block = readVersionBlock(file);
    const void* value = nullptr;
    platform::UINT length = 0;
    platform::VS_FIXEDFILEINFO fixed;
    if (block.empty() || !platform::verQueryValue(block.data(), "\\", &value, &length) ||
        length < sizeof(fixed))
        return;
    std::memcpy(&fixed, value, sizeof(fixed));
    // The MS word holds parts one and two, the LS word parts three and four: 0x00010002 and
    // 0x00030004 give 1, 2, 3, 4.
    splitVersion(fixed.dwFileVersionMS, &fileVersion[0]);
    splitVersion(fixed.dwFileVersionLS, &fileVersion[2]);
    splitVersion(fixed.dwProductVersionMS, &productVersion[0]);
    splitVersion(fixed.dwProductVersionLS, &productVersion[2]);
}
