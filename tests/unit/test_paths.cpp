// SPDX-License-Identifier: Apache-2.0

// The in-process tests are built with this file in place of store/device_paths.cpp: the store's
// operations take their paths from sku_paths, which here point into buffers a test fills.
#include "tests/unit/test_paths.h"

#include <limits.h>
#include <stdio.h>

#include "store/sku_store.h"

namespace {

char data_misc[PATH_MAX];
char root[PATH_MAX];
char dir[PATH_MAX];
char file[PATH_MAX];
char temp[PATH_MAX];

void place(char* path, const std::string& folder, const char* device_path) {
    snprintf(path, PATH_MAX, "%s%s", folder.c_str(), device_path);
}

}  // namespace

const SkuPaths sku_paths = {data_misc, root, dir, file, temp};

void place_store_under(const std::string& folder) {
    place(data_misc, folder, DATA_MISC_DIR);
    place(root, folder, SKU_ROOT_DIR);
    place(dir, folder, SKUID_DIR);
    place(file, folder, SKUID_FILE);
    place(temp, folder, SKUID_TEMP_FILE);
}
