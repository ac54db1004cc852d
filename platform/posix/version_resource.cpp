/*
 * Reads a version block out of a named section of an ELF file, and looks up one entry in a block
 * already copied into memory. locateBlock checks the ELF identity and byte order, then uses
 * findSection to find the section and checks the block header at its start. The size function and
 * the copy function each open the file again and locate the block anew. Every read of the file
 * goes through ElfFile, which checks the range against the file's size first.
 */
#include "platform/version_resource.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char sectionName[] = ".quorvel_version";
constexpr char blockMagic[4] = {'Q', 'V', 'E', 'R'};
// Block header: the four magic bytes, then a 32-bit little-endian total length that counts the
// header itself.
constexpr DWORD blockHeaderSize = 8;
// Each entry header holds a path length and a value length, both 32-bit little-endian, and the
// path bytes and value bytes follow it with no terminator.
constexpr DWORD entryHeaderSize = 8;

// Assembles the value in little-endian order whatever the host's order, so the bytes 19 00 00 00
// give 25.
DWORD readLE32(const unsigned char* bytes)
{
    return DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 | DWORD(bytes[3]) << 24;
}

// A file open for reading whose reads never go past its end.
class ElfFile {
public:
    explicit ElfFile(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC))
    {
        struct stat st;
        // size_ stays 0 when the open or fstat fails or the path is not a regular file, so every
        // later read of one byte or more fails.
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
            size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~ElfFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;

    // Whether the range lies wholly within the file.
    bool holds(std::uint64_t offset, std::uint64_t length) const
    {
        // Compares length with the room left instead of adding, so offset + length cannot wrap:
        // with size 100, offset 90 and length 20, the check fails because 20 > 10.
        return offset <= size_ && length <= size_ - offset;
    }

    bool read(std::uint64_t offset, void* data, std::uint64_t length) const
    {
        if (!holds(offset, length))
            return false;
        auto* out = static_cast<char*>(data);
        while (length > 0) {
            // pread may return fewer bytes than asked for, so the loop goes on from where it
            // stopped; a result of 0 means the file ended before the range did.
            ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
            if (n <= 0)
                return false;
            out += n;
            offset += static_cast<std::uint64_t>(n);
            length -= static_cast<std::uint64_t>(n);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_ = 0;
};

struct Section {
    std::uint64_t offset;
    std::uint64_t size;
};

// The version section, found by reading the section headers and their names once
// each; false when there is none, or when it or a table on the way does not lie
// within the file.
template <class Ehdr, class Shdr>
bool findSection(const ElfFile& file, Section& found)
{
    Ehdr header;
    // Section headers are read straight into Shdr, so their size on disk must match it, and the
    // name table's index must name a section that exists.
    if (!file.read(0, &header, sizeof(header)) || header.e_shentsize != sizeof(Shdr) ||
        header.e_shstrndx == SHN_UNDEF || header.e_shstrndx >= header.e_shnum)
        return false;
    // A 16-bit count times the header size, computed in 64 bits, so it cannot overflow.
    const std::uint64_t tableSize = std::uint64_t(header.e_shnum) * sizeof(Shdr);
    if (!file.holds(header.e_shoff, tableSize))
        return false;
    std::vector<Shdr> sections(header.e_shnum);
    if (!file.read(header.e_shoff, sections.data(), tableSize))
        return false;
    const Shdr& names = sections[header.e_shstrndx];
    if (!file.holds(names.sh_offset, names.sh_size))
        return false;
    std::vector<char> nameTable(names.sh_size);
    if (!file.read(names.sh_offset, nameTable.data(), nameTable.size()))
        return false;
    for (const Shdr& section : sections) {
        // Skips sections with no bytes in the file, names that start outside the table, and names
        // that differ; comparing sizeof(sectionName) bytes includes the terminator, so a longer
        // name with the same start does not match.
        if (section.sh_type == SHT_NOBITS || section.sh_name > nameTable.size() ||
            nameTable.size() - section.sh_name < sizeof(sectionName) ||
            std::memcmp(nameTable.data() + section.sh_name, sectionName, sizeof(sectionName)) != 0)
            continue;
        found = {section.sh_offset, section.sh_size};
        // The first section with a matching name decides the result, and its whole range must lie
        // within the file.
        return file.holds(found.offset, found.size);
    }
    return false;
}

// The place and length of the file's version block; false when it has none or the
// block's header does not fit its section.
bool locateBlock(const ElfFile& file, std::uint64_t& offset, DWORD& length)
{
    unsigned char ident[EI_NIDENT];
    if (!file.read(0, ident, sizeof(ident)) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return false;
    // Headers are read into host structs without conversion, so only files in the host's byte
    // order are accepted.
    const std::uint16_t probe = 1;
    const unsigned char hostData =
        *reinterpret_cast<const unsigned char*>(&probe) == 1 ? ELFDATA2LSB : ELFDATA2MSB;
    if (ident[EI_DATA] != hostData)
        return false;

    Section section{};
    bool found = false;
    // An ELF class other than 32-bit or 64-bit leaves found false.
    if (ident[EI_CLASS] == ELFCLASS64)
        found = findSection<Elf64_Ehdr, Elf64_Shdr>(file, section);
    else if (ident[EI_CLASS] == ELFCLASS32)
        found = findSection<Elf32_Ehdr, Elf32_Shdr>(file, section);
    unsigned char header[blockHeaderSize];
    if (!found || section.size < blockHeaderSize ||
        !file.read(section.offset, header, sizeof(header)) ||
        std::memcmp(header, blockMagic, sizeof(blockMagic)) != 0)
        return false;
    length = readLE32(header + 4);
    offset = section.offset;
    // The length must cover its own header and fit in the section; a section may be longer than
    // the block it holds.
    return length >= blockHeaderSize && length <= section.size;
}

bool samePath(const unsigned char* path, DWORD length, const char* wanted)
{
    // length comes from the block, which stores no terminator, and only ASCII letters are compared
    // without case.
    if (std::strlen(wanted) != length)
        return false;
    for (DWORD i = 0; i < length; ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
        if (lower(path[i]) != lower(static_cast<unsigned char>(wanted[i])))
            return false;
    }
    return true;
}

}  // namespace

DWORD getFileVersionInfoSize(const char* file)
{
    ElfFile elf(file);
    std::uint64_t offset;
    DWORD length;
    // Returns 0 when there is no usable block; otherwise the number of bytes getFileVersionInfo
    // needs.
    return locateBlock(elf, offset, length) ? length : 0;
}

BOOL getFileVersionInfo(const char* file, DWORD size, void* data)
{
    ElfFile elf(file);
    std::uint64_t offset;
    DWORD length;
    // Copies the block from the start of its section, and only when size is large enough; the
    // block is located again here, not reused from a size call.
    return locateBlock(elf, offset, length) && length <= size && elf.read(offset, data, length);
}

BOOL verQueryValue(const void* block, const char* subBlock, const void** value, UINT* length)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    // The block is expected to begin with the magic, and its own length field bounds the walk
    // through the entries.
    if (bytes == nullptr || subBlock == nullptr || std::memcmp(bytes, blockMagic, sizeof(blockMagic)) != 0)
        return 0;
    const DWORD end = readLE32(bytes + 4);
    DWORD pos = blockHeaderSize;
    // Testing end >= 8 first keeps end - entryHeaderSize from wrapping. With end 25, one entry at
    // 8 with path 5 and value 4 ends exactly at 25, and the loop then stops.
    while (end >= entryHeaderSize && pos <= end - entryHeaderSize) {
        const DWORD pathLength = readLE32(bytes + pos);
        const DWORD valueLength = readLE32(bytes + pos + 4);
        pos += entryHeaderSize;
        // Both checks subtract instead of adding, so lengths near 2^32 are rejected instead of
        // wrapping around.
        if (pathLength > end - pos || valueLength > end - pos - pathLength)
            return 0;
        // value points into the caller's block, so it stays valid only as long as that block does.
        if (samePath(bytes + pos, pathLength, subBlock)) {
            *value = bytes + pos + pathLength;
            *length = valueLength;
            return 1;
        }
        pos += pathLength + valueLength;
    }
    return 0;
}

}  // namespace platform
