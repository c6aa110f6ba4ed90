// SPDX-License-Identifier: Apache-2.0

// Storing an identifier (option 1).
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/end_to_end/device.h"
#include "tests/traces/strace.h"

class Writer : public DeviceTest {};

TEST_F(Writer, FirstStore) {
    enable();
    Outcome r = run({"1", "12345"});
    ASSERT_EQ(r.log.size(), 8u);
    EXPECT_EQ(std::vector<LogRecord>(r.log.begin(), r.log.begin() + 6),
              (std::vector<LogRecord>{{'D', ROOT_MISSING},
                                      {'D', DIR_MISSING},
                                      {'E', option_type("1")},
                                      {'D', ROOT_EXISTS},
                                      {'D', DIR_EXISTS},
                                      {'E', FILE_MISSING}}));
    EXPECT_EQ(r.log[6].priority, 'D');
    EXPECT_TRUE(std::regex_match(r.log[6].text, std::regex(WRITTEN_TO_PATTERN))) << r.log[6].text;
    EXPECT_EQ(r.log[7], (LogRecord{'D', STORED}));
    EXPECT_EQ(prop("sys.vendor.sku.step"), STORE_OPENED);
    EXPECT_EQ(read_file(SKUID_FILE_PATH), "12345");
    EXPECT_EQ(mode_of(SKUID_FILE_PATH), 0755u);
    EXPECT_EQ(list_dir(SKUID_DIR_PATH), std::vector<std::string>{"skuid.prop"});
}

namespace {

// A second store, over what a first one left, with the forced reset set to this or unset.
struct SecondStore {
    const char* name;
    std::string before;
    std::optional<std::string> force;
    std::string after;
    std::string result;
};

void PrintTo(const SecondStore& store, std::ostream* os) {
    *os << store.name;
}

const SecondStore SECOND_STORES[] = {
        {"refused", "LONGER-OLD-ID", std::nullopt, "LONGER-OLD-ID", REFUSED},
        {"empty file blocks", "", std::nullopt, "", REFUSED},
        {"force not exactly yes", "OLD", "Yes", "OLD", REFUSED},
        {"force with a blank", "OLD", "yes ", "OLD", REFUSED},
        {"forced, shorter", "LONGER-OLD-ID", "yes", "NEW", STORED},
        {"forced over empty", "", "yes", "NEW", STORED},
};

}  // namespace

class WriterSecondStore : public Writer, public ::testing::WithParamInterface<SecondStore> {};

// A stored identifier, even an empty file, is replaced only when "sys.vendor.sku.force.reset"
// reads exactly "yes".
TEST_P(WriterSecondStore, SecondStoreNeedsTheForcedReset) {
    const SecondStore& c = GetParam();
    enable();
    store_file(c.before);
    if (c.force) set_prop("sys.vendor.sku.force.reset", *c.force);
    Outcome r = run({"1", "NEW"});
    EXPECT_EQ(r.log.back(), (LogRecord{'D', c.result}));
    EXPECT_EQ(read_file(SKUID_FILE_PATH), c.after);
    EXPECT_EQ(mode_of(SKUID_FILE_PATH), 0755u);
    EXPECT_EQ(prop("sys.vendor.sku.step"), c.result == STORED ? STORE_OPENED : FILE_READ);
}

INSTANTIATE_TEST_SUITE_P(Writer, WriterSecondStore, ::testing::ValuesIn(SECOND_STORES),
                         case_name<SecondStore>);

namespace {

// An identifier, and what publication makes of it.
struct StoredIdentifier {
    const char* name;
    std::string identifier;
    std::string published;
};

void PrintTo(const StoredIdentifier& stored, std::ostream* os) {
    *os << stored.name << ": " << ::testing::PrintToString(stored.identifier);
}

const StoredIdentifier STORED_IDENTIFIERS[] = {
        {"a blank inside", "12 34", "12 34"},
        {"an equals sign", "a=b", "a=b"},
        {"blanks around", " lead and trail ", " lead and trail "},
        {"key line", "ro.vendor.sku.skuid=y", "y"},
        {"the key alone", "ro.vendor.sku.skuid", "ro.vendor.sku.skuid"},
        {"the sentinel in lower case", "0null", "0null"},
        {"the sentinel and more", "0NULL7", "0NULL7"},  // only the whole value is the sentinel
        {"printf directives", "%s%n%x", "%s%n%x"},
};

}  // namespace

