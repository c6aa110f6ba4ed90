// SPDX-License-Identifier: Apache-2.0

#include "store/identifier_text.h"

#include <algorithm>

#include <cutils/properties.h>

#include "store/sku_store.h"

namespace {

// The longest piece: the file was once read line by line into a 200-byte buffer.
constexpr size_t PIECE_MAX = 199;

// A character is at most four bytes, so a cut moves back over three continuation bytes at most.
std::string_view whole_characters(std::string_view value) {
    if (value.size() <= PROPERTY_VALUE_MAX - 1) return value;
    size_t length = PROPERTY_VALUE_MAX - 1;
    for (int k = 0;
         k < 3 && length > 0 && (static_cast<unsigned char>(value[length]) & 0xC0) == 0x80; k++) {
        length--;
    }
    return value.substr(0, length);
}

}  // namespace

std::string_view identifier_value(std::string_view text, bool cut_short, KeyLineFound on_key_line) {
    std::string_view value;
    while (!text.empty()) {
        size_t line_feed = text.substr(0, PIECE_MAX).find('\n');
        size_t length = line_feed == std::string_view::npos ? std::min(text.size(), PIECE_MAX)
                                                            : line_feed + 1;
        if (cut_short && length == text.size() && line_feed == std::string_view::npos &&
            length < PIECE_MAX) {
            break;
        }
        std::string_view piece = text.substr(0, length);
        text.remove_prefix(length);
        piece = piece.substr(0, piece.find('\0'));
        if (piece.find(SKUID_KEY) != std::string_view::npos) {
            size_t equals = piece.find('=');
            if (equals != std::string_view::npos) piece.remove_prefix(equals + 1);
            if (on_key_line != nullptr) on_key_line(piece);
            value = piece;
        } else if (!piece.empty()) {
            value = piece;
        }
    }
    return whole_characters(value);
}
