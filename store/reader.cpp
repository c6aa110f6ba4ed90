// SPDX-License-Identifier: Apache-2.0

// The identifier file's reader.
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include <android-base/unique_fd.h>
#include <cutils/properties.h>

#include "diag/diag.h"
#include "store/files.h"
#include "store/identifier_text.h"
#include "store/sku_store.h"

namespace {

void report_key_line(std::string_view value) {
    sku_report_print_first(ANDROID_LOG_ERROR, "str_end1 is %.*s \n", static_cast<int>(value.size()),
                           value.data());
}

}  // namespace

void read_skuid_content(int fd, size_t size, char* out) {
    // What fstat found, and never more than the bound: a file that grows while it is read is
    // read as it was.
    size_t bound = std::min(size, SKUID_FILE_MAX);
    // One byte more, so that an empty file asks for no zero-sized allocation, which may be null.
    std::unique_ptr<char, decltype(&free)> text(static_cast<char*>(malloc(bound + 1)), free);
    size_t got = 0;
    bool failed = text == nullptr;
    while (!failed && got < bound) {
        ssize_t n = read(fd, text.get() + got, bound - got);
        if (n <= 0) {
            failed = n < 0;
            break;  // an error, or a file that shrank
        }
        got += static_cast<size_t>(n);
    }
    // A read error ends the file as its end does, but for the line it cut short.
    std::string_view value = identifier_value({text.get(), got}, failed, report_key_line);
    value.copy(out, value.size());
    out[value.size()] = '\0';
    sku_report_print_first(ANDROID_LOG_ERROR, "prop_value is %s\n", out);
}

bool g_sku_id(char* out) {
    off_t size = 0;
    android::base::unique_fd fd = open_regular_file(sku_paths.file, &size);
    // No store writes more than an identifier, so a file past the bound is not one: init waits
    // for publication on every boot, and reading gigabytes would hold the boot up.
    if (fd.ok() && size > static_cast<off_t>(SKUID_FILE_MAX)) fd.reset();
    if (!fd.ok()) {
        set_step("8");
        sku_report(ANDROID_LOG_ERROR, "open sku folder %s :FAILED\n", sku_paths.file);
        return false;
    }
    read_skuid_content(fd.get(), static_cast<size_t>(size), out);
    fd.reset();
    set_step("10");
    return true;
}
