// SPDX-License-Identifier: Apache-2.0

// The command line and the feature gate: every refusal, in its order, with its report.
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/end_to_end/device.h"

namespace {

std::string printed(const std::vector<LogRecord>& log) {
    std::string out;
    for (const auto& record : log) out += record.text;
    return out;
}

LogRecord E(const std::string& text) {
    return {'E', text};
}
LogRecord D(const std::string& text) {
    return {'D', text};
}

const std::string LONG_92(92, 'a');
const std::string LONG_91(91, 'a');

}  // namespace

class FrontEnd : public DeviceTest {};

namespace {

// A road that ends in a report, with the switch on. Each report is logged and then printed, so
// standard output is the log's texts in order.
struct Refusal {
    const char* name;
    bool feature_on;
    std::vector<std::string> args;
    std::vector<LogRecord> log;
    std::string step;  // STARTED: refused before the store folders were made; else after
};

void PrintTo(const Refusal& refusal, std::ostream* os) {
    *os << refusal.name;
}

// Refused before the store folders are made: the one report, and the marker of the start.
Refusal before_folders(const char* name, std::vector<std::string> args, LogRecord report,
                       bool feature_on = true) {
    return {name, feature_on, std::move(args), {std::move(report)}, STARTED};
}

// Refused once the store folders are made: the folders' reports and the option's, then its own,
// and the marker of the last folder probed, which was missing.
Refusal after_folders(const char* name, std::vector<std::string> args, const std::string& option,
                      std::vector<LogRecord> reports = {}) {
    std::vector<LogRecord> log = {D(ROOT_MISSING), D(DIR_MISSING), E(option_type(option))};
    log.insert(log.end(), reports.begin(), reports.end());
    return {name, true, std::move(args), std::move(log), FOLDER_MISSING};
}

const LogRecord NOT_DIGIT = E(NOT_A_DIGIT);
const LogRecord NOT_TWO = E(NOT_TWO_PARAMETERS);

const Refusal REFUSALS[] = {
        before_folders("no arguments", {}, E(NO_PARAMETER)),
        before_folders("arguments before the gate", {}, E(NO_PARAMETER), false),
        before_folders("letter", {"x"}, NOT_DIGIT),
        before_folders("blank", {" 1", "a"}, NOT_DIGIT),
        before_folders("minus", {"-1"}, NOT_DIGIT),
        before_folders("plus", {"+1", "a"}, NOT_DIGIT),
        before_folders("empty option", {""}, NOT_DIGIT),
        before_folders("gate closed", {"1", "12345"}, E(FEATURE_OFF), false),
        after_folders("option 3", {"3"}, "3"),
        after_folders("option 9 with words", {"9", "x", "y"}, "9"),
        after_folders("wrapping number", {"4294967297", "12345"}, "2147483647"),
        after_folders("reset not enabled", {"2"}, "2", {E(RESET_OFF)}),
        after_folders("store without identifier", {"1"}, "1", {NOT_TWO}),
        after_folders("store with two words", {"1", "a", "b"}, "1", {NOT_TWO}),
        after_folders("empty identifier", {"1", ""}, "1", {E(EMPTY_IDENTIFIER)}),
        after_folders("sentinel", {"1", "0NULL"}, "1", {E(INVALID_IDENTIFIER)}),
        after_folders("longer than the reader holds", {"1", LONG_92}, "1",
                      {E(TOO_LONG_IDENTIFIER)}),
        after_folders("line feed", {"1", "123\n45"}, "1", {E(LINE_FEED_IDENTIFIER)}),
        after_folders("not UTF-8, so never publishable", {"1", "12\xff"}, "1",
                      {E(NOT_UTF8_IDENTIFIER)}),
};

}  // namespace

