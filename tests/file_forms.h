// SPDX-License-Identifier: Apache-2.0

// The identifier file's forms, each with what publication makes of it and what the reader prints
// with the debug switch on: the table that the in-process tests read through the store's
// functions, and the end-to-end suite through the command. The rules the rows follow are
// identifier_file.h's.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "identifier_file.h"

struct FileForm {
    const char* name;
    std::string content;
    std::optional<std::string> published;
    std::string reader_out;  // what the reader printed
};

inline void PrintTo(const FileForm& form, std::ostream* os) {
    *os << form.name;
}

// The rows, and the pieces they are made of.
namespace file_forms {

inline const std::string KEY = SKUID_KEY_TEXT;
inline const std::string A199(199, 'a');
inline const std::string V150(150, 'v');
inline const std::string A90(90, 'a');
inline const std::string A89(89, 'a');

inline const FileForm FILE_FORMS[] = {
        {"bare form", "12345", "12345", "prop_value is 12345\n"},
        {"key line", KEY + "=12345\n", "12345\n", "str_end1 is 12345\n \nprop_value is 12345\n\n"},
        {"last line wins", "111\n222", "222", "prop_value is 222\n"},
        {"key line then blank line", KEY + "=111\n\n", "\n",
         "str_end1 is 111\n \nprop_value is \n\n"},
        {"key line without an equals sign", KEY + "\n", KEY + "\n",
         "str_end1 is " + KEY + "\n \nprop_value is " + KEY + "\n\n"},
        {"an equals sign before the key", "a=b " + KEY + "=c\n", "b " + KEY + "=c\n",
         "str_end1 is b " + KEY + "=c\n \nprop_value is b " + KEY + "=c\n\n"},
        {"empty value at the end", "111\n" + KEY + "=", std::nullopt,
         "str_end1 is  \nprop_value is \n"},
        {"empty file", "", std::nullopt, "prop_value is \n"},
        {"blanks and carriage return kept", " 12 34\r", " 12 34\r", "prop_value is  12 34\r\n"},
        {"long line in chunks", A199 + "bbb", "bbb", "prop_value is bbb\n"},
        {"value cut at 91", std::string(150, 'c'), std::string(91, 'c'),
         "prop_value is " + std::string(91, 'c') + "\n"},
        {"key value cut at 91", KEY + "=" + V150, std::string(91, 'v'),
         "str_end1 is " + V150 + " \nprop_value is " + std::string(91, 'v') + "\n"},
        // The property service refuses a value that is not UTF-8: a value is cut before a
        // character that would not fit whole.
        {"cut before a split two-byte character", KEY + "=" + A90 + "\xc3\xa9", A90,
         "str_end1 is " + A90 + "\xc3\xa9 \nprop_value is " + A90 + "\n"},
        {"cut before a split three-byte character", A89 + "\xe2\x82\xac", A89,
         "prop_value is " + A89 + "\n"},
        {"a whole character at the cut stays", A89 + "\xc3\xa9x", A89 + "\xc3\xa9",
         "prop_value is " + A89 + "\xc3\xa9\n"},
        {"key straddling two chunks", std::string(190, 'x') + KEY + "=5", ".sku.skuid=5",
         "prop_value is .sku.skuid=5\n"},
        {"cut before a split four-byte character", std::string(88, 'a') + "\xf0\x9f\x98\x80",
         std::string(88, 'a'), "prop_value is " + std::string(88, 'a') + "\n"},
        // The value that stands for none is never published, in either form.
        {"the sentinel", "0NULL", std::nullopt, "prop_value is 0NULL\n"},
        {"the sentinel in a key line", KEY + "=0NULL", std::nullopt,
         "str_end1 is 0NULL \nprop_value is 0NULL\n"},
        // Only the exact text is the sentinel: with a line feed it is a value like any other.
        {"the sentinel and a line feed", "0NULL\n", "0NULL\n", "prop_value is 0NULL\n\n"},
        {"the sentinel in a key line and a line feed", KEY + "=0NULL\n", "0NULL\n",
         "str_end1 is 0NULL\n \nprop_value is 0NULL\n\n"},
        {"a last line that is empty", "ABC\n\n", "\n", "prop_value is \n\n"},
        {"format directives are text", "%s%n%x%d", "%s%n%x%d", "prop_value is %s%n%x%d\n"},
};

}  // namespace file_forms

using file_forms::FILE_FORMS;
