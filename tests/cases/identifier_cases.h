// SPDX-License-Identifier: Apache-2.0

// Option 1's identifiers made with the refusal they must get, so that no test has to work it out
// again from the identifier: a valid identifier, built of pieces that cannot make any of the
// README's faults, is accepted; one fault planted in a valid identifier gets that fault's report.
// (Two faults at once, where the order of the checks decides, are IDENTIFIER_ROWS' literal rows in
// contract.h.)
//
// A generator draws its choices from `pick(n)`, a number in [0, n): the in-process tests drive it
// from a seeded std::mt19937, the life-cycle model from RapidCheck, which then shrinks a failing
// identifier with the rest of its sequence.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/cases/contract.h"

// The README's faults, each with its report.
struct IdentifierFault {
    const char* name;
    std::optional<std::string> refusal;  // none: a valid identifier, accepted
};

inline const IdentifierFault VALID = {"valid", std::nullopt};
inline const IdentifierFault EMPTY = {"empty", EMPTY_IDENTIFIER};
inline const IdentifierFault THE_SENTINEL = {"the sentinel", INVALID_IDENTIFIER};
inline const IdentifierFault TOO_LONG = {"more than 91 bytes", TOO_LONG_IDENTIFIER};
inline const IdentifierFault LINE_FEED = {"a line feed", LINE_FEED_IDENTIFIER};
inline const IdentifierFault NOT_UTF8 = {"not UTF-8", NOT_UTF8_IDENTIFIER};
inline const IdentifierFault KEY_BESIDE_EQUALS = {"the key beside an equals sign, not a key line",
                                                  INVALID_IDENTIFIER};
inline const IdentifierFault* const IDENTIFIER_FAULTS[] = {
        &VALID, &EMPTY, &THE_SENTINEL, &TOO_LONG, &LINE_FEED, &NOT_UTF8, &KEY_BESIDE_EQUALS};

inline void PrintTo(const IdentifierFault* fault, std::ostream* os) {
    *os << fault->name;
}

struct IdentifierCase {
    std::string identifier;
    const IdentifierFault* fault;
};

