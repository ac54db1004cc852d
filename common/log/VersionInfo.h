#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The version information of a file, read once when the object is made.
class VersionInfo {
public:
    // Of the program's own executable.
    VersionInfo();
    explicit VersionInfo(const std::string& file);

    // The text of key in the string table of a language and code page; -1, -1 for the
    // first translation the file lists. The default when the file has no version
    // information, no translation list or no such text.
    std::string stringValue(int language, int codePage, const std::string& key,
                            const std::string& defaultValue) const;

    // The "FileDescription" text, empty when there is none.
    std::string fileDescription(int language, int codePage) const;

private:
    std::vector<std::uint8_t> block_;  // empty without version information or translations
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations_;  // language, code page
};

// The fixed version numbers of a file, most significant first; -1 where the file has none.
class FileVersion {
public:
    // Of the program's own executable.
    FileVersion();
    explicit FileVersion(const std::string& file);

    std::array<std::int32_t, 4> fileVersion;
    std::array<std::int32_t, 4> productVersion;
};
