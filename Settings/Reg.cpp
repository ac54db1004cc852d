#include "Settings/Reg.h"

#include <iterator>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/locale/utf.hpp>

using namespace platform;

namespace {

const DWORD weekdayMissing = 256;
const DWORD invalidModeCode = 100;

void putLittleEndian(BYTE* bytes, DWORD value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace

Reg::Reg(HKEY root, const std::u16string& subKey, REGSAM access) : keyHandle(nullptr)
{
    const LSTATUS rc =
        access == KEY_READ
            ? RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &keyHandle)
            : RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access,
                              nullptr, &keyHandle, nullptr);
    if (rc == ERROR_BUSY)
        throw RegBusyError();
    if (rc != ERROR_SUCCESS)
        throw std::runtime_error("Can't open registry key");
}

Reg::~Reg()
{
    RegCloseKey(keyHandle);
}

DWORD Reg::readDword(const std::u16string& name, DWORD defaultValue) const
{
    BYTE bytes[4];
    DWORD size = sizeof bytes;
    // Shorter data fills only part of the buffer: not a DWORD either.
    if (RegQueryValueExW(keyHandle, name.c_str(), nullptr, nullptr, bytes, &size) !=
            ERROR_SUCCESS ||
        size != sizeof bytes)
        return defaultValue;
    return DWORD(bytes[0]) | DWORD(bytes[1]) << 8 | DWORD(bytes[2]) << 16 |
           DWORD(bytes[3]) << 24;
}

bool Reg::readBool(const std::u16string& name, bool defaultValue) const
{
    return readDword(name, defaultValue ? 1 : 0) != 0;
}

std::int32_t Reg::readWeekday(const std::u16string& name, std::int32_t defaultValue) const
{
    const DWORD code = readDword(name, weekdayMissing);
    if (code > 6)
        return defaultValue;
    return code == 6 ? 0 : static_cast<std::int32_t>(code) + 1;
}

Quorvel::ScheduleSettings::Mode Reg::readScheduleMode(const std::u16string& name) const
{
    switch (readDword(name, invalidModeCode)) {
    case 0:
        return Quorvel::ScheduleSettings::Daily;
    case 1:
        return Quorvel::ScheduleSettings::Weekly;
    case 2:
        return Quorvel::ScheduleSettings::Periodic;
    default:
        return Quorvel::ScheduleSettings::Invalid;
    }
}

std::u16string Reg::readString(const std::u16string& name,
                               const std::u16string& defaultValue) const
{
    DWORD size = 0;
    if (RegQueryValueExW(keyHandle, name.c_str(), nullptr, nullptr, nullptr, &size) !=
        ERROR_SUCCESS)
        return defaultValue;
    if (size == 0)
        return std::u16string();
    std::vector<BYTE> bytes(size);
    if (RegQueryValueExW(keyHandle, name.c_str(), nullptr, nullptr, bytes.data(), &size) !=
        ERROR_SUCCESS)
        return defaultValue;
    std::u16string text;
    for (DWORD i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (c == u'\0')
            break;
        text += c;
    }
    return text;
}

boost::posix_time::ptime Reg::readTime(const std::u16string& name,
                                       const boost::posix_time::ptime& defaultValue) const
{
    try {
        // A missing value gives the default's own text, which parses back to the default
        // or, for a special value, fails and gives the default too: either way the
        // default. The empty text stands in for it and saves formatting the default.
        const std::string text = utf16ToUtf8(readString(name, std::u16string()));
        // Eight date characters, "T" and a time: what the parser reads as a date-time.
        // The special values' texts are not date-times and give the default too.
        const std::size_t t = text.find('T');
        if (t == std::string::npos || t < 8 || t + 1 == text.size())
            return defaultValue;
        const boost::posix_time::ptime time = boost::posix_time::from_iso_string(text);
        return time.is_special() ? defaultValue : time;
    } catch (const std::exception&) {
        return defaultValue;
    }
}

void Reg::write(const std::u16string& name, DWORD type, const BYTE* data, std::size_t size)
{
    if (RegSetValueExW(keyHandle, name.c_str(), 0, type, data, static_cast<DWORD>(size)) !=
        ERROR_SUCCESS)
        throw RegSetError();
}

void Reg::writeDword(const std::u16string& name, DWORD value)
{
    BYTE bytes[4];
    putLittleEndian(bytes, value);
    write(name, REG_DWORD, bytes, sizeof bytes);
}

void Reg::writeBool(const std::u16string& name, bool value)
{
    writeDword(name, value ? 1 : 0);
}

void Reg::writeString(const std::u16string& name, const std::u16string& value)
{
    std::vector<BYTE> bytes;
    bytes.reserve(2 * value.size() + 2);
    for (char16_t c : value) {
        bytes.push_back(static_cast<BYTE>(c & 0xff));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    write(name, REG_SZ, bytes.data(), bytes.size());
}

void Reg::writeBytes(const std::u16string& name, const std::vector<std::uint8_t>& value)
{
    write(name, REG_BINARY, value.data(), value.size());
}

void Reg::writeWeekday(const std::u16string& name, std::int32_t weekday)
{
    writeDword(name, weekday >= 1 && weekday <= 6 ? static_cast<DWORD>(weekday - 1) : 6);
}

void Reg::writeScheduleMode(const std::u16string& name, Quorvel::ScheduleSettings::Mode mode)
{
    switch (mode) {
    case Quorvel::ScheduleSettings::Daily:
    case Quorvel::ScheduleSettings::Weekly:
    case Quorvel::ScheduleSettings::Periodic:
        writeDword(name, static_cast<DWORD>(mode));
        break;
    default:
        writeDword(name, invalidModeCode);
        break;
    }
}

void Reg::writeTime(const std::u16string& name, const boost::posix_time::ptime& time)
{
    writeString(name, utf8ToUtf16(boost::posix_time::to_iso_string(time)));
}

RegBusyError::RegBusyError() : std::runtime_error("Can't open registry key") {}

RegUnusableError::RegUnusableError(const std::string& reason) : std::runtime_error(reason) {}

const char* RegSetError::what() const noexcept
{
    return "Can't set the key";
}

namespace {

// Boost.Locale's UTF decoding, skipping what is malformed. On a malformed sequence the
// decoder may already have consumed the next, valid character (the "b" of "\xE6\x9Db",
// or of an unpaired high surrogate before it); only the lead unit and the trail units
// that follow it are dropped, and decoding goes on from there.
template <class Out, class In>
std::basic_string<Out> convertUtf(const std::basic_string<In>& text)
{
    using boost::locale::utf::utf_traits;
    std::basic_string<Out> result;
    result.reserve(text.size());
    std::back_insert_iterator<std::basic_string<Out>> out(result);
    const In* p = text.data();
    const In* const end = p + text.size();
    while (p != end) {
        const In* const start = p;
        const boost::locale::utf::code_point c = utf_traits<In>::decode(p, end);
        if (c != boost::locale::utf::illegal && c != boost::locale::utf::incomplete) {
            utf_traits<Out>::encode(c, out);
            continue;
        }
        p = start + 1;
        while (p != end && utf_traits<In>::is_trail(*p))
            ++p;
    }
    return result;
}

}  // namespace

std::u16string utf8ToUtf16(const std::string& text)
{
    return convertUtf<char16_t>(text);
}

std::string utf16ToUtf8(const std::u16string& text)
{
    return convertUtf<char>(text);
}
