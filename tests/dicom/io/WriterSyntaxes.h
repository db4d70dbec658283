// What the writer tests share: the transfer syntaxes they write, and the value dcmdump shows for
// bytes held as UN.
#pragma once

#include <string>

namespace writertest {

inline constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
inline constexpr const char* kExplicitBE = "1.2.840.10008.1.2.2";
inline constexpr const char* kImplicitLE = "1.2.840.10008.1.2";

// The bytes of `hex` (two digits a byte) as dcmdump shows a UN value: padded with a zero byte to
// whole words of two bytes, each byte's two digits, separated by backslashes.
inline std::string dcmdumpUNValue(std::string hex) {
    if (hex.size() % 4) hex += "00";
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out += (i ? "\\" : "") + hex.substr(i, 2);
    return out;
}

} // namespace writertest
