// SPDX-License-Identifier: Apache-2.0

// Host property store's reads: one file per property in PROPERTY_DIR, holding exactly its value.
//
// It keeps the rules of bionic's reads: a name is checked before it becomes a path, an "ro."
// value too long for a property value buffer cannot be read whole, an empty value is no value.
// The host's sets (host/properties.cpp) and the guest's property service (tests/kernel/)
// write the files; whatever stands in the directory, a read never hangs.
#include <cutils/properties.h>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include <android-base/unique_fd.h>
#include <android/log.h>

#include "host/property_rules.h"

using android::base::unique_fd;

namespace {

// What a device's property_get gives for an "ro." property whose value is longer than a
// property value buffer holds: bionic will not cut it, and gives this text instead.
constexpr char TOO_LONG_TO_READ[] = "Must use __system_property_read_callback() to read";

}  // namespace

int property_get(const char* key, char* value, const char* default_value) {
    size_t length = 0;
    char path[256];
    if (is_legal_name(key) && property_path(path, sizeof(path), key)) {
        // Only a regular file holds a value: a FIFO left in the directory would block the read.
        unique_fd fd(openat(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        if (fd.ok() && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
            // One byte more than a value may hold, to tell a long value from a full one.
            ssize_t n = read(fd.get(), value, PROPERTY_VALUE_MAX);
            length = n > 0 ? static_cast<size_t>(n) : 0;
        }
    }
    if (length == PROPERTY_VALUE_MAX) {
        // Only an "ro." value can be this long on a device, where bionic gives a fixed text in
        // its place and logs an error; here one written by hand is cut.
        length = PROPERTY_VALUE_MAX - 1;
        if (is_read_only_name(key)) {
            __android_log_print(ANDROID_LOG_ERROR, "libc",
                                "property_get(\"%s\"): the value is too long to read this way",
                                key);
            length = sizeof(TOO_LONG_TO_READ) - 1;
            memcpy(value, TOO_LONG_TO_READ, length);
        }
    }
    // As on a device, an empty value is no value: the default stands in for it.
    if (length == 0 && default_value != nullptr) {
        length = strnlen(default_value, PROPERTY_VALUE_MAX - 1);
        memcpy(value, default_value, length);
    }
    value[length] = '\0';
    return static_cast<int>(length);
}
