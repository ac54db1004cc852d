/*
 * Checks VersionInfo and FileVersion against two prepared programs and against files broken on
 * purpose. BrokenFiles writes the broken ones into a temporary directory: a text file, a program
 * cut in half, fake ELF headers pointing past the end, and copies of a real program whose version
 * block or .quorvel_version section header has numbers overwritten. descriptionWithinMemoryLimit
 * reads one value in a child process under an address-space limit, so a reader that trusts a huge
 * claimed length runs out of memory instead of answering. The cases cover string lookup per
 * translation, fixed version numbers, and falling back to the default.
 */
#include "common/log/VersionInfo.h"

#include "log_test_support.h"
#include "platform/version_resource.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Paths of prepared programs given at build time: one with two translations, one whose block has
// no translation list.
const std::string twoTranslations = VERSION_TWO_TRANSLATIONS;
const std::string noTranslation = VERSION_NO_TRANSLATION;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

void writeFile(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// Files whose version information is broken or missing, made in a directory of the test.
struct BrokenFiles {
    // Members are initialised in declaration order, so dir exists before the paths, and the two
    // fake ELF files are written during that initialisation, before the constructor body runs.
    TempDir dir;
    std::string text = dir.path() + "/notes.txt";
    std::string cutShort = dir.path() + "/cut-short";
    // ELF headers that point far beyond the file's end.
    std::string headersBeyondEnd = fakeElf("headers-beyond-end", ~std::uint64_t(0) - 100, 0, 0);
    // Here the section headers lie right after the ELF header, but the section holding the names
    // claims an offset far beyond the end and 1000 bytes.
    std::string namesBeyondEnd = fakeElf("names-beyond-end", sizeof(Elf64_Ehdr), ~std::uint64_t(0) - 100, 1000);

    BrokenFiles()
    {
        writeFile(text, "FileDescription=not a program\n");
        const std::string program = readFile(twoTranslations);
        // Half of a real program keeps its ELF header but loses everything past the middle.
        writeFile(cutShort, program.substr(0, program.size() / 2));
    }

    // An ELF header and three section headers; the second names the sections.
    std::string fakeElf(const std::string& name, std::uint64_t headers, std::uint64_t namesOffset,
                        std::uint64_t namesSize) const
    {
        Elf64_Ehdr header{};
        std::memcpy(header.e_ident, ELFMAG, SELFMAG);
        header.e_ident[EI_CLASS] = ELFCLASS64;
        header.e_ident[EI_DATA] = ELFDATA2LSB;
        header.e_ident[EI_VERSION] = EV_CURRENT;
        header.e_shoff = headers;
        header.e_shentsize = sizeof(Elf64_Shdr);
        header.e_shnum = 3;
        // Section 1 holds the names; section 2 is named by offset 1 into it and claims 100 bytes
        // starting just below 2^64, so reading its data would wrap around.
        header.e_shstrndx = 1;
        Elf64_Shdr sections[3]{};
        sections[1].sh_type = SHT_STRTAB;
        sections[1].sh_offset = namesOffset;
        sections[1].sh_size = namesSize;
        sections[2].sh_type = SHT_PROGBITS;
        sections[2].sh_name = 1;
        sections[2].sh_offset = ~std::uint64_t(0) - 10;
        sections[2].sh_size = 100;
        const std::string path = dir.path() + "/" + name;
        writeFile(path, std::string(reinterpret_cast<const char*>(&header), sizeof(header)) +
                            std::string(reinterpret_cast<const char*>(sections), sizeof(sections)));
        return path;
    }

    // A copy of the two-translations program with one 32-bit number of its block changed.
    std::string patched(const std::string& name, std::size_t offsetInBlock, std::uint32_t value) const
    {
        return patchedSection(name, {}, {}, {{offsetInBlock, value}});
    }

    // A copy of the two-translations program whose version section starts at offset and
    // is size bytes long (each when given), the numbers at these places of its block
    // changed.
    std::string patchedSection(const std::string& name, std::optional<std::uint64_t> offset,
                               std::optional<std::uint64_t> size,
                               const std::vector<std::pair<std::size_t, std::uint32_t>>& blockNumbers) const
    {
        std::string program = readFile(twoTranslations);
        // The block is found by its QVER marker, which must occur exactly once so offsets into the
        // block are unambiguous.
        const std::size_t block = program.find("QVER");
        EXPECT_NE(block, std::string::npos);
        EXPECT_EQ(program.find("QVER", block + 1), std::string::npos) << "one block only";
        for (const auto& [offsetInBlock, value] : blockNumbers)
            put(program, block + offsetInBlock, value, 4);
        const std::size_t header = versionSectionHeader(program);
        // The section header's offset and size fields are 64-bit, hence width 8, against width 4
        // for the block numbers.
        if (offset)
            put(program, header + offsetof(Elf64_Shdr, sh_offset), *offset, 8);
        if (size)
            put(program, header + offsetof(Elf64_Shdr, sh_size), *size, 8);
        const std::string path = dir.path() + "/" + name;
        writeFile(path, program);
        return path;
    }

    // Where the header of the version section lies in a program's file.
    static std::size_t versionSectionHeader(const std::string& program)
    {
        Elf64_Ehdr header;
        std::memcpy(&header, program.data(), sizeof(header));
        Elf64_Shdr names;
        // e_shstrndx picks the header of the section that holds the names; each section's sh_name
        // is an offset into that table.
        std::memcpy(&names, program.data() + header.e_shoff + header.e_shstrndx * sizeof(Elf64_Shdr), sizeof(names));
        for (std::size_t i = 0; i < header.e_shnum; ++i) {
            const std::size_t at = header.e_shoff + i * sizeof(Elf64_Shdr);
            Elf64_Shdr section;
            std::memcpy(&section, program.data() + at, sizeof(section));
            if (std::strcmp(program.c_str() + names.sh_offset + section.sh_name, ".quorvel_version") == 0)
                return at;
        }
        ADD_FAILURE() << "no version section";
        return 0;
    }

    // A little-endian number of width bytes.
    static void put(std::string& bytes, std::size_t at, std::uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
    }
};

// The text the file's first translation has for FileDescription, or "(default)", made
// in a child process whose address space may grow by no more than 256 MB; "(out of
// memory)" when the child could not get along with that.
std::string descriptionWithinMemoryLimit(const std::string& file)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "(no pipe)";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        // The first number in statm is the process size in pages; the limit is that size plus 256u
        // << 20 bytes, so the child keeps what it has and may grow by 256 MB.
        const rlimit limit{pages * ::sysconf(_SC_PAGESIZE) + (256u << 20), RLIM_INFINITY};
        ::setrlimit(RLIMIT_AS, &limit);
        std::string text;
        try {
            // A bad_alloc becomes the marker text; any other exception ends the child abnormally,
            // which the parent also reports as out of memory.
            text = VersionInfo(file).stringValue(-1, -1, "FileDescription", "(default)");
        } catch (const std::bad_alloc&) {
            text = "(out of memory)";
        }
        const ssize_t written = ::write(channel[1], text.data(), text.size());
        ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Only a child that exited with 0 after writing its whole answer is believed; a crash, a kill
    // or a short write all count as out of memory.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "(out of memory)";
}

}  // namespace

