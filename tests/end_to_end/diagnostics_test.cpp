// SPDX-License-Identifier: Apache-2.0

// The diagnostic channel: the pair's order, the step markers, and the publish road's reports.
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/end_to_end/device.h"
#include "tests/traces/strace.h"

namespace {

// Standard output and standard error in one stream, with each log header shortened to its
// priority, so that the order of printed lines and log records can be read off.
std::string interleaved(const Outcome& run) {
    return std::regex_replace(run.out, log_header(), "[$1] ");
}

// How the interleaved stream shows a record: each line of its text after its priority, with no
// empty line for a line feed that ends it.
std::string logged(char priority, const std::string& text) {
    std::string shown_lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        shown_lines += std::string("[") + priority + "] " + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return shown_lines;
}

}  // namespace

class Diagnostics : public DeviceTest {};

// Each report is logged and then printed, except the reader's two, which print first; the
// "read carrierid" record has no line feed while its printed line has a trailing blank; a value
// ending in a line feed prints it where the value stands; and the log shows each line of a
// record with its header, as logcat does, with no empty line for a line feed that ends it.
TEST_F(Diagnostics, PairOrderAndTexts) {
    enable();
    store_file("ro.vendor.sku.skuid=12345\n");

    RunOptions merged;
    merged.merged_output = true;
    Outcome r = run({"0"}, merged);
    EXPECT_EQ(interleaved(r), logged('D', ROOT_EXISTS) + ROOT_EXISTS + logged('D', DIR_EXISTS) +
                                      DIR_EXISTS + logged('E', option_type("0")) +
                                      option_type("0") + logged('E', READ_CARRIERID) +
                                      READ_CARRIERID_PRINTED + key_line_value("12345\n") +
                                      logged('E', key_line_value("12345\n")) +
                                      read_value("12345\n") + logged('E', read_value("12345\n")));
    EXPECT_EQ(prop("ro.vendor.sku.skuid"), "12345\n");
    EXPECT_EQ(prop("sys.vendor.sku.step"), FILE_READ);
}

namespace {

// Every marker a road writes, in order, seen as the values the property store is handed (a
// published identifier among them): a marker that a later one overwrites shows nowhere else.
struct MarkedRoad {
    const char* name;
    std::vector<std::string> args;
    void (*arrange)(Diagnostics&);
    std::vector<std::string> written;
};

void PrintTo(const MarkedRoad& road, std::ostream* os) {
    *os << road.name;
}

const MarkedRoad MARKED_ROADS[] = {
        {"refused argument", {"x"}, [](Diagnostics&) {}, {STARTED}},
        {"first store",
         {"1", "12345"},
         [](Diagnostics&) {},
         {STARTED, FOLDER_MISSING, FOLDER_MISSING, STORING, FOLDER_FOUND, FOLDER_FOUND,
          FILE_UNREADABLE, STORE_OPENED}},
        {"root cannot be made",
         {"0"},
         [](Diagnostics& d) { d.write_file(SKU_ROOT, "x"); },
         {STARTED, FOLDER_MISSING, ROOT_NOT_MADE, STORE_OPENED}},
        {"identifier folder cannot be made",
         {"0"},
         [](Diagnostics& d) {
             d.make_dir(SKU_ROOT);
             d.write_file(SKUID_DIR_PATH, "x");
         },
         {STARTED, FOLDER_FOUND, FOLDER_MISSING, DIR_NOT_MADE, STORE_OPENED}},
        {"publication",
         {"0"},
         [](Diagnostics& d) { d.store_file("12345"); },
         {STARTED, FOLDER_FOUND, FOLDER_FOUND, PUBLISHING, FILE_READ, "12345"}},
};

}  // namespace

class DiagnosticsMarkers : public Diagnostics, public ::testing::WithParamInterface<MarkedRoad> {};

TEST_P(DiagnosticsMarkers, MarkersOfEachRoadInOrder) {
    const MarkedRoad& c = GetParam();
    enable();
    c.arrange(*this);
    RunOptions options;
    options.wrapper = traced("write", "/dev/__properties__/.set");
    Outcome r = run(c.args, options);
    std::vector<std::string> written;
    for (const auto& call : parse_trace(r.trace)) {
        if (call.name == "write" && call.arguments.size() > 1) {
            written.push_back(call.arguments[1].strings.at(0));
        }
    }
    EXPECT_EQ(written, c.written);
}

INSTANTIATE_TEST_SUITE_P(Diagnostics, DiagnosticsMarkers, ::testing::ValuesIn(MARKED_ROADS),
                         case_name<MarkedRoad>);

