// SPDX-License-Identifier: Apache-2.0

// The identifier file's forms, each with what publication makes of it and what the reader prints
// with the debug switch on: the table that the in-process tests read through the store's
// functions, and the end-to-end suite through the command. The rules the rows follow are
// identifier_file.h's.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "tests/cases/contract.h"
#include "tests/cases/identifier_file.h"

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
        {"bare form", "12345", "12345", read_value("12345")},
        {"key line", KEY + "=12345\n", "12345\n",
         key_line_value("12345\n") + read_value("12345\n")},
        {"last line wins", "111\n222", "222", read_value("222")},
        {"key line then blank line", KEY + "=111\n\n", "\n",
         key_line_value("111\n") + read_value("\n")},
        {"key line without an equals sign", KEY + "\n", KEY + "\n",
         key_line_value(KEY + "\n") + read_value(KEY + "\n")},
        {"an equals sign before the key", "a=b " + KEY + "=c\n", "b " + KEY + "=c\n",
         key_line_value("b " + KEY + "=c\n") + read_value("b " + KEY + "=c\n")},
        {"empty value at the end", "111\n" + KEY + "=", std::nullopt,
         key_line_value("") + read_value("")},
        {"empty file", "", std::nullopt, read_value("")},
        {"blanks and carriage return kept", " 12 34\r", " 12 34\r", read_value(" 12 34\r")},
        {"long line in chunks", A199 + "bbb", "bbb", read_value("bbb")},
        {"value cut at 91", std::string(150, 'c'), std::string(91, 'c'),
         read_value(std::string(91, 'c'))},
        {"key value cut at 91", KEY + "=" + V150, std::string(91, 'v'),
         key_line_value(V150) + read_value(std::string(91, 'v'))},
        // The property service refuses a value that is not UTF-8: a value is cut before a
        // character that would not fit whole.
        {"cut before a split two-byte character", KEY + "=" + A90 + "\xc3\xa9", A90,
         key_line_value(A90 + "\xc3\xa9") + read_value(A90)},
        {"cut before a split three-byte character", A89 + "\xe2\x82\xac", A89, read_value(A89)},
        {"a whole character at the cut stays", A89 + "\xc3\xa9x", A89 + "\xc3\xa9",
         read_value(A89 + "\xc3\xa9")},
        {"key straddling two chunks", std::string(190, 'x') + KEY + "=5", ".sku.skuid=5",
         read_value(".sku.skuid=5")},
        {"cut before a split four-byte character", std::string(88, 'a') + "\xf0\x9f\x98\x80",
         std::string(88, 'a'), read_value(std::string(88, 'a'))},
        // The value that stands for none is never published, in either form.
        {"the sentinel", SENTINEL, std::nullopt, read_value(SENTINEL)},
        {"the sentinel in a key line", KEY + "=" + SENTINEL, std::nullopt,
         key_line_value(SENTINEL) + read_value(SENTINEL)},
        // Only the exact text is the sentinel: with a line feed it is a value like any other.
        {"the sentinel and a line feed", SENTINEL + "\n", SENTINEL + "\n",
         read_value(SENTINEL + "\n")},
        {"the sentinel in a key line and a line feed", KEY + "=" + SENTINEL + "\n", SENTINEL + "\n",
         key_line_value(SENTINEL + "\n") + read_value(SENTINEL + "\n")},
        {"a last line that is empty", "ABC\n\n", "\n", read_value("\n")},
        {"format directives are text", "%s%n%x%d", "%s%n%x%d", read_value("%s%n%x%d")},
};

}  // namespace file_forms

using file_forms::FILE_FORMS;
