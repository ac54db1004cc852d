/*
 * Fixture and byte helpers for tests of the registry layer. SetUp points QUORVEL_REGISTRY at a
 * hive file inside this test's temporary directory. putRaw and getRaw then write and read raw
 * values under HKEY_LOCAL_MACHINE, so they must run after SetUp. utf16le and dwordBytes build the
 * little-endian byte images that string and DWORD values hold.
 */
#include "TempHive.h"

#include <cstdlib>

using namespace platform;

void TempHive::SetUp()
{
    hivePath = dir + "/registry.db";
    // The overwrite flag 1 replaces the path left by an earlier test, so each test starts from its
    // own empty hive.
    setenv("QUORVEL_REGISTRY", hivePath.c_str(), 1);
}

void TempHive::putRaw(const std::string& keyPath, const std::u16string& name, DWORD type,
                      const std::vector<std::uint8_t>& data)
{
    const std::u16string path(keyPath.begin(), keyPath.end());  // ASCII paths only
    HKEY key = nullptr;
    // ASSERT inside a void helper returns only from putRaw; the calling test keeps running after
    // the failure is recorded.
    ASSERT_EQ(0, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    EXPECT_EQ(0, RegSetValueExW(key, name.c_str(), 0, type, data.data(),
                                static_cast<DWORD>(data.size())));
    RegCloseKey(key);
}

bool TempHive::getRaw(const std::string& keyPath, const std::u16string& name, DWORD& type,
                      std::vector<std::uint8_t>& data)
{
    const std::u16string path(keyPath.begin(), keyPath.end());
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0)
        return false;
    DWORD size = 0;
    // The first query passes no buffer and only learns the size. The buffer is then resized and
    // the value read again.
    bool found = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == 0;
    if (found) {
        data.resize(size);
        found = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size) == 0;
    }
    RegCloseKey(key);
    return found;
}

std::vector<std::uint8_t> utf16le(const std::u16string& text, bool terminated)
{
    std::vector<std::uint8_t> bytes;
    for (char16_t c : text) {
        // Low byte first: u'A' (0x0041) becomes 0x41, 0x00.
        bytes.push_back(static_cast<std::uint8_t>(c & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (terminated)
        bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

std::vector<std::uint8_t> dwordBytes(std::uint32_t value)
{
    // For example, 0x12345678 becomes 78 56 34 12.
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}