TEST(VersionInfo, AnswersFromTheStringTableOfTheTranslationAsked)
{
    BrokenFiles broken;
    const struct {
        std::string file;
        int language;
        int codePage;
        const char* key;
        const char* expected;
    } cases[] = {
        {twoTranslations, -1, -1, "FileDescription", "Quorvel Testprogramm"},
        {twoTranslations, 0x0407, 0x04E4, "FileDescription", "Quorvel Testprogramm"},
        {twoTranslations, 0x0409, 0x04B0, "FileDescription", "Quorvel test program"},
        {twoTranslations, 0x0409, 0x04B0, "CompanyName", "Quennix, Inc."},
        {twoTranslations, 0x0409, 0x04B0, "ProductName", "(default)"},
        {twoTranslations, -1, -1, "CompanyName", "(default)"},
        {twoTranslations, 0x0409, 0x04E4, "FileDescription", "(default)"},
        {twoTranslations, -1, 0x04B0, "FileDescription", "(default)"},
        {twoTranslations, 0x0409, -1, "FileDescription", "(default)"},
        // A block without a translation list answers nothing, although its table exists.
        {noTranslation, 0x0409, 0x04B0, "FileDescription", "(default)"},
        {noTranslation, -1, -1, "FileDescription", "(default)"},
        {"/bin/sh", -1, -1, "FileDescription", "(default)"},
        {broken.dir.path() + "/missing", -1, -1, "FileDescription", "(default)"},
        {broken.dir.path(), -1, -1, "FileDescription", "(default)"},
        {broken.text, -1, -1, "FileDescription", "(default)"},
        {broken.cutShort, -1, -1, "FileDescription", "(default)"},
        {broken.headersBeyondEnd, -1, -1, "FileDescription", "(default)"},
        {broken.namesBeyondEnd, -1, -1, "FileDescription", "(default)"},
        {broken.patched("block-too-long", 4, 0xFFFFFFFF), -1, -1, "FileDescription", "(default)"},
        {broken.patched("path-too-long", 8, 0x7FFFFFFF), -1, -1, "FileDescription", "(default)"},
        {broken.patched("value-too-long", 12, 0xFFFFFFF8), -1, -1, "FileDescription", "(default)"},
    };
    // -1, -1 takes the first translation; a given pair must match one translation exactly, a
    // single -1 finds nothing, and a key present only in another translation's table falls back to
    // the default.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.language) + " " + std::to_string(c.codePage) + " " + c.key);
        EXPECT_EQ(VersionInfo(c.file).stringValue(c.language, c.codePage, c.key, "(default)"), c.expected);
    }
}

