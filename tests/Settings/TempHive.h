#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/TemporaryDirectory.h"

// Each test gets a hive file of its own in a fresh temporary directory, named by
// $QUORVEL_REGISTRY; the variable keeps pointing there after the test, so no test ever
// reaches the real hive.
class TempHive : public ::testing::Test {
protected:
    void SetUp() override;

    // Stores raw data below HKEY_LOCAL_MACHINE, creating the key as needed.
    static void putRaw(const std::string& keyPath, const std::u16string& name,
                       platform::DWORD type, const std::vector<std::uint8_t>& data);
    // The stored type and data; false when the value (or its key) is missing.
    static bool getRaw(const std::string& keyPath, const std::u16string& name,
                       platform::DWORD& type, std::vector<std::uint8_t>& data);

    TemporaryDirectory temporary;
    const std::string& dir = temporary.path();
    std::string hivePath;
};

// UTF-16LE bytes of a text, with a terminating NUL when asked.
std::vector<std::uint8_t> utf16le(const std::u16string& text, bool terminated = true);
// The four little-endian bytes of a DWORD.
std::vector<std::uint8_t> dwordBytes(std::uint32_t value);
