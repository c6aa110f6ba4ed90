// SPDX-License-Identifier: Apache-2.0

#include "tests/unit/fake_platform.h"

#include <stdio.h>
#include <string.h>

#include <android/log.h>
#include <cutils/properties.h>

std::map<std::string, std::string>& fake_properties() {
    static std::map<std::string, std::string> properties;
    return properties;
}

// As bionic's: the default stands in for a property that is unset or empty.
int property_get(const char* key, char* value, const char* default_value) {
    auto found = fake_properties().find(key);
    const char* text = found != fake_properties().end() && !found->second.empty()
                               ? found->second.c_str()
                               : default_value;
    snprintf(value, PROPERTY_VALUE_MAX, "%s", text != nullptr ? text : "");
    return static_cast<int>(strlen(value));
}

int property_set(const char* key, const char* value) {
    std::string name(key);
    if (name.rfind("ro.", 0) == 0 && fake_properties().count(name) != 0) return -1;
    fake_properties()[name] = value;
    return 0;
}

// The log discards its records: a fuzzer that turns the debug switch on must not flood anything.
int __android_log_print(int, const char*, const char* format, ...) {
    return format != nullptr ? 1 : 0;
}