// A version section or block that runs past the end of the file: the file has no
// version information, and nothing near the length claimed is allocated.
TEST(VersionInfo, ASectionOrBlockPastTheFileEndIsNoVersionInformation)
{
    BrokenFiles broken;
    const std::uint64_t fileSize = readFile(twoTranslations).size();
    const std::uint64_t blockOffset = readFile(twoTranslations).find("QVER");
    // Counted from the block's start, this length ends 100 bytes past the file's end.
    const std::uint64_t pastEnd = fileSize - blockOffset + 100;
    // Each copy keeps the real block but claims a section or block the file cannot hold: about 4
    // GB, 100 bytes past the end, a start 8 bytes past the end, or a start that wraps past 2^64.
    const std::string files[] = {
        broken.patchedSection("section-and-block-4-gb", {}, 0xFFFFFFF0, {{4, 0xFFFFFFF0}}),
        broken.patchedSection("section-and-block-past-end", {}, pastEnd, {{4, std::uint32_t(pastEnd)}}),
        broken.patchedSection("section-past-end", {}, pastEnd, {}),
        broken.patchedSection("section-starts-past-end", fileSize + 8, {}, {}),
        broken.patchedSection("section-wraps-around", ~std::uint64_t(0) - 3, {}, {}),
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // The size must be 0 for each, and reading under the limit must answer the default rather
        // than run out of memory.
        EXPECT_EQ(0u, platform::getFileVersionInfoSize(file.c_str()));
        EXPECT_EQ("(default)", descriptionWithinMemoryLimit(file));
    }
    // The intact program still answers under the same limit, so the limit alone does not cause the
    // defaults above.
    EXPECT_EQ("Quorvel Testprogramm", descriptionWithinMemoryLimit(twoTranslations));
}

TEST(VersionInfo, FileDescriptionIsEmptyWithoutOne)
{
    EXPECT_EQ(VersionInfo(twoTranslations).fileDescription(0x0409, 0x04B0), "Quorvel test program");
    EXPECT_EQ(VersionInfo(noTranslation).fileDescription(-1, -1), "");
    EXPECT_EQ(VersionInfo("/bin/sh").fileDescription(-1, -1), "");
    // Without a file: the program's own.
    EXPECT_EQ(VersionInfo().fileDescription(-1, -1), "Quorvel log test program");
}

TEST(FileVersion, ReadsTheFixedVersionNumbers)
{
    using Numbers = std::array<std::int32_t, 4>;
    // -1 in every place means no fixed version numbers were read.
    const Numbers none{-1, -1, -1, -1};
    BrokenFiles broken;
    const struct {
        std::string file;
        Numbers fileVersion;
        Numbers productVersion;
    } cases[] = {
        {twoTranslations, {1, 2, 65535, 4}, {5, 6, 7, 0}},
        {noTranslation, none, none},  // a block without fixed version numbers
        {"/bin/sh", none, none},
        {broken.dir.path() + "/missing", none, none},
        {broken.cutShort, none, none},
        {broken.patched("fixed-too-short", 12, 8), none, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const FileVersion version(c.file);
        EXPECT_EQ(version.fileVersion, c.fileVersion);
        EXPECT_EQ(version.productVersion, c.productVersion);
    }
    const FileVersion own;
    EXPECT_EQ(own.fileVersion, (Numbers{3, 1, 4, 1}));
    EXPECT_EQ(own.productVersion, (Numbers{3, 1, 4, 1}));
}