namespace identifier_cases {

// One character's UTF-8 encoding, from the encoding's definition.
inline std::string encode(uint32_t code) {
    auto byte = [](uint32_t b) { return static_cast<char>(b); };
    if (code < 0x80) return {byte(code)};
    if (code < 0x800) return {byte(0xC0 | code >> 6), byte(0x80 | (code & 0x3F))};
    if (code < 0x10000) {
        return {byte(0xE0 | code >> 12), byte(0x80 | (code >> 6 & 0x3F)),
                byte(0x80 | (code & 0x3F))};
    }
    return {byte(0xF0 | code >> 18), byte(0x80 | (code >> 12 & 0x3F)),
            byte(0x80 | (code >> 6 & 0x3F)), byte(0x80 | (code & 0x3F))};
}

// The code points of each width past ASCII, surrogates left out: none is a character.
struct CodeRange {
    uint32_t low;
    uint32_t high;
};
inline const CodeRange WIDE[] = {
        {0x80, 0x7FF}, {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}};

// A character of two, three or four bytes, often at an edge of its range.
template <typename Pick>
std::string wide_character(Pick& pick) {
    const CodeRange& range = WIDE[pick(std::size(WIDE))];
    switch (pick(4)) {
        case 0:
            return encode(range.low);
        case 1:
            return encode(range.high);
        default:
            return encode(range.low + static_cast<uint32_t>(pick(range.high - range.low + 1)));
    }
}

// An ASCII byte, any but NUL (a command line cannot carry it) and those in `excluded`.
template <typename Pick>
std::string ascii(Pick& pick, std::string_view excluded) {
    for (;;) {
        char c = static_cast<char>(1 + pick(127));
        if (excluded.find(c) == std::string_view::npos) return {c};
    }
}

// Text as a list of pieces, between which another piece may be planted without splitting a
// character: ASCII bytes (none of `excluded`), characters of every width, and the `fragments`
// given (the key, near-sentinels), up to `length` bytes in all.
template <typename Pick>
std::vector<std::string> pieces(Pick& pick, size_t length, std::string_view excluded,
                                const std::vector<std::string>& fragments) {
    std::vector<std::string> text;
    size_t size = 0;
    while (size < length) {
        size_t kind = pick(8);
        std::string piece = kind < 4            ? ascii(pick, excluded)
                            : kind < 7          ? wide_character(pick)
                            : fragments.empty() ? ascii(pick, excluded)
                                                : fragments[pick(fragments.size())];
        if (size + piece.size() > length) piece = ascii(pick, excluded);
        size += piece.size();
        text.push_back(piece);
    }
    return text;
}

inline std::string joined(const std::vector<std::string>& text) {
    std::string s;
    for (const auto& piece : text) s += piece;
    return s;
}

// A length in [low, high], half the time at one of its ends.
template <typename Pick>
size_t length_in(Pick& pick, size_t low, size_t high) {
    switch (pick(4)) {
        case 0:
            return low;
        case 1:
            return high;
        default:
            return low + pick(high - low + 1);
    }
}

// A valid identifier, or one too long that nothing else is wrong with, as pieces: the first
// piece of a key line is "ro.vendor.sku.skuid=", before which nothing may be planted.
//   - bare, without "=": the key may stand anywhere in it;
//   - bare, with "=" but without the key (no ".": the key holds one);
//   - a key line: "ro.vendor.sku.skuid=" and a value of anything but a line feed.
// None is the sentinel: a bare text that came out as "0NULL" is made "0null", a value that did,
// "0NULL7" (both are identifiers like any other).
template <typename Pick>
std::vector<std::string> valid_pieces(Pick& pick, size_t low, size_t high) {
    const std::string& key = SKUID_KEY_TEXT;
    size_t length = length_in(pick, low, high);
    std::vector<std::string> text;
    switch (pick(3)) {
        case 0:
            text = pieces(pick, length, "\n=", {key, SENTINEL, "0null", "0NULL7"});
            if (joined(text) == SENTINEL) text = {"0null"};
            break;
        case 1:
            text = pieces(pick, length, "\n.", {"=", SENTINEL, "0null"});
            if (joined(text) == SENTINEL) text = {"0null"};
            break;
        default: {
            std::vector<std::string> value =
                    pieces(pick, length > key.size() + 1 ? length - key.size() - 1 : 1, "\n",
                           {key, "=", SENTINEL, key + "="});
            if (joined(value) == SENTINEL) value = {"0NULL7"};
            text = {key + "="};
            text.insert(text.end(), value.begin(), value.end());
        }
    }
    return text;
}

// Where a piece may be planted: anywhere in a bare text, after "ro.vendor.sku.skuid=" in a key
// line, so that the key line stays one.
inline size_t first_place(const std::vector<std::string>& text) {
    const std::string& key = SKUID_KEY_TEXT;
    return !text.empty() && text[0] == key + "=" ? 1 : 0;
}

template <typename Pick>
std::string planted(Pick& pick, std::vector<std::string> text, const std::string& piece) {
    size_t first = first_place(text);
    text.insert(text.begin() + static_cast<std::ptrdiff_t>(first + pick(text.size() - first + 1)),
                piece);
    return joined(text);
}

// A continuation byte, 10xxxxxx.
template <typename Pick>
char continuation(Pick& pick) {
    return static_cast<char>(0x80 + pick(0x40));
}

template <typename Pick>
char byte_in(Pick& pick, unsigned low, unsigned high) {
    return static_cast<char>(low + pick(high - low + 1));
}

// Bytes that are not UTF-8 whatever stands around them (a piece is planted between whole
// characters), each kind from the encoding's definition.
template <typename Pick>
std::string not_utf8(Pick& pick) {
    switch (pick(7)) {
        case 0:  // a continuation byte with no lead byte
            return {continuation(pick)};
        case 1: {  // a lead byte with fewer continuation bytes than it needs
            unsigned lead = 0xC2 + static_cast<unsigned>(pick(0xF4 - 0xC2 + 1));
            size_t needs = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
            std::string s(1, static_cast<char>(lead));
            for (size_t i = pick(needs); i > 0; i--) s += continuation(pick);
            return s;
        }
        case 2:  // a two-byte form of an ASCII character
            return {byte_in(pick, 0xC0, 0xC1), continuation(pick)};
        case 3:  // a three-byte form of a character below U+0800
            return {'\xE0', byte_in(pick, 0x80, 0x9F), continuation(pick)};
        case 4:  // a four-byte form of a character below U+10000
            return {'\xF0', byte_in(pick, 0x80, 0x8F), continuation(pick), continuation(pick)};
        case 5:  // a surrogate, U+D800 to U+DFFF
            return {'\xED', byte_in(pick, 0xA0, 0xBF), continuation(pick)};
        default:  // past U+10FFFF, or a byte that never stands in UTF-8
            return pick(2) == 0 ? std::string{'\xF4', byte_in(pick, 0x90, 0xBF), continuation(pick),
                                              continuation(pick)}
                                : std::string{byte_in(pick, 0xF5, 0xFF)};
    }
}

// Text with neither "=" nor the key (no "."), nor a line feed.
template <typename Pick>
std::string plain(Pick& pick, size_t length) {
    return joined(pieces(pick, length, "\n=.", {SENTINEL, "0null"}));
}

// The key and an "=" in an identifier that is not the key line "ro.vendor.sku.skuid=VALUE" with
// a VALUE: the "=" before the key; the key, then more, then "="; the key line after other text;
// the key line with no value. At most 91 bytes.
template <typename Pick>
std::string key_beside_equals(Pick& pick) {
    const std::string& key = SKUID_KEY_TEXT;
    size_t room = VALUE_MAX - key.size() - 1;  // for the text around the key and the "="
    size_t kind = pick(4);
    if (kind == 3) return key + "=";
    // Three texts around the key and the "=", drawn in order: the first may not be empty in the
    // key line after other text, nor the first two both with the key before the "=".
    size_t p = kind == 2 ? 1 + pick(room) : pick(room + 1);
    size_t q = kind == 2 ? 0 : kind == 1 && p == 0 ? 1 + pick(room) : pick(room - p + 1);
    size_t r = pick(room - p - q + 1);
    std::string first = plain(pick, p);
    std::string second = plain(pick, q);
    std::string third = plain(pick, r);
    switch (kind) {
        case 0:
            return first + "=" + second + key + third;
        case 1:
            return first + key + second + "=" + third;
        default:
            return first + key + "=" + third;
    }
}

}  // namespace identifier_cases

// An identifier with `fault`, and nothing else wrong with it.
template <typename Pick>
IdentifierCase identifier_case(const IdentifierFault& fault, Pick&& pick) {
    using namespace identifier_cases;
    const std::string& key = SKUID_KEY_TEXT;
    std::string id;
    if (&fault == &VALID) {
        id = joined(valid_pieces(pick, 1, VALUE_MAX));
    } else if (&fault == &EMPTY) {
        id = "";
    } else if (&fault == &THE_SENTINEL) {
        id = pick(2) == 0 ? SENTINEL : key + "=" + SENTINEL;
    } else if (&fault == &TOO_LONG) {
        id = joined(valid_pieces(pick, VALUE_MAX + 1, 3 * VALUE_MAX));
    } else if (&fault == &LINE_FEED) {
        std::string feeds(1 + pick(3), '\n');
        id = planted(pick, valid_pieces(pick, 1, VALUE_MAX - feeds.size()), feeds);
    } else if (&fault == &NOT_UTF8) {
        std::string bytes = not_utf8(pick);
        id = planted(pick, valid_pieces(pick, 1, VALUE_MAX - bytes.size()), bytes);
    } else {
        id = key_beside_equals(pick);
    }
    return {id, &fault};
}
