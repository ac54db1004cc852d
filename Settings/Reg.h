#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

#include "Settings/ScheduleSettings.h"
#include "platform/registry.h"

// One open registry key, read and written by type. The readers never fail: each returns
// its default when the value cannot be read. The writers throw RegSetError.
class Reg {
public:
    // KEY_READ opens an existing key; any other access opens or creates the key and
    // every missing key above it. Throws std::runtime_error "Can't open registry key",
    // as RegBusyError when another client holds the registry locked.
    Reg(platform::HKEY root, const std::u16string& subKey, platform::REGSAM access);
    virtual ~Reg();
    Reg(const Reg&) = delete;
    Reg& operator=(const Reg&) = delete;

    // The four data bytes as a little-endian DWORD; data of any other size gives the default.
    platform::DWORD readDword(const std::u16string& name, platform::DWORD defaultValue) const;
    bool readBool(const std::u16string& name, bool defaultValue) const;
    // Registry Monday 0 … Sunday 6 as Sunday 0 … Saturday 6; anything else gives the default.
    std::int32_t readWeekday(const std::u16string& name, std::int32_t defaultValue) const;
    // Daily 0, Weekly 1, Periodic 2; anything else, a missing value too, is Invalid.
    Quorvel::ScheduleSettings::Mode readScheduleMode(const std::u16string& name) const;
    // The UTF-16 text up to the first NUL, or all of it when there is none.
    std::u16string readString(const std::u16string& name,
                              const std::u16string& defaultValue) const;
    // An ISO 8601 basic date-time; any text that does not parse as one gives the default.
    boost::posix_time::ptime readTime(const std::u16string& name,
                                      const boost::posix_time::ptime& defaultValue) const;

    void writeDword(const std::u16string& name, platform::DWORD value);
    void writeBool(const std::u16string& name, bool value);
    void writeString(const std::u16string& name, const std::u16string& value);
    void writeBytes(const std::u16string& name, const std::vector<std::uint8_t>& value);
    void writeWeekday(const std::u16string& name, std::int32_t weekday);
    void writeScheduleMode(const std::u16string& name, Quorvel::ScheduleSettings::Mode mode);
    void writeTime(const std::u16string& name, const boost::posix_time::ptime& time);

private:
    void write(const std::u16string& name, platform::DWORD type, const platform::BYTE* data,
               std::size_t size);

    platform::HKEY keyHandle;
};

// A key that could not be opened because another client holds the registry locked: the
// key may well be there. Callers that must tell "busy" from "missing" catch it first.
class RegBusyError : public std::runtime_error {
public:
    RegBusyError();
};

// A registry that cannot be used (not a database, tables of another shape, a damaged
// file); what() tells why.
class RegUnusableError : public std::runtime_error {
public:
    explicit RegUnusableError(const std::string& reason);
};

// A value that could not be set: "Can't set the key".
class RegSetError : public std::exception {
public:
    const char* what() const noexcept override;
};

// UTF-8 to UTF-16 and back; malformed input (invalid or incomplete sequences, unpaired
// surrogates) is dropped and the rest converted.
std::u16string utf8ToUtf16(const std::string& text);
std::string utf16ToUtf8(const std::u16string& text);
