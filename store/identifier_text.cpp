// SPDX-License-Identifier: Apache-2.0

#include "store/identifier_text.h"

#include <algorithm>

#include <cutils/properties.h>

#include "store/sku_store.h"

namespace {

// A longer line is several pieces, each of which may replace the value.
constexpr size_t PIECE_MAX = 199;

bool is_continuation_byte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// A character is at most four bytes, so a cut moves back over three continuation bytes at most.
std::string_view whole_characters(std::string_view value) {
    if (value.size() <= PROPERTY_VALUE_MAX - 1) return value;
    size_t length = PROPERTY_VALUE_MAX - 1;
    for (int moved = 0; moved < 3 && is_continuation_byte(value[length]); moved++) length--;
    return value.substr(0, length);
}

}  // namespace

std::string_view identifier_value(std::string_view text, bool cut_short, KeyLineFound on_key_line) {
    std::string_view value;
    while (!text.empty()) {
        size_t line_feed = text.substr(0, PIECE_MAX).find('\n');
        size_t length = line_feed == std::string_view::npos ? std::min(text.size(), PIECE_MAX)
                                                            : line_feed + 1;
        // A last piece that a read error cut short gives nothing.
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
