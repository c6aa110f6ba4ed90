// SPDX-License-Identifier: Apache-2.0

// The identifier file's format, as the README states it, for the tests that generate contents
// and must say what a device publishes from them (the life-cycle model, the reader fuzzer).
//
// The file is taken in pieces of at most 199 bytes that end after a line feed; a piece reads as
// text up to its first NUL; a piece holding the key "ro.vendor.sku.skuid" gives what follows its
// first "=" (or itself, without one); any other non-empty piece is the value whole; the last
// piece that gives a value decides. A value longer than a property value (91 bytes) is cut to
// its first 91 bytes, or fewer so as not to split a character (CUT_ROWS, cut_to_property).
#pragma once

#include <stddef.h>
#include <stdlib.h>

#include <ostream>
#include <string>
#include <string_view>

#include "command/utf8.h"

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

// The cut of a value longer than 91 bytes, as literal rows: its first 91 bytes, or fewer so as
// not to split a character. A character is at most four bytes, so the cut moves back three bytes
// at most, and only the bytes at 89, 90 and 91 (the first one past the cut) decide it: each row
// shows one shape of those three (continuation bytes, 10xxxxxx, or not), every shape has one, in
// UTF-8 first, then in bytes that are not UTF-8, which hold no character to keep whole: there
// the cut still moves back over continuation bytes, and over no other byte.
struct CutRow {
    const char* name;
    std::string value;
    std::string cut;
};

inline void PrintTo(const CutRow& row, std::ostream* os) {
    *os << row.name;
}

namespace cut_rows {

inline const std::string A87(87, 'a');
inline const std::string A88(88, 'a');
inline const std::string A89(89, 'a');
inline const std::string A90(90, 'a');
inline const std::string A91(91, 'a');

inline const CutRow CUT_ROWS[] = {
        {"ASCII at the cut", A88 + "bcde", A88 + "bcd"},
        {"a two-byte character split", A88 + "bc\xc3\xa9", A88 + "bc"},
        {"a two-byte character whole before the cut", A88 + "b\xc3\xa9z", A88 + "b\xc3\xa9"},
        {"a three-byte character split", A88 + "b\xe2\x82\xac", A88 + "b"},
        {"a two-byte character ending before the cut", A88 + "\xc3\xa9yz", A88 + "\xc3\xa9y"},
        {"two two-byte characters, the second split", A88 + "\xc3\xa9\xc3\xa9", A88 + "\xc3\xa9"},
        {"a three-byte character whole before the cut", A88 + "\xe2\x82\xacz",
         A88 + "\xe2\x82\xac"},
        {"a four-byte character split", A88 + "\xf0\x9f\x98\x80", A88},
        // Not UTF-8.
        {"bytes that are never UTF-8 at the cut", A88 + "\xff\xff\xff\xff", A88 + "\xff\xff\xff"},
        {"a stray continuation byte at the cut", A88 + "\xff\xff\xff\x80", A88 + "\xff\xff"},
        {"two stray continuation bytes at the cut", A88 + "\xff\xff\x80\x80", A88 + "\xff"},
        {"stray continuation bytes, three moves at most", A87 + "\x80\x80\x80\x80\x80",
         A87 + "\x80"},
        {"a character cut short before the cut stays", A89 + "\xe2\x82z", A89 + "\xe2\x82"},
        {"a character cut short across the cut", A90 + "\xe2\x82zz", A90},
        {"a stray continuation byte before the cut", A88 + "\xff\x80zz", A88 + "\xff\x80z"},
        {"what is not UTF-8 past the cut goes", A91 + "\xff", A91},
        {"a continuation byte before a byte that is never UTF-8", A88 + "\x80\xff\x80\xff",
         A88 + "\x80\xff\x80"},
        {"a stray continuation byte between two that are never UTF-8", A88 + "\xff\x80\xff\x80",
         A88 + "\xff\x80"},
        {"continuation bytes before a byte that is never UTF-8", A88 + "\xff\x80\x80\xff",
         A88 + "\xff\x80\x80"},
};

}  // namespace cut_rows

using cut_rows::CUT_ROWS;

// The shape of the bytes that decide the cut: which of those at 89, 90 and 91 are continuation
// bytes.
inline unsigned cut_shape(std::string_view value) {
    unsigned shape = 0;
    for (size_t i = VALUE_MAX - 2; i <= VALUE_MAX; i++) {
        shape = shape << 1 | ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80);
    }
    return shape;
}

// What a property value holds of a value, stated without the reader's loop: the value whole, up
// to 91 bytes; past that, for a value that is UTF-8, its longest prefix of at most 91 bytes that
// is whole UTF-8; for one that is not, as long a prefix as the row of CUT_ROWS of its shape.
inline std::string cut_to_property(const std::string& value) {
    if (value.size() <= VALUE_MAX) return value;
    if (is_utf8(value)) {
        size_t length = VALUE_MAX;
        while (!is_utf8(std::string_view(value).substr(0, length))) length--;
        return value.substr(0, length);
    }
    for (const CutRow& row : CUT_ROWS) {
        if (cut_shape(row.value) == cut_shape(value)) return value.substr(0, row.cut.size());
    }
    abort();  // every shape has a row (tests/unit/cut_test.cpp checks it)
}
