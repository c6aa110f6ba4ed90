// SPDX-License-Identifier: Apache-2.0

// The reader in process: the parser of the identifier file's text, and the bound on what is read
// of the file, so that a file that grows while it is read cannot hold the boot up.
#include <fcntl.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <android-base/file.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>

#include "store/identifier_text.h"
#include "store/sku_store.h"
#include "tests/cases/file_forms.h"
#include "tests/cases/test_name.h"

namespace {

using namespace std::string_literals;

const std::string KEY = SKUID_KEY;
const std::string A199(199, 'a');
const std::string V150(150, 'v');

// A text, whether a read error cut it short, and what the parser makes of it: the value, and
// the values of the key lines it found, in order.
struct Text {
    const char* name;
    std::string text;
    bool cut_short;
    std::string value;
    std::vector<std::string> key_lines = {};
};

void PrintTo(const Text& text, std::ostream* os) {
    *os << text.name;
}

const Text TEXTS[] = {
        {"a NUL ends its piece", "AB\0CD\nEF\0GH"s, false, "EF"},
        {"a piece that starts with a NUL gives nothing", "XY\n\0Z"s, false, "XY\n"},
        {"a NUL in a key line ends its value", KEY + "=AB\0CD"s, false, "AB", {"AB"}},
        {"the key after a NUL is not seen", "\0"s + KEY + "=1", false, ""},
        {"key lines are found in order, uncut",
         KEY + "=1\n" + KEY + "=" + V150 + "\nX",
         false,
         "X",
         {"1\n", V150 + "\n"}},
        {"a text cut short loses its unended last line", "GOOD\nPART", true, "GOOD\n"},
        {"a text cut short after a line feed loses nothing", "GOOD\n", true, "GOOD\n"},
        {"a text cut short after a whole piece keeps it", A199, true, std::string(91, 'a')},
        {"a text cut short before anything", "", true, ""},
        {"a text not cut short keeps its last line", "GOOD\nPART", false, "PART"},
};

std::vector<std::string> found_key_lines;

void record_key_line(std::string_view value) {
    found_key_lines.emplace_back(value);
}

// A file the reader is handed, the size it is told, and what it must make of them.
struct ReadFile {
    const char* name;
    std::string content;
    size_t told;  // the size the reader is told (what fstat found)
    std::string value;
    off_t read;  // where the reader stops
};

void PrintTo(const ReadFile& file, std::ostream* os) {
    *os << file.name;
}

const ReadFile READ_FILES[] = {
        {"a file within the bound", std::string(999, '\n') + "LAST", 1003, "LAST", 1003},
        {"a file that grew after fstat", "FIRST\nLATER", 6, "FIRST\n", 6},
        {"a file that shrank after fstat", "SHORT", 100, "SHORT", 5},
        {"a file told larger than the bound", std::string(SKUID_FILE_MAX - 1, '\n') + "ab\ncd",
         SKUID_FILE_MAX + 4, "a", static_cast<off_t>(SKUID_FILE_MAX)},
};

}  // namespace

class Parser : public ::testing::TestWithParam<Text> {};

TEST_P(Parser, GivesTheValueAndFindsEachKeyLine) {
    const Text& c = GetParam();
    found_key_lines.clear();
    EXPECT_EQ(identifier_value(c.text, c.cut_short, record_key_line), c.value);
    EXPECT_EQ(found_key_lines, c.key_lines);
}

INSTANTIATE_TEST_SUITE_P(Texts, Parser, ::testing::ValuesIn(TEXTS), case_name<Text>);

class ParserForms : public ::testing::TestWithParam<FileForm> {};

// Every form of the file the command publishes from gives its published value; the forms that
// publish nothing give the empty value or the sentinel.
TEST_P(ParserForms, GiveWhatIsPublished) {
    const FileForm& c = GetParam();
    std::string value(identifier_value(c.content));
    if (c.published) {
        EXPECT_EQ(value, *c.published);
    } else {
        EXPECT_TRUE(value.empty() || value == SKUID_NONE) << value;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, ParserForms, ::testing::ValuesIn(FILE_FORMS), case_name<FileForm>);

class Reader : public ::testing::TestWithParam<ReadFile> {};

TEST_P(Reader, NeverReadsPastTheBound) {
    const ReadFile& c = GetParam();
    // A file in the temporary folder (/data/local/tmp on a device): memfd_create is not
    // declared by the glibc 2.17 that the platform's host builds compile against.
    TemporaryFile file;
    ASSERT_GE(file.fd, 0) << file.path;
    int fd = file.fd;
    ASSERT_EQ(write(fd, c.content.data(), c.content.size()),
              static_cast<ssize_t>(c.content.size()));
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    char out[PROPERTY_VALUE_MAX] = {};
    read_skuid_content(fd, c.told, out);
    EXPECT_EQ(out, c.value);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), c.read);
}

INSTANTIATE_TEST_SUITE_P(Files, Reader, ::testing::ValuesIn(READ_FILES), case_name<ReadFile>);

// A read error ends the file as its end would, but for the line it cut short: here a pipe gives
// what was written, then fails the next read (EAGAIN: its writer is still there).
TEST(ReaderErrors, AReadErrorLosesTheLineItCutShort) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    const std::string text = "GOOD\nCUT-SH";
    ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    char out[PROPERTY_VALUE_MAX] = {};
    read_skuid_content(ends[0], 100, out);
    EXPECT_STREQ(out, "GOOD\n");
    close(ends[0]);
    close(ends[1]);
}