class FrontEndRefusal : public FrontEnd, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FrontEndRefusal, RefusalsAreReportedInTheirFixedOrder) {
    const Refusal& c = GetParam();
    enable();
    if (!c.feature_on) clear_prop("ro.vendor.sku.enable");

    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.log, c.log);
    EXPECT_EQ(r.out, printed(c.log));
    EXPECT_EQ(r.stray_err, "");
    EXPECT_EQ(prop("sys.vendor.sku.step"), c.step);
    EXPECT_EQ(is_dir(SKU_ROOT), c.step == FOLDER_MISSING);
    EXPECT_EQ(is_dir(SKUID_DIR_PATH), c.step == FOLDER_MISSING);
    EXPECT_FALSE(exists(SKUID_FILE_PATH));
}

INSTANTIATE_TEST_SUITE_P(FrontEnd, FrontEndRefusal, ::testing::ValuesIn(REFUSALS),
                         case_name<Refusal>);

namespace {

// Which option an argument vector comes to, seen by what it does to the store.
struct OptionWords {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> stored;  // the identifier file afterwards
};

void PrintTo(const OptionWords& words, std::ostream* os) {
    *os << words.name;
}

const OptionWords OPTION_WORDS[] = {
        {"1 followed by letters", {"1abc", "12345"}, "12345"},
        {"leading zero", {"01", "12345"}, "12345"},
        {"lower-case sentinel is an identifier", {"1", "0null"}, "0null"},
        {"91 characters fit", {"1", LONG_91}, LONG_91},
        {"UTF-8 beyond ASCII", {"1", "caf\xc3\xa9"}, "caf\xc3\xa9"},
        {"publish ignores extra words", {"0", "12345"}, std::nullopt},
        {"above INT_MAX does nothing", {"99999999999999999999", "12345"}, std::nullopt},
};

}  // namespace

class FrontEndOption : public FrontEnd, public ::testing::WithParamInterface<OptionWords> {};

TEST_P(FrontEndOption, OptionIsTheLeadingDigitsAndExtraWordsAreIgnored) {
    const OptionWords& c = GetParam();
    enable(false);
    Outcome r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(SKUID_FILE_PATH), c.stored);
}

INSTANTIATE_TEST_SUITE_P(FrontEnd, FrontEndOption, ::testing::ValuesIn(OPTION_WORDS),
                         case_name<OptionWords>);

namespace {

// An accepted identifier comes back from the identifier file unchanged, or, for the key-line
// form "ro.vendor.sku.skuid=VALUE", as VALUE. One that would come back otherwise, or as nothing
// (which would also block every later store), is refused as invalid.
const std::string KEY = "ro.vendor.sku.skuid";

struct KeyIdentifier {
    const char* name;
    std::string identifier;
    std::optional<std::string> published;  // nullopt: refused
};

void PrintTo(const KeyIdentifier& key, std::ostream* os) {
    *os << key.name << ": " << ::testing::PrintToString(key.identifier);
}

const KeyIdentifier KEY_IDENTIFIERS[] = {
        {"key line", KEY + "=abc", "abc"},
        {"key line whose value holds an equals sign", KEY + "=a=b", "a=b"},
        {"key line whose value is the key", KEY + "=" + KEY, KEY},
        {"the key alone", KEY, KEY},
        {"the key and more", KEY + " tail", KEY + " tail"},
        {"key line without a value", KEY + "=", std::nullopt},
        {"the key after an equals sign", "a=" + KEY, std::nullopt},
        {"the key inside a line with an equals sign", "x " + KEY + " = y", std::nullopt},
        {"the key between two equals signs", "x=" + KEY + "=y", std::nullopt},
        {"a blank before the equals sign", KEY + " =y", std::nullopt},
        {"a blank before the key", " " + KEY + "=y", std::nullopt},
        // would publish the sentinel, or nothing
        {"key line whose value is the sentinel", KEY + "=0NULL", std::nullopt},
        {"key line whose value is the sentinel and more", KEY + "=0NULL7", "0NULL7"},
};

}  // namespace

class FrontEndKey : public FrontEnd, public ::testing::WithParamInterface<KeyIdentifier> {};