namespace {

// The marker left in "sys.vendor.sku.step" by each road: the last one written on it.
struct LastMarker {
    const char* name;
    std::vector<std::string> args;
    bool stored_before;
    std::string step;
};

void PrintTo(const LastMarker& marker, std::ostream* os) {
    *os << marker.name;
}

const LastMarker LAST_MARKERS[] = {
        {"refused argument", {"x"}, false, STARTED},
        {"first store", {"1", "12345"}, false, STORE_OPENED},
        {"refused second store", {"1", "67890"}, true, FILE_READ},
        {"publish", {"0"}, true, FILE_READ},
        {"publish with nothing stored", {"0"}, false, FILE_UNREADABLE},
        {"removal", {"2"}, true, FOLDER_FOUND},
        {"nothing to do", {"5"}, true, FOLDER_FOUND},
};

}  // namespace

class DiagnosticsLastMarker : public Diagnostics,
                              public ::testing::WithParamInterface<LastMarker> {};

TEST_P(DiagnosticsLastMarker, LastStepMarkerOfEachRoad) {
    const LastMarker& c = GetParam();
    enable();
    set_prop("ro.vendor.sku.skuid.reset.enable", "yes");
    if (c.stored_before) {
        store_file("12345");
    }
    run(c.args);
    EXPECT_EQ(prop("sys.vendor.sku.step"), c.step);
}

INSTANTIATE_TEST_SUITE_P(Diagnostics, DiagnosticsLastMarker, ::testing::ValuesIn(LAST_MARKERS),
                         case_name<LastMarker>);

// A store directory that cannot be made ends the run with marker "14" and the front end's
// report, after the message that names the directory.
TEST_F(Diagnostics, DirectoryFailureMarker) {
    enable();
    write_file(SKU_ROOT, "not a directory");
    Outcome r = run({"0"});
    EXPECT_EQ(r.log, (std::vector<LogRecord>{
                             {'D', ROOT_MISSING},
                             {'D', folder_not_made(SKU_ROOT)},
                             {'E', FOLDERS_NOT_MADE},
                     }));
    EXPECT_EQ(prop("sys.vendor.sku.step"), STORE_OPENED);
    EXPECT_EQ(read_file(SKU_ROOT), "not a directory");
}

namespace {

const LogRecord OPTION_5 = {'E', option_type("5")};
const std::vector<LogRecord> ALL_RECORDS = {{'D', ROOT_MISSING}, {'D', DIR_MISSING}, OPTION_5};

// Log tag settings, and the records a run logs under them.
struct LogTags {
    const char* name;
    std::vector<std::pair<std::string, std::string>> props;
    std::vector<LogRecord> log;
};

void PrintTo(const LogTags& tags, std::ostream* os) {
    *os << tags.name;
}

const LogTags LOG_TAGS[] = {
        {"none set", {}, ALL_RECORDS},
        {"log.tag at I", {{"log.tag", "I"}}, {OPTION_5}},
        {"the tag's own setting first",
         {{"log.tag", "I"}, {"log.tag.zel_init_sku", "D"}},
         ALL_RECORDS},
        {"log.tag before persist.log.tag",
         {{"log.tag", "W"}, {"persist.log.tag", "V"}},
         {OPTION_5}},
        {"persist.log.tag.TAG silences it", {{"persist.log.tag.zel_init_sku", "S"}}, {}},
        {"a value that is no level", {{"log.tag", "x"}}, ALL_RECORDS},
};

}  // namespace

class DiagnosticsLogTags : public Diagnostics, public ::testing::WithParamInterface<LogTags> {};

// On a device the properties log.tag.TAG, persist.log.tag.TAG, log.tag and persist.log.tag (the
// first that is set) can raise the lowest priority that is logged, hiding the D records: a
// device maker may set log.tag to I. Standard output shows every report all the same.
TEST_P(DiagnosticsLogTags, LogTagsHideRecords) {
    const LogTags& c = GetParam();
    enable();
    for (const auto& [name, value] : c.props) set_prop(name, value);
    Outcome r = run({"5"});
    EXPECT_EQ(r.log, c.log);
    EXPECT_EQ(r.out, ROOT_MISSING + DIR_MISSING + option_type("5"));
}

INSTANTIATE_TEST_SUITE_P(Diagnostics, DiagnosticsLogTags, ::testing::ValuesIn(LOG_TAGS),
                         case_name<LogTags>);
