// SPDX-License-Identifier: Apache-2.0

// Pieces of a trace as strace -f -y -xx prints them, for the tests that read traces written
// out: the reader's (strace_test.cpp) and the disk model's (disk_model_test.cpp).
#pragma once

#include <string>

// Bytes as -xx prints them: every one a \xNN escape.
inline std::string xx(const std::string& bytes) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += "\\x";
        text += DIGITS[c >> 4];
        text += DIGITS[c & 0xf];
    }
    return text;
}

// A string argument.
inline std::string str(const std::string& bytes) {
    return '"' + xx(bytes) + '"';
}

// A descriptor and its path (-y).
inline std::string fd(int number, const std::string& path) {
    return std::to_string(number) + "<" + xx(path) + ">";
}

// AT_FDCWD and the working folder's path.
inline std::string cwd(const std::string& path = "/") {
    return "AT_FDCWD<" + xx(path) + ">";
}
