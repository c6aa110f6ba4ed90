// SPDX-License-Identifier: Apache-2.0

// The identifier file's format, as the README states it, for the tests that generate contents
// and must say what a device publishes from them (the life-cycle model, the reader fuzzer).
//
// The file is taken in pieces of at most 199 bytes that end after a line feed; a piece reads as
// text up to its first NUL; a piece holding the key "ro.vendor.sku.skuid" gives what follows its
// first "=" (or itself, without one); any other non-empty piece is the value whole; the last
// piece that gives a value decides. A value longer than a property value (91 bytes) is cut to
// its first 91 bytes, or fewer so as not to split a character: while the byte right after the
// cut continues a character (10xxxxxx), the cut moves before it, three bytes at most.
#pragma once

#include <stddef.h>

#include <string>
#include <string_view>

inline constexpr size_t VALUE_MAX = 91;
inline constexpr size_t PIECE_MAX = 199;
inline constexpr size_t IDENTIFIER_FILE_MAX = 65536;
inline const std::string SKUID_KEY_TEXT = "ro.vendor.sku.skuid";

// The value the content gives, before any cut.
inline std::string file_value(std::string_view content) {
    std::string value;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = start;
        while (end < content.size() && end - start < PIECE_MAX &&
               (end == start || content[end - 1] != '\n')) {
            end++;
        }
        std::string piece(content.substr(start, end - start));
        piece = piece.c_str();  // up to its first NUL
        start = end;
        if (piece.find(SKUID_KEY_TEXT) != std::string::npos) {
            size_t equals = piece.find('=');
            value = equals == std::string::npos ? piece : piece.substr(equals + 1);
        } else if (!piece.empty()) {
            value = piece;
        }
    }
    return value;
}

// The value as a property value holds it.
inline std::string cut_value(std::string value) {
    if (value.size() <= VALUE_MAX) return value;
    size_t cut = VALUE_MAX;
    for (int moved = 0; moved < 3 && cut > 0 && (value[cut] & 0xC0) == 0x80; moved++) cut--;
    return value.substr(0, cut);
}
