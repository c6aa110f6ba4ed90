// SPDX-License-Identifier: Apache-2.0

#include "command/arguments.h"

#include <limits.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command/utf8.h"
#include "tests/cases/contract.h"
#include "tests/cases/identifier_cases.h"
#include "tests/cases/test_name.h"

namespace {

// The option is taken as atoi would take it, except that it saturates instead of wrapping:
// "4294967297" must not become option 1 and store an identifier.
struct OptionText {
    const char* name;
    const char* text;
    int option;
};

void PrintTo(const OptionText& option, std::ostream* os) {
    *os << option.name << ": \"" << option.text << "\"";
}

const OptionText OPTION_TEXTS[] = {
        {"zero", "0", 0},
        {"one", "1", 1},
        {"leading zero", "01", 1},
        {"letters after the digits", "1abc", 1},
        {"a blank after the digits", "2 3", 2},
        {"below INT_MAX", "2147483640", 2147483640},
        {"one below INT_MAX", "2147483646", 2147483646},
        {"INT_MAX", "2147483647", INT_MAX},
        {"one above INT_MAX", "2147483648", INT_MAX},
        {"wraps to 1 in 32 bits", "4294967297", INT_MAX},
        {"wraps to 0 in 32 bits", "4294967296", INT_MAX},
        // Past a long long's range too: a count that went on past INT_MAX would wrap there.
        {"wraps to the least long long", "9223372036854775808", INT_MAX},
        {"wraps to 0 in 64 bits", "18446744073709551616", INT_MAX},
        {"wraps to 1 in 64 bits", "18446744073709551617", INT_MAX},
        {"far above INT_MAX", "99999999999999999999999", INT_MAX},
        {"many leading zeros", "0000000000000000000001", 1},
};

}  // namespace

class ParseOption : public ::testing::TestWithParam<OptionText> {};

TEST_P(ParseOption, LeadingDigitsSaturatingAtIntMax) {
    EXPECT_EQ(parse_option(GetParam().text), GetParam().option) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseOption, ::testing::ValuesIn(OPTION_TEXTS),
                         case_name<OptionText>);

namespace {

// The property service's rule for values, which the front end applies to an identifier before
// storing it and the host property store to every value: well-formed UTF-8, at each edge of the
// encoding.
struct Utf8Text {
    const char* name;
    std::string text;
    bool valid;
};

void PrintTo(const Utf8Text& text, std::ostream* os) {
    *os << text.name;
}

const Utf8Text UTF8_TEXTS[] = {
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

}  // namespace

class Utf8 : public ::testing::TestWithParam<Utf8Text> {};

TEST_P(Utf8, EdgesOfTheEncoding) {
    EXPECT_EQ(is_utf8(GetParam().text), GetParam().valid) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Edges, Utf8, ::testing::ValuesIn(UTF8_TEXTS), case_name<Utf8Text>);

namespace {

using Check = const char* (*)(int, const char* const*);
const std::string& KEY = SKUID_KEY_TEXT;

// The front end's refusals, each with the message the README lists for it, byte for byte, and
// the identifiers that must still be accepted next to them. The checks are pure: they read no
// property and touch no file, so the table runs as well on a device as on the host.
struct Refusal {
    const char* name;
    Check check;
    std::vector<std::string> arguments;  // what follows the command's name
    std::optional<std::string> refusal;  // none: accepted
};

void PrintTo(const Refusal& refusal, std::ostream* os) {
    *os << refusal.name;
}

const Refusal REFUSALS[] = {
        {"no parameter", option_refusal, {}, NO_PARAMETER},
        {"first not a digit", option_refusal, {"x1"}, NOT_A_DIGIT},
        {"first starting with a digit", option_refusal, {"1x"}, std::nullopt},
        {"no identifier", identifier_refusal, {"1"}, NOT_TWO_PARAMETERS},
        {"two identifiers", identifier_refusal, {"1", "a", "b"}, NOT_TWO_PARAMETERS},
        {"an empty identifier and another", identifier_refusal, {"1", "", "b"}, NOT_TWO_PARAMETERS},
        {"empty", identifier_refusal, {"1", ""}, EMPTY_IDENTIFIER},
        {"the sentinel", identifier_refusal, {"1", "0NULL"}, INVALID_IDENTIFIER},
        {"the sentinel as the key line's value",
         identifier_refusal,
         {"1", KEY + "=0NULL"},
         INVALID_IDENTIFIER},
        {"92 bytes", identifier_refusal, {"1", std::string(92, 'a')}, TOO_LONG_IDENTIFIER},
        {"a line feed", identifier_refusal, {"1", "a\nb"}, LINE_FEED_IDENTIFIER},
        {"not UTF-8", identifier_refusal, {"1", "caf\xe9"}, NOT_UTF8_IDENTIFIER},
        {"the key line without a value", identifier_refusal, {"1", KEY + "="}, INVALID_IDENTIFIER},
        {"the key after an equals sign", identifier_refusal, {"1", "a=" + KEY}, INVALID_IDENTIFIER},
        {"the key inside a line with an equals sign",
         identifier_refusal,
         {"1", "x " + KEY + " = y"},
         INVALID_IDENTIFIER},
        {"the key line with a value", identifier_refusal, {"1", KEY + "=abc"}, std::nullopt},
        {"the key alone", identifier_refusal, {"1", KEY}, std::nullopt},
        {"the sentinel in lower case", identifier_refusal, {"1", "0null"}, std::nullopt},
        {"the sentinel and more", identifier_refusal, {"1", "0NULL7"}, std::nullopt},
        {"UTF-8 beyond ASCII", identifier_refusal, {"1", "caf\xc3\xa9"}, std::nullopt},
        {"91 bytes", identifier_refusal, {"1", std::string(91, 'a')}, std::nullopt},
};

}  // namespace

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, EachCheckSaysWhyItRefuses) {
    const Refusal& c = GetParam();
    std::vector<const char*> argv = {"zel_init_sku"};
    for (const auto& argument : c.arguments) argv.push_back(argument.c_str());
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    const char* refusal = c.check(argc, argv.data());
    EXPECT_EQ(refusal ? std::optional<std::string>(refusal) : std::nullopt, c.refusal);
}

