// SPDX-License-Identifier: Apache-2.0

// The command line and the feature gate: every refusal, in its order, with its report.
#include <string>
#include <vector>

#include "device.h"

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

// LONG_92 and LONG_91 are a boundary pair: 91 bytes are stored whole, and 92 are refused as too
// long before anything is written.
const std::string LONG_92(92, 'a');
const std::string LONG_91(91, 'a');

}  // namespace

// The fixture adds nothing, so each test below uses DeviceTest's helpers (renew, enable, run, prop
// and the file checks) as they are.
class FrontEnd : public DeviceTest {};

// Roads that end in a report, with the switch on. Each report is logged and then printed, so
// standard output is the log's texts in order.
TEST_F(FrontEnd, RefusalsAreReportedInTheirFixedOrder) {
    // Each case ends in one refusal whose report is the last record. For example, "wrapping
    // number" passes 4294967297; a 32-bit wrap would make that 1, a store. Instead it is reported
    // as option 2147483647 (INT_MAX), so it ends the way options 3 and 9 do.
    struct Case {
        const char* name;
        // When false, the enable property is cleared after enable() has set it, so the gate reads
        // closed for this case only.
        bool feature_on;
        std::vector<std::string> args;
        std::vector<LogRecord> log;
        std::string step;  // "1": refused before the store folders were made; "2": after
    } cases[] = {
            {"no arguments", true, {}, {E("no parameter:Error\n")}, "1"},
            {"arguments before the gate", false, {}, {E("no parameter:Error\n")}, "1"},
            {"letter", true, {"x"}, {E("First parameter not digit, error\n")}, "1"},
            {"blank", true, {" 1", "a"}, {E("First parameter not digit, error\n")}, "1"},
            {"minus", true, {"-1"}, {E("First parameter not digit, error\n")}, "1"},
            {"plus", true, {"+1", "a"}, {E("First parameter not digit, error\n")}, "1"},
            {"empty option", true, {""}, {E("First parameter not digit, error\n")}, "1"},
            {"gate closed",
             false,
             {"1", "12345"},
             {E("skuid feature not enable, return 0.\n")},
             "1"},
            {"option 3",
             true,
             {"3"},
             {D(ROOT_MISSING), D(DIR_MISSING), E("Option type is: 3\n")},
             "2"},
            {"option 9 with words",
             true,
             {"9", "x", "y"},
             {D(ROOT_MISSING), D(DIR_MISSING), E("Option type is: 9\n")},
             "2"},
            {"wrapping number",
             true,
             {"4294967297", "12345"},
             {D(ROOT_MISSING), D(DIR_MISSING), E("Option type is: 2147483647\n")},
             "2"},
            {"reset not enabled",
             true,
             {"2"},
             {D(ROOT_MISSING), D(DIR_MISSING), E("Option type is: 2\n"),
              E("reset skuid not enable, return 0.\n")},
             "2"},
            {"store without identifier",
             true,
             {"1"},
             {D(ROOT_MISSING), D(DIR_MISSING), E("Option type is: 1\n"),
              E("Must be two parameters: Error\n")},
             "2"},
            {"store with two words",
             true,
             {"1", "a", "b"},
             {D(ROOT_MISSING), D(DIR_MISSING), E("Option type is: 1\n"),
              E("Must be two parameters: Error\n")},
             "2"},
            {"empty identifier",
             true,
             {"1", ""},
             {D(ROOT_MISSING), D(DIR_MISSING), E("Option type is: 1\n"),
              E("Second parameter was empty, error\n")},
             "2"},
            {"sentinel",
             true,
             {"1", "0NULL"},
             {D(ROOT_MISSING), D(DIR_MISSING), E("Option type is: 1\n"),
              E("Second parameter was invalid, error\n")},
             "2"},
            {"longer than the reader holds",
             true,
             {"1", LONG_92},
             {D(ROOT_MISSING), D(DIR_MISSING), E("Option type is: 1\n"),
              E("Second parameter was too long, error\n")},
             "2"},
            {"line feed",
             true,
             {"1", "123\n45"},
             {D(ROOT_MISSING), D(DIR_MISSING), E("Option type is: 1\n"),
              E("Second parameter had a line feed, error\n")},
             "2"},
            {"not UTF-8, so never publishable",
             true,
             {"1", "12\xff"},
             {D(ROOT_MISSING), D(DIR_MISSING), E("Option type is: 1\n"),
              E("Second parameter was not UTF-8, error\n")},
             "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // renew comes first, so no case inherits folders, properties or a stored identifier from
        // the case before it.
        renew();
        enable();
        if (!c.feature_on) clear_prop("ro.vendor.sku.enable");

        Outcome r = run(c.args);
        // A refusal still exits with status 0; only the log, the output and the step marker tell
        // the cases apart.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.log, c.log);
        // The output is checked against the expected log's texts joined in order, so a report that
        // is logged but not printed, or printed twice, fails.
        EXPECT_EQ(r.out, printed(c.log));
        EXPECT_EQ(r.stray_err, "");
        EXPECT_EQ(prop("sys.vendor.sku.step"), c.step);
        // The store's folders exist exactly when the marker is "2"; a refusal at step 1 must leave
        // the data partition untouched.
        EXPECT_EQ(is_dir(SKU_ROOT), c.step == "2");
        EXPECT_EQ(is_dir(SKUID_DIR_PATH), c.step == "2");
        // No refusal may leave an identifier file, even one that is partly written.
        EXPECT_FALSE(exists(SKUID_FILE_PATH));
    }
}

// Which option an argument vector comes to, seen by what it does to the store.
TEST_F(FrontEnd, OptionIsTheLeadingDigitsAndExtraWordsAreIgnored) {
    // Only the identifier file afterwards is compared. Reports are not under test here, and the
    // output must be empty.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> stored;  // the identifier file afterwards
    } cases[] = {
            {"1 followed by letters", {"1abc", "12345"}, "12345"},
            {"leading zero", {"01", "12345"}, "12345"},
            {"lower-case sentinel is an identifier", {"1", "0null"}, "0null"},
            {"91 characters fit", {"1", LONG_91}, LONG_91},
            {"UTF-8 beyond ASCII", {"1", "caf\xc3\xa9"}, "caf\xc3\xa9"},
            {"publish ignores extra words", {"0", "12345"}, std::nullopt},
            {"above INT_MAX does nothing", {"99999999999999999999", "12345"}, std::nullopt},
    };
    // For example, "1abc" parses as option 1, and "99999999999999999999" saturates to INT_MAX.
    // That is no known option, so nothing is stored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        enable(false);
        Outcome r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(SKUID_FILE_PATH), c.stored);
    }
}