class WriterIdentifier : public Writer, public ::testing::WithParamInterface<StoredIdentifier> {};

// An identifier is stored exactly as given; what publication makes of it follows the reader's
// rules for key lines.
TEST_P(WriterIdentifier, IdentifierStoredUnchanged) {
    const StoredIdentifier& c = GetParam();
    enable(false);
    run({"1", c.identifier});
    EXPECT_EQ(read_file(SKUID_FILE_PATH), c.identifier);
    run({"0"});
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), c.published);
}

INSTANTIATE_TEST_SUITE_P(Writer, WriterIdentifier, ::testing::ValuesIn(STORED_IDENTIFIERS),
                         case_name<StoredIdentifier>);

// A folder with something in it at the temporary's name can only have been made by hand. A
// store leaves it as it is, however much it holds and whatever its owner may not enter, and
// fails at once with its usual reports; a removal leaves it too, and with it the identifier's
// folder. Neither run looks inside it: no call names anything in it.
TEST_F(Writer, AFolderWithEntriesAtTheTemporaryIsLeftAsItIs) {
    enable();
    set_prop("ro.vendor.sku.skuid.reset.enable", "yes");
    set_prop("sys.vendor.sku.force.reset", "yes");
    store_file("OLD");
    make_dir(SKUID_TEMP_PATH);
    for (int i = 0; i < 3000; i++) write_file(SKUID_TEMP_PATH + "/" + std::to_string(i), "x");
    std::string deep = SKUID_TEMP_PATH;
    for (int depth = 0; depth < 100; depth++) make_dir(deep += "/d");
    write_file(deep + "/deepest", "y");
    for (mode_t mode : {0000, 0100, 0300, 0500}) {
        make_dir(SKUID_TEMP_PATH + "/closed" + std::to_string(mode), mode);
        make_dir(SKUID_TEMP_PATH + "/closed" + std::to_string(mode) + "/inside");
    }
    std::vector<std::string> listing = list_dir(SKUID_TEMP_PATH);
    RunOptions owner = as_owner();
    owner.wrapper = traced();

    Outcome store = run({"1", "NEW"}, owner);
    Outcome removal = run({"2"}, owner);

    std::vector<std::string> reports = texts(store.log);
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(reports.end() - 2, reports.end()),
              (std::vector<std::string>{temporary_not_made("NEW"), REFUSED}));
    EXPECT_FALSE(exists(SKUID_FILE_PATH)) << "the removal did not remove the identifier";
    EXPECT_EQ(list_dir(SKUID_DIR_PATH), std::vector<std::string>{"skuid.prop.tmp"});
    EXPECT_EQ(list_dir(SKUID_TEMP_PATH), listing);
    EXPECT_EQ(read_file(deep + "/deepest"), "y");
    for (const Outcome* r : {&store, &removal}) {
        for (const auto& call : parse_trace(r->trace)) {
            for (const auto& argument : call.arguments) {
                for (const auto& path : argument.paths()) {
                    EXPECT_FALSE(is_within(path, SKUID_TEMP_PATH) && path != SKUID_TEMP_PATH)
                            << call.line;
                }
            }
            EXPECT_NE(call.name, "getdents64") << call.line;
        }
    }
}

// A store that cannot clear its temporary's name (its folder is not the run's to change) fails,
// and never writes through a link that stands there.
TEST_F(Writer, NeverWritesThroughALinkAtTheTemporary) {
    if (geteuid() != 0) GTEST_SKIP() << "a folder its owner may not change needs a root bench";
    enable();
    make_store_dirs();
    write_file("/data/misc/target", "precious");
    symlink_at("/data/misc/target", SKUID_TEMP_PATH);
    RunOptions owner = as_owner();
    ASSERT_EQ(lchown(host_path(SKUID_DIR_PATH).c_str(), 0, 0), 0);  // root's folder
    Outcome r = run({"1", "12345"}, owner);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back().text, REFUSED);
    EXPECT_EQ(read_file("/data/misc/target"), "precious");
    EXPECT_FALSE(exists(SKUID_FILE_PATH));
}

