// Bytes as hexadecimal text, for expectations and failure messages that show raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

enum class HexCase { Upper, Lower };

// Each byte as two hexadecimal digits, `separator` between bytes.
inline std::string hexOf(const void* data, size_t size, HexCase letters = HexCase::Upper,
                         const char* separator = "") {
    const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        if (i) out += separator;
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline std::string hexOf(const std::string& bytes, HexCase letters = HexCase::Upper,
                         const char* separator = "") {
    return hexOf(bytes.data(), bytes.size(), letters, separator);
}

} // namespace testsupport
