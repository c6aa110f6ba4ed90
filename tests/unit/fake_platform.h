// SPDX-License-Identifier: Apache-2.0

// The platform's property and log services, kept in the process, for the code that must never
// reach a device's own: the in-process tests, which run on a device too, and the fuzzers. They
// link tests/unit/fake_platform.cpp in place of libcutils and liblog, and use only their headers.
#pragma once

#include <map>
#include <string>

// The properties, by name. Empty at the start: every switch reads as off until a test sets it,
// and what the code sets can be read back. As on a device, an "ro." property is set once.
std::map<std::string, std::string>& fake_properties();
