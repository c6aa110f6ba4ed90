// SPDX-License-Identifier: Apache-2.0

// Test names for the rows of a table.
#pragma once

#include <ctype.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

// A test's name made of a text: GoogleTest takes letters and digits only ("first store on an
// empty /data/misc" is "firststoreonanemptydatamisc").
inline std::string test_name(std::string_view text) {
    std::string name;
    for (char c : text) {
        if (isalnum(static_cast<unsigned char>(c))) name += c;
    }
    return name;
}

// A parameterised case's name, from its table row's `name`.
template <typename Row>
std::string case_name(const ::testing::TestParamInfo<Row>& info) {
    return test_name(info.param.name);
}