// An accepted identifier comes back from the identifier file unchanged, or, for the key-line
// form "ro.vendor.sku.skuid=VALUE", as VALUE. One that would come back otherwise, or as nothing
// (which would also block every later store), is refused as invalid.
TEST_F(FrontEnd, IdentifiersHoldingTheKey) {
    // The key line form is the published key, then "=", then a value. A case passes only when what
    // publication reads back is either the stored text or the part after the first "=". An empty
    // value fails, and so does one equal to "0NULL".
    const std::string KEY = "ro.vendor.sku.skuid";
    struct Case {
        std::string identifier;
        std::optional<std::string> published;  // nullopt: refused
    } cases[] = {
            {KEY + "=abc", "abc"},
            {KEY + "=a=b", "a=b"},
            {KEY + "=" + KEY, KEY},
            {KEY, KEY},
            {KEY + " tail", KEY + " tail"},
            {KEY + "=", std::nullopt},
            {"a=" + KEY, std::nullopt},
            {"x " + KEY + " = y", std::nullopt},
            {"x=" + KEY + "=y", std::nullopt},
            {KEY + " =y", std::nullopt},
            {" " + KEY + "=y", std::nullopt},
            {KEY + "=0NULL", std::nullopt},  // would publish the sentinel, or nothing
            {KEY + "=0NULL7", "0NULL7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        renew();
        enable();
        // The store's log is kept so that its last record can be checked once publication has run.
        Outcome stored = run({"1", c.identifier});
        // The assertion stops the case before back() is called on an empty log.
        ASSERT_FALSE(stored.log.empty());
        // The reboot comes before the publishing run, so the read-only key can be set once more.
        reboot();
        run({"0"});
        if (c.published) {
            EXPECT_EQ(stored.log.back().text, "write skuid: 1.\n");
            EXPECT_EQ(read_file(SKUID_FILE_PATH), c.identifier);
        } else {
            EXPECT_EQ(stored.log.back(), E("Second parameter was invalid, error\n"));
            EXPECT_FALSE(exists(SKUID_FILE_PATH));
        }
        // nullopt here means the property is expected to be absent. For example, KEY + "=abc"
        // publishes "abc", while KEY + "=" is refused and nothing is published.
        EXPECT_EQ(prop("ro.vendor.sku.skuid"), c.published);
    }
}

// Removal ignores extra words too, once resetting is enabled.
TEST_F(FrontEnd, RemovalIgnoresExtraWords) {
    enable(false);
    // Resetting must be enabled before the removal; without it, option 2 only reports and keeps
    // the file.
    set_prop("ro.vendor.sku.skuid.reset.enable", "yes");
    run({"1", "12345"});
    ASSERT_TRUE(exists(SKUID_FILE_PATH));
    EXPECT_EQ(run({"2", "extra", "words"}).status, 0);
    // Removal deletes the identifier's folder but keeps the store's root.
    EXPECT_FALSE(exists(SKUID_DIR_PATH));
    EXPECT_TRUE(is_dir(SKU_ROOT));
}

// With the switch off, every road is silent and writes no marker.
TEST_F(FrontEnd, SilentWithTheSwitchOff) {
    // Order matters. {"1", "12345"} stores first, {"1", "again"} is refused because an identifier
    // exists, and {"0"} then publishes 12345. That is why the checks after the loop expect
    // "12345".
    std::vector<std::vector<std::string>> roads = {
            {},        {"x"},          {"3"},          {"2"},          {"1"},
            {"1", ""}, {"1", "0NULL"}, {"1", "12345"}, {"1", "again"}, {"0"},
    };
    // Every value here counts as off. Case, surrounding space, a trailing letter, "1" and "true"
    // are all rejected, and "" stands for the property left unset.
    for (const char* value : {"", "no", "Yes", "YES", "yes ", " yes", "1", "true", "yess"}) {
        SCOPED_TRACE(std::string("debug=\"") + value + "\"");
        renew();
        enable(false);
        // An empty value is not set at all, so that case runs with the debug property missing.
        if (*value != '\0') set_prop("sys.vendor.sku.debug", value);
        for (const auto& args : roads) {
            Outcome r = run(args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.log.empty());
            EXPECT_EQ(r.stray_err, "");
        }
        // The step marker is written only with reports on, so with the switch off it stays unset.
        EXPECT_EQ(prop("sys.vendor.sku.step"), std::nullopt);
        // The roads still did their work: the store and the publication happened.
        EXPECT_EQ(read_file(SKUID_FILE_PATH), "12345");
        EXPECT_EQ(prop("ro.vendor.sku.skuid"), "12345");
    }
}

// With the gate closed nothing is created, whatever the option.
TEST_F(FrontEnd, ClosedGateCreatesNothing) {
    // None of these values opens the gate, because "yes\n" and "YES" are not taken as yes. The
    // loop does not renew between gates, so each gate is checked against whatever the runs before
    // it left.
    for (const char* gate : {"", "no", "yes\n", "YES"}) {
        SCOPED_TRACE(gate);
        if (*gate != '\0') set_prop("ro.vendor.sku.enable", gate);
        for (const char* option : {"0", "1", "2", "3"}) {
            run({option, "12345"});
        }
        // With the gate closed, not even the store's root folder is made under /data/misc.
        EXPECT_EQ(list_dir("/data/misc"), std::vector<std::string>{});
        EXPECT_EQ(prop("ro.vendor.sku.skuid"), std::nullopt);
    }
}
