// SPDX-License-Identifier: Apache-2.0

// Arbitrary bytes as the identifier file's content, read with the debug switch on (so that every
// report is formatted), checked against what publication relies on:
// - the value is what the file's format gives (tests/cases/identifier_file.h), cut to a property
//   value's 91 bytes without splitting a character, and never written past the buffer;
// - the reader reads the size it is told (what fstat found) and never more than 64 KiB: a file
//   that grew or shrank after fstat, or one told past the bound, is read as far as that and no
//   further, which the descriptor's position after the read shows.
//
// The input's first byte says what the reader is told; the rest is the file's content:
//   byte % 4 == 0: its size, the truth
//   byte % 4 == 1: more than its size (the file shrank after fstat)
//   byte % 4 == 2: less than its size (the file grew after fstat)
//   byte % 4 == 3: the content, then zeros up to past 64 KiB (a sparse file), told its size
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>

#include <cutils/properties.h>

#include "diag/diag.h"
#include "store/sku_store.h"
#include "tests/cases/identifier_file.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sku_debug = true;
    // The reports are printed; keep them off the fuzzer's console.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size - 1 > SKUID_FILE_MAX) return 0;
    unsigned mode = data[0] % 4;
    size_t step = data[0] / 4 + 1;
    std::string content(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t told = content.size();
    if (mode == 1) told += step;
    if (mode == 2) told -= std::min(told, step);
    if (mode == 3) {
        told = SKUID_FILE_MAX + step;
        content.resize(told, '\0');
    }

    int fd = memfd_create("skuid", 0);
    if (fd < 0) abort();
    size_t written = std::min(content.size(), SKUID_FILE_MAX + 1);  // past the bound: sparse
    if (written > 0 && write(fd, content.data(), written) != static_cast<ssize_t>(written)) abort();
    if (ftruncate(fd, static_cast<off_t>(content.size())) != 0) abort();
    lseek(fd, 0, SEEK_SET);
    // The value is read into a buffer of exactly a property value's size, so that
    // AddressSanitizer sees any write past it.
    char* out = static_cast<char*>(calloc(1, PROPERTY_VALUE_MAX));
    read_skuid_content(fd, told, out);
    size_t read_to = static_cast<size_t>(lseek(fd, 0, SEEK_CUR));
    close(fd);

    size_t seen = std::min({told, content.size(), SKUID_FILE_MAX});
    if (read_to != seen) abort();
    std::string_view value(out, strnlen(out, PROPERTY_VALUE_MAX));
    if (value.size() > PROPERTY_VALUE_MAX - 1) abort();
    if (value != cut_to_property(file_value(std::string_view(content).substr(0, seen)))) abort();
    free(out);
    return 0;
}
