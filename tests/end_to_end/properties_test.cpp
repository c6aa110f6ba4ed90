// SPDX-License-Identifier: Apache-2.0

// The host property store keeps the device's rules, so that what passes on a host would pass
// on a device.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/end_to_end/device.h"

class HostProperties : public DeviceTest {
  protected:
    std::string probe(const std::vector<std::string>& args) {
        std::vector<std::string> command = built(PROPERTY_PROBE);
        command.insert(command.end(), args.begin(), args.end());
        return run_program(command).out;
    }
    std::string set(const std::string& name, const std::string& value) {
        return probe({"set", name, value});
    }
    std::string get(const std::string& name) {
        return probe({"get", name});
    }
};

namespace {

// A property set, and whether the store takes it.
struct PropertySet {
    const char* name;
    std::string property;
    std::string value;
    bool accepted;
};

void PrintTo(const PropertySet& set, std::ostream* os) {
    *os << set.name;
}

const PropertySet PROPERTY_SETS[] = {
        {"every character a name may hold", "sys.a-b_c@1.X", "v", true},
        {"empty name", "", "v", false},
        {"name starting with a dot", ".sys.a", "v", false},
        {"name ending with a dot", "sys.a.", "v", false},
        {"two dots in a row", "sys..a", "v", false},
        {"a slash", "sys/a", "v", false},
        {"the parent folder", "..", "v", false},
        {"a blank", "sys.a b", "v", false},
        {"a colon", "sys.a:b", "v", true},  // init takes ":" in a name
        {"91-byte value", "sys.long91", std::string(91, 'v'), true},
        {"92-byte value", "sys.long92", std::string(92, 'v'), false},
        {"long read-only value", "ro.long200", std::string(200, 'v'), true},
        {"UTF-8 value", "sys.utf8", "caf\xc3\xa9 \xf0\x9f\x98\x80", true},
        {"a byte never in UTF-8", "sys.bad1", "\xff", false},
        {"overlong", "sys.bad2", "\xc0\x80", false},
        {"surrogate", "sys.bad3", "\xed\xa0\x80", false},
        {"cut short", "sys.bad4", "\xe2\x82", false},
        {"above U+10FFFF", "sys.bad5", "\xf4\x90\x80\x80", false},
        {"a line feed in the value", "sys.newline", "a\nb", true},
};

}  // namespace

class HostPropertySet : public HostProperties, public ::testing::WithParamInterface<PropertySet> {};

