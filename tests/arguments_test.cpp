// SPDX-License-Identifier: Apache-2.0

#include "command/arguments.h"

#include <limits.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diag/utf8.h"

// The option is taken as atoi would take it, except that it saturates instead of wrapping:
// "4294967297" must not become option 1 and store an identifier.
TEST(ParseOption, LeadingDigitsSaturatingAtIntMax) {
    struct Case {
        const char* text;
        int option;
    } cases[] = {
            {"0", 0},
            {"1", 1},
            {"01", 1},
            {"1abc", 1},
            {"2 3", 2},
            {"2147483640", 2147483640},
            {"2147483646", 2147483646},
            {"2147483647", INT_MAX},
            {"2147483648", INT_MAX},
            {"4294967297", INT_MAX},
            {"4294967296", INT_MAX},
            {"99999999999999999999999", INT_MAX},
            {"0000000000000000000001", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_option(c.text), c.option) << c.text;
    }
}

// The property service's rule for values, which the front end applies to an identifier before
// storing it and the host property store to every value: well-formed UTF-8, at each edge of the
// encoding.
TEST(Utf8, EdgesOfTheEncoding) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    } cases[] = {
            {"ASCII", "abc", true},
            {"empty", "", true},
            {"last two-byte form, U+07FF", "\xdf\xbf", true},
            {"first three-byte form, U+0800", "\xe0\xa0\x80", true},
            {"last before the surrogates, U+D7FF", "\xed\x9f\xbf", true},
            {"first after the surrogates, U+E000", "\xee\x80\x80", true},
            {"first four-byte form, U+10000", "\xf0\x90\x80\x80", true},
            {"last code point, U+10FFFF", "\xf4\x8f\xbf\xbf", true},
            {"overlong two-byte", "\xc1\xbf", false},
            {"overlong three-byte", "\xe0\x9f\xbf", false},
            {"overlong four-byte", "\xf0\x8f\xbf\xbf", false},
            {"first surrogate", "\xed\xa0\x80", false},
            {"last surrogate", "\xed\xbf\xbf", false},
            {"above U+10FFFF", "\xf4\x90\x80\x80", false},
            {"five-byte lead", "\xf8\x88\x80\x80\x80", false},
            {"cut short at the end", "ab\xe2\x82", false},
            {"cut short before ASCII", "\xe2\x82z", false},
            {"stray continuation byte", "a\x80", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_utf8(c.text), c.valid) << c.name;
    }
}

// The front end's refusals, each with the message the README lists for it, byte for byte, and
// the identifiers that must still be accepted next to them. The checks are pure: they read no
// property and touch no file, so the table runs as well on a device as on the host.
TEST(Refusals, EachCheckSaysWhyItRefuses) {
    using Check = const char* (*)(int, const char* const*);
    const std::string key = "ro.vendor.sku.skuid";
    struct Case {
        const char* name;
        Check check;
        std::vector<std::string> arguments;  // what follows the command's name
        const char* refusal;                 // nullptr: accepted
    } cases[] = {
            {"no parameter", option_refusal, {}, "no parameter:Error\n"},
            {"first not a digit", option_refusal, {"x1"}, "First parameter not digit, error\n"},
            {"first starting with a digit", option_refusal, {"1x"}, nullptr},
            {"no identifier", identifier_refusal, {"1"}, "Must be two parameters: Error\n"},
            {"two identifiers",
             identifier_refusal,
             {"1", "a", "b"},
             "Must be two parameters: Error\n"},
            {"empty", identifier_refusal, {"1", ""}, "Second parameter was empty, error\n"},
            {"the sentinel",
             identifier_refusal,
             {"1", "0NULL"},
             "Second parameter was invalid, error\n"},
            {"the sentinel as the key line's value",
             identifier_refusal,
             {"1", key + "=0NULL"},
             "Second parameter was invalid, error\n"},
            {"92 bytes",
             identifier_refusal,
             {"1", std::string(92, 'a')},
             "Second parameter was too long, error\n"},
            {"a line feed",
             identifier_refusal,
             {"1", "a\nb"},
             "Second parameter had a line feed, error\n"},
            {"not UTF-8",
             identifier_refusal,
             {"1", "caf\xe9"},
             "Second parameter was not UTF-8, error\n"},
            {"the key line without a value",
             identifier_refusal,
             {"1", key + "="},
             "Second parameter was invalid, error\n"},
            {"the key after an =",
             identifier_refusal,
             {"1", "a=" + key},
             "Second parameter was invalid, error\n"},
            {"the key inside a line with an =",
             identifier_refusal,
             {"1", "x " + key + " = y"},
             "Second parameter was invalid, error\n"},
            {"the key line with a value", identifier_refusal, {"1", key + "=abc"}, nullptr},
            {"the key alone", identifier_refusal, {"1", key}, nullptr},
            {"the sentinel in lower case", identifier_refusal, {"1", "0null"}, nullptr},
            {"the sentinel and more", identifier_refusal, {"1", "0NULL7"}, nullptr},
            {"UTF-8 beyond ASCII", identifier_refusal, {"1", "caf\xc3\xa9"}, nullptr},
            {"91 bytes", identifier_refusal, {"1", std::string(91, 'a')}, nullptr},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"zel_init_sku"};
        for (const auto& argument : c.arguments) argv.push_back(argument.c_str());
        int argc = static_cast<int>(argv.size());
        argv.push_back(nullptr);
        EXPECT_STREQ(c.check(argc, argv.data()), c.refusal) << c.name;
    }
}
