// SPDX-License-Identifier: Apache-2.0

// The cut of a value longer than a property value holds, through the reader's parser: the literal
// rows of every shape of the bytes at the cut (tests/cases/identifier_file.h), and generated
// values, UTF-8 ones checked against a rule stated without the parser's loop (the longest prefix
// of at most 91 bytes that is whole UTF-8), and values that are not UTF-8 against the rows.
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/identifier_text.h"
#include "tests/cases/identifier_cases.h"
#include "tests/cases/identifier_file.h"
#include "tests/cases/test_name.h"

namespace {

// What publication makes of a file holding `content`.
std::string read_back(const std::string& content) {
    return std::string(identifier_value(content));
}

constexpr unsigned GENERATED_SEED = 20240611;
constexpr int GENERATED_CASES = 1500;

}  // namespace

class CutRows : public ::testing::TestWithParam<CutRow> {};

TEST_P(CutRows, TheReaderCutsAsTheRowSays) {
    EXPECT_EQ(read_back(GetParam().value), GetParam().cut);
}

// The rows are the oracle for values that are not UTF-8, looked up by their shape: a row that is
// UTF-8 must agree with the longest whole prefix, and rows of one shape with each other.
TEST_P(CutRows, TheRowAgreesWithTheRule) {
    const CutRow& row = GetParam();
    ASSERT_GT(row.value.size(), VALUE_MAX);
    EXPECT_EQ(cut_to_property(row.value), row.cut);
}

INSTANTIATE_TEST_SUITE_P(Rows, CutRows, ::testing::ValuesIn(CUT_ROWS), case_name<CutRow>);

TEST(CutShapes, EveryShapeHasARow) {
    std::set<unsigned> shapes;
    for (const CutRow& row : CUT_ROWS) shapes.insert(cut_shape(row.value));
    EXPECT_EQ(shapes.size(), 8u);
}

namespace {

// Values of any length up to a piece's 199 bytes, well past the cut, made of pieces that hold
// neither a line feed nor the key (no "."), so that the file's value is the content whole; or
// such a value with bytes that are not UTF-8 planted between two of its characters, anywhere or
// around the cut, where a run of continuation bytes tells how far the cut moves back.
class GeneratedValues : public ::testing::Test {
  protected:
    std::string value(bool with_bytes_not_utf8) {
        using namespace identifier_cases;
        auto pick = [this](size_t n) {
            return std::uniform_int_distribution<size_t>(0, n - 1)(random_);
        };
        if (!with_bytes_not_utf8 || pick(2) == 0) {
            std::vector<std::string> text =
                    pieces(pick, length_in(pick, 1, PIECE_MAX - 4), "\n.", {});
            return with_bytes_not_utf8 ? planted(pick, text, not_utf8(pick)) : joined(text);
        }
        std::string before =
                joined(pieces(pick, length_in(pick, VALUE_MAX - 6, VALUE_MAX), "\n.", {}));
        std::string bytes =
                pick(2) == 0 ? not_utf8(pick) : std::string(1 + pick(5), continuation(pick));
        return before + bytes + joined(pieces(pick, pick(40), "\n.", {}));
    }

  private:
    std::mt19937 random_{GENERATED_SEED};
};

}  // namespace

TEST_F(GeneratedValues, UTF8IsCutToItsLongestWholePrefix) {
    for (int i = 0; i < GENERATED_CASES; i++) {
        std::string v = value(false);
        ASSERT_EQ(read_back(v), cut_to_property(v))
                << "case " << i << ": " << ::testing::PrintToString(v);
    }
}

TEST_F(GeneratedValues, NotUTF8IsCutAsTheRowOfItsShape) {
    for (int i = 0; i < GENERATED_CASES; i++) {
        std::string v = value(true);
        ASSERT_EQ(read_back(v), cut_to_property(v))
                << "case " << i << ": " << ::testing::PrintToString(v);
    }
}