TEST_P(HostPropertySet, SetChecksNameAndValue) {
    const PropertySet& c = GetParam();
    EXPECT_EQ(set(c.property, c.value), c.accepted ? "0" : "-1");
    if (c.accepted) {
        EXPECT_EQ(prop(c.property), c.value);
    } else if (!c.property.empty() && c.property.find('/') == std::string::npos &&
               c.property != "..") {
        EXPECT_EQ(prop(c.property), std::nullopt);
    }
    // Nothing but an accepted property was written, and no temporary was left.
    EXPECT_EQ(list_dir("/properties"),
              c.accepted ? std::vector<std::string>{c.property} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(HostProperties, HostPropertySet, ::testing::ValuesIn(PROPERTY_SETS),
                         case_name<PropertySet>);

TEST_F(HostProperties, ReadOnlyPropertiesAreWriteOnce) {
    EXPECT_EQ(set("ro.x", "first"), "0");
    EXPECT_EQ(set("ro.x", "second"), "-1");
    EXPECT_EQ(prop("ro.x"), "first");
    EXPECT_EQ(set("sys.x", "first"), "0");
    EXPECT_EQ(set("sys.x", "second"), "0");
    EXPECT_EQ(prop("sys.x"), "second");
}

// A read gives at most 91 bytes, or the default for a value that is unset or empty. A device
// cannot read a longer "ro." value this way: bionic gives a fixed text in its place, and logs
// an error.
TEST_F(HostProperties, GetGivesAtMost91BytesOrTheDefault) {
    set_prop("sys.set", "value");
    set_prop("sys.empty", "");
    set_prop("ro.long", std::string(200, 'v'));
    set_prop("ro.full", std::string(91, 'v'));
    EXPECT_EQ(get("sys.set"), "5:value");
    EXPECT_EQ(get("sys.missing"), "4:null");
    EXPECT_EQ(get("sys.empty"), "4:null");
    EXPECT_EQ(get("ro.full"), "91:" + std::string(91, 'v'));
    EXPECT_EQ(get("../properties/sys.set"), "4:null");

    std::vector<std::string> command = built(PROPERTY_PROBE);
    command.insert(command.end(), {"get", "ro.long"});
    Outcome long_read = run_program(command);
    EXPECT_EQ(long_read.out, "50:Must use __system_property_read_callback() to read");
    EXPECT_NE(long_read.stray_err.find(" E libc    : property_get(\"ro.long\")"), std::string::npos)
            << long_read.stray_err;
}

// A device's property service writes in init, out of reach of the caller's file-size limit, and
// changes nothing in the caller. The host store writes in the caller: under a limit, a set whose
// value the limit would cut is refused before it writes, and the caller's SIGXFSZ is left as it
// was, so that whether the caller survives its own writes past the limit shows.
TEST_F(HostProperties, SetUnderAFileSizeLimit) {
    // The limit leaves room for what the probe prints.
    const std::string AT_THE_LIMIT(30, 'v');
    std::vector<std::string> command = {"prlimit", "--fsize=30", "--"};
    for (const auto& word : built(PROPERTY_PROBE)) command.push_back(word);
    command.insert(command.end(), {"sigxfsz", "set", "sys.long", AT_THE_LIMIT + "v", "set",
                                   "sys.short", AT_THE_LIMIT, "sigxfsz"});
    Outcome r = run_program(command);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "default -1 0 default");
    EXPECT_EQ(prop("sys.long"), std::nullopt);
    EXPECT_EQ(prop("sys.short"), AT_THE_LIMIT);
}

// The log: each record is formatted into 1024 bytes, as on a device, so that it holds at most
// 1023 bytes of message.
TEST_F(HostProperties, LogRecordHoldsAtMost1023Bytes) {
    std::vector<std::string> command = built(PROPERTY_PROBE);
    command.insert(command.end(), {"log", std::string(1023, 'a'), "log", std::string(2000, 'b')});
    Outcome r = run_program(command);
    EXPECT_EQ(r.log, (std::vector<LogRecord>{{'E', std::string(1023, 'a') + "\n"},
                                             {'E', std::string(1023, 'b') + "\n"}}));
}

// Whatever stands in the property folder, a run never hangs on it (nor on a lock held on it for
// ever), and a set killed part-way leaves only the one temporary that the next set reuses.
TEST_F(HostProperties, NoHangAndNoStrays) {
    int held = open((device_ + "/properties").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(set("sys.held", "v"), "-1") << "a set behind a lock held for ever";
    close(held);
    EXPECT_EQ(set("sys.held", "v"), "0");

    ASSERT_EQ(mkfifo((device_ + "/properties/sys.fifo").c_str(), 0644), 0);
    EXPECT_EQ(get("sys.fifo"), "4:null");

    ASSERT_EQ(mkfifo((device_ + "/properties/.set").c_str(), 0644), 0);
    EXPECT_EQ(set("sys.x", "first"), "-1") << "a FIFO at the temporary's name";
    EXPECT_EQ(set("sys.x", "second"), "0") << "the failed set cleared it";
    EXPECT_EQ(prop("sys.x"), "second");

    RunOptions killed;
    killed.wrapper = {"strace", "-f",
                      "-o",     "/dev/null",
                      "-e",     "trace=write",
                      "-e",     "inject=write:signal=KILL:when=1",
                      "-P",     "/dev/__properties__/.set"};
    std::vector<std::string> command = killed.wrapper;
    for (const auto& word : built(PROPERTY_PROBE)) command.push_back(word);
    command.insert(command.end(), {"set", "ro.y", "value"});
    EXPECT_EQ(run_program(command).status, 128 + 9);
    EXPECT_EQ(prop("ro.y"), std::nullopt);
    EXPECT_EQ(set("ro.y", "value"), "0");
    EXPECT_EQ(list_dir("/properties"),
              (std::vector<std::string>{"ro.y", "sys.fifo", "sys.held", "sys.x"}));
}
