#pragma once

#include "platform/win32_error.h"

// Version information: a version block that the build embeds in a program file, in an
// ELF section of its own (".quorvel_version", attached by quorvel_version_info() of
// cmake/VersionInfo.cmake). A file without that section has no version information.
//
// The block, all numbers 32-bit little-endian: the magic "QVER", the block's length in
// bytes, then entries up to that length, each the length of its path, the length of its
// value, the path and the value. Paths are the query paths: "\" for the fixed version
// numbers, "\VarFileInfo\Translation" for the (language, code page) pairs of 16 bits
// each, "\StringFileInfo\<language><code page>\<key>" for texts, which end with a NUL.
namespace platform {

using UINT = unsigned int;

// The fixed version information that "\" answers.
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

// GetFileVersionInfoSizeA: the length of the file's version block; 0 when the file
// cannot be read or has no well-formed block.
DWORD getFileVersionInfoSize(const char* file);

// GetFileVersionInfoA: reads the file's version block into data, which holds size bytes;
// fails when the file has no block or the block does not fit.
BOOL getFileVersionInfo(const char* file, DWORD size, void* data);

// VerQueryValueA: finds the value of a path (letter case aside) in a block read by
// getFileVersionInfo; *value points into the block, *length is its length in bytes,
// a text's ending NUL included.
BOOL verQueryValue(const void* block, const char* subBlock, const void** value, UINT* length);

}  // namespace platform