INSTANTIATE_TEST_SUITE_P(Checks, Refusals, ::testing::ValuesIn(REFUSALS), case_name<Refusal>);

namespace {

// What the front end reports for an identifier given alone after option 1.
std::optional<std::string> refusal_of(const std::string& identifier) {
    const char* argv[] = {"zel_init_sku", "1", identifier.c_str(), nullptr};
    const char* refusal = identifier_refusal(3, argv);
    return refusal ? std::optional<std::string>(refusal) : std::nullopt;
}

}  // namespace

// Faults together, where the order of the checks decides: literal rows (contract.h).
class RefusalOrder : public ::testing::TestWithParam<IdentifierRow> {};

TEST_P(RefusalOrder, TheFirstFaultInTheReadmesOrderIsReported) {
    EXPECT_EQ(refusal_of(GetParam().identifier), GetParam().refusal)
            << ::testing::PrintToString(GetParam().identifier);
}

INSTANTIATE_TEST_SUITE_P(Rows, RefusalOrder, ::testing::ValuesIn(IDENTIFIER_ROWS),
                         case_name<IdentifierRow>);

namespace {

// Generated cases, from a seeded generator so that a device runs the same ones: each failure
// names its seed and its case.
constexpr unsigned GENERATED_SEED = 20240611;
constexpr int GENERATED_CASES = 3000;

size_t pick_from(std::mt19937& random, size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
}

}  // namespace

// A valid identifier, made of pieces that cannot make any fault, is accepted; one with a single
// fault planted gets that fault's report, whatever else it holds.
class GeneratedIdentifiers : public ::testing::TestWithParam<const IdentifierFault*> {};

TEST_P(GeneratedIdentifiers, OneFaultGetsItsReport) {
    std::mt19937 random(GENERATED_SEED);
    auto pick = [&random](size_t n) { return pick_from(random, n); };
    for (int i = 0; i < GENERATED_CASES; i++) {
        IdentifierCase c = identifier_case(*GetParam(), pick);
        ASSERT_EQ(refusal_of(c.identifier), c.fault->refusal)
                << "case " << i << " of seed " << GENERATED_SEED << ": "
                << ::testing::PrintToString(c.identifier);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, GeneratedIdentifiers, ::testing::ValuesIn(IDENTIFIER_FAULTS),
                         [](const ::testing::TestParamInfo<const IdentifierFault*>& info) {
                             return test_name(info.param->name);
                         });

// The option from text built of a number: its digits give the number, whatever leading zeros
// come before them and whatever follows that is not a digit, and INT_MAX past it; a first digit
// other than 0 and ten more digits, or more, always count as INT_MAX.
TEST(ParseOption, NumbersWrittenOut) {
    std::mt19937 random(GENERATED_SEED);
    const std::string not_digits = "abc xyz-+.:/\x80\xff";
    for (int i = 0; i < GENERATED_CASES; i++) {
        // Numbers of every length up to ten digits, not only of ten.
        long long bound = 1;
        for (size_t digits = 1 + pick_from(random, 10); digits > 0; digits--) bound *= 10;
        long long number = std::uniform_int_distribution<long long>(0, bound - 1)(random);
        std::string text = std::string(pick_from(random, 4), '0') + std::to_string(number);
        for (size_t k = pick_from(random, 3); k > 0; k--) {
            text += not_digits[pick_from(random, not_digits.size())];
        }
        ASSERT_EQ(parse_option(text.c_str()), number > INT_MAX ? INT_MAX : number)
                << "case " << i << ": " << text;

        std::string huge(1, static_cast<char>('1' + pick_from(random, 9)));
        for (size_t k = 10 + pick_from(random, 40); k > 0; k--) {
            huge += static_cast<char>('0' + pick_from(random, 10));
        }
        ASSERT_EQ(parse_option(huge.c_str()), INT_MAX) << "case " << i << ": " << huge;
    }
}
