// SPDX-License-Identifier: Apache-2.0

// The property service's rules for a set, as init and bionic keep them: shared by the host
// property store, the guest's client of a property service, and the guest's property service.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <string_view>

#include <cutils/properties.h>

#include "command/utf8.h"

inline constexpr std::string_view READ_ONLY_PREFIX = "ro.";

inline bool is_read_only_name(std::string_view name) {
    return name.rfind(READ_ONLY_PREFIX, 0) == 0;
}

// init's rule for a property's name: not empty, no "." at either end nor two in a row, and only
// letters, digits and "_-@:.". Checking it first also keeps a name from leaving a directory of
// property files ("..", "/").
inline bool is_legal_name(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    if (name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '@' || c == '_' || c == '.' || c == '-' || c == ':';
        if (!ok) return false;
    }
    return true;
}

// Whether a set of `value` under `name` may be made at all, whoever asks: a legal name, a value
// under 92 bytes unless the name is "ro.", and UTF-8. (Whether an "ro." property already has a
// value, and whether the caller may set it, is the service's to say.)
inline bool is_settable(std::string_view name, std::string_view value) {
    if (!is_legal_name(name)) return false;
    if (value.size() >= PROPERTY_VALUE_MAX && !is_read_only_name(name)) return false;
    return is_utf8(value);
}

// The file that holds property `name` in the directory of property files, PROPERTY_DIR. False when
// the path does not fit in `size`.
inline bool property_path(char* path, size_t size, const char* name) {
    int n = snprintf(path, size, "%s/%s", PROPERTY_DIR, name);
    return n > 0 && static_cast<size_t>(n) < size;
}