namespace {

// A run whose property value buffer cannot be allocated.
struct NoBuffer {
    const char* name;
    std::vector<std::string> args;
    bool debug = false;
    std::optional<std::string> before = {};
    bool forced = false;
    std::optional<std::string> after = {};
    std::string out_tail = {};  // the end of standard output
};

void PrintTo(const NoBuffer& run, std::ostream* os) {
    *os << run.name;
}

const NoBuffer NO_BUFFER_RUNS[] = {
        {.name = "store, nothing stored",
         .args = {"1", "NEW"},
         .after = "NEW",
         .out_tail = MALLOC_ERROR},
        {.name = "store over a stored one",
         .args = {"1", "NEW"},
         .before = "OLD",
         .after = "OLD",
         .out_tail = MALLOC_ERROR},
        {.name = "forced store over a stored one",
         .args = {"1", "NEW"},
         .before = "OLD",
         .forced = true,
         .after = "NEW",
         .out_tail = MALLOC_ERROR},
        {.name = "store, switch on",
         .args = {"1", "NEW"},
         .debug = true,
         .before = "OLD",
         .after = "OLD",
         .out_tail = MALLOC_ERROR + REFUSED},
        {.name = "publication, switch on",
         .args = {"0"},
         .debug = true,
         .before = "OLD",
         .after = "OLD",
         .out_tail = READ_CARRIERID_PRINTED + MALLOC_ERROR_RETURN},
        {.name = "publication, switch off", .args = {"0"}, .before = "OLD", .after = "OLD"},
};

}  // namespace

class WriterAllocation : public Writer, public ::testing::WithParamInterface<NoBuffer> {};

// When a property value buffer cannot be allocated: a store says "malloc error" whatever the
// switch says, and still refuses to replace a stored identifier unless forced; publication
// says "malloc error return " only with the switch on, and publishes nothing. Neither logs it.
TEST_P(WriterAllocation, AllocationFailure) {
    const NoBuffer& c = GetParam();
    enable(c.debug);
    if (c.before) store_file(*c.before);
    if (c.forced) set_prop("sys.vendor.sku.force.reset", "yes");
    RunOptions options;
    options.preload = FAIL_PROPERTY_BUFFER;
    Outcome r = run(c.args, options);
    EXPECT_EQ(r.status, 0);
    ASSERT_GE(r.out.size(), c.out_tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - c.out_tail.size()), c.out_tail);
    if (!c.debug) {
        EXPECT_EQ(r.out, c.out_tail);
    }
    for (const auto& text : texts(r.log)) EXPECT_EQ(text.find("malloc"), std::string::npos);
    EXPECT_EQ(read_file(SKUID_FILE_PATH), c.after);
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), std::nullopt);
    EXPECT_EQ(r.stray_err, "");
}

INSTANTIATE_TEST_SUITE_P(Writer, WriterAllocation, ::testing::ValuesIn(NO_BUFFER_RUNS),
                         case_name<NoBuffer>);

namespace {

// A link at the identifier file's path.
struct LinkAtFile {
    const char* name;
    bool target_exists;
};

void PrintTo(const LinkAtFile& link, std::ostream* os) {
    *os << link.name;
}

const LinkAtFile LINKS_AT_FILE[] = {{"dangling link", false}, {"link to a file", true}};

}  // namespace

class WriterLinkAtFile : public Writer, public ::testing::WithParamInterface<LinkAtFile> {};

// A link planted at the identifier file's path is replaced by the new file, never followed:
// the store must not write through it to wherever it points.
TEST_P(WriterLinkAtFile, SymlinkAtTheFileIsReplacedNotFollowed) {
    const LinkAtFile& c = GetParam();
    enable(false);
    set_prop("sys.vendor.sku.force.reset", "yes");
    make_store_dirs();
    if (c.target_exists) write_file("/data/misc/target", "precious");
    symlink_at("/data/misc/target", SKUID_FILE_PATH);
    run({"1", "12345"});
    EXPECT_EQ(read_file(SKUID_FILE_PATH), "12345");
    EXPECT_EQ(mode_of(SKUID_FILE_PATH), 0755u);
    EXPECT_EQ(read_file("/data/misc/target"),
              c.target_exists ? std::optional<std::string>("precious") : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Writer, WriterLinkAtFile, ::testing::ValuesIn(LINKS_AT_FILE),
                         case_name<LinkAtFile>);
