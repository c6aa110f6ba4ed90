// SPDX-License-Identifier: Apache-2.0

// The identifier file's format, read from its text alone.
#pragma once

#include <string_view>

// Called with the value of each line that holds the key, as it is found.
using KeyLineFound = void (*)(std::string_view value);

// The value that `text`, the identifier file's bounded content, publishes: a view into `text`.
//
// The text is taken in pieces that end after a line feed, or at 199 bytes; a piece ends at its
// first NUL. A piece holding SKUID_KEY gives what follows its first "=", or itself without one;
// any other non-empty piece is a value whole. The last piece that gives a value wins, and it is
// cut to the whole characters of its first PROPERTY_VALUE_MAX - 1 bytes: the property service
// refuses a value that is not UTF-8. When `cut_short`, the text ended in a read error, and a
// last piece that neither a line feed nor its length ended gives nothing.
std::string_view identifier_value(std::string_view text, bool cut_short = false,
                                  KeyLineFound on_key_line = nullptr);