TEST_P(FrontEndKey, IdentifiersHoldingTheKey) {
    const KeyIdentifier& c = GetParam();
    enable();
    Outcome stored = run({"1", c.identifier});
    ASSERT_FALSE(stored.log.empty());
    reboot();
    run({"0"});
    if (c.published) {
        EXPECT_EQ(stored.log.back().text, STORED);
        EXPECT_EQ(read_file(SKUID_FILE_PATH), c.identifier);
    } else {
        EXPECT_EQ(stored.log.back(), E(INVALID_IDENTIFIER));
        EXPECT_FALSE(exists(SKUID_FILE_PATH));
    }
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), c.published);
}

INSTANTIATE_TEST_SUITE_P(FrontEnd, FrontEndKey, ::testing::ValuesIn(KEY_IDENTIFIERS),
                         case_name<KeyIdentifier>);

// Removal ignores extra words too, once resetting is enabled.
TEST_F(FrontEnd, RemovalIgnoresExtraWords) {
    enable(false);
    set_prop("ro.vendor.sku.skuid.reset.enable", "yes");
    run({"1", "12345"});
    ASSERT_TRUE(exists(SKUID_FILE_PATH));
    EXPECT_EQ(run({"2", "extra", "words"}).status, 0);
    EXPECT_FALSE(exists(SKUID_DIR_PATH));
    EXPECT_TRUE(is_dir(SKU_ROOT));
}

namespace {

// A switch's value that is not "yes", or none.
struct Setting {
    const char* name;
    const char* value;  // empty: unset
};

void PrintTo(const Setting& setting, std::ostream* os) {
    *os << setting.name;
}

const Setting SWITCH_OFF_VALUES[] = {
        {"unset", ""},
        {"no", "no"},
        {"capitalised Yes", "Yes"},
        {"upper-case YES", "YES"},
        {"yes and a blank", "yes "},
        {"a blank and yes", " yes"},
        {"1", "1"},
        {"true", "true"},
        {"yess", "yess"},
};

}  // namespace

class FrontEndSwitchOff : public FrontEnd, public ::testing::WithParamInterface<Setting> {};

// With the switch off, every road is silent and writes no marker.
TEST_P(FrontEndSwitchOff, SilentWithTheSwitchOff) {
    const std::vector<std::vector<std::string>> roads = {
            {},        {"x"},          {"3"},          {"2"},          {"1"},
            {"1", ""}, {"1", "0NULL"}, {"1", "12345"}, {"1", "again"}, {"0"},
    };
    const char* value = GetParam().value;
    SCOPED_TRACE(std::string("debug=\"") + value + "\"");
    enable(false);
    if (*value != '\0') set_prop("sys.vendor.sku.debug", value);
    for (const auto& args : roads) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.log.empty());
        EXPECT_EQ(r.stray_err, "");
    }
    EXPECT_EQ(prop("sys.vendor.sku.step"), std::nullopt);
    // The roads still did their work: the store and the publication happened.
    EXPECT_EQ(read_file(SKUID_FILE_PATH), "12345");
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), "12345");
}

INSTANTIATE_TEST_SUITE_P(FrontEnd, FrontEndSwitchOff, ::testing::ValuesIn(SWITCH_OFF_VALUES),
                         case_name<Setting>);

namespace {

const Setting GATE_CLOSED_VALUES[] = {
        {"unset", ""},
        {"no", "no"},
        {"yes and a line feed", "yes\n"},
        {"upper-case YES", "YES"},
};

}  // namespace

class FrontEndGateClosed : public FrontEnd, public ::testing::WithParamInterface<Setting> {};

// With the gate closed nothing is created, whatever the option.
TEST_P(FrontEndGateClosed, ClosedGateCreatesNothing) {
    const char* gate = GetParam().value;
    if (*gate != '\0') set_prop("ro.vendor.sku.enable", gate);
    for (const char* option : {"0", "1", "2", "3"}) {
        run({option, "12345"});
    }
    EXPECT_EQ(list_dir("/data/misc"), std::vector<std::string>{});
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(FrontEnd, FrontEndGateClosed, ::testing::ValuesIn(GATE_CLOSED_VALUES),
                         case_name<Setting>);
