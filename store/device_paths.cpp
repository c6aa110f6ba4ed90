// SPDX-License-Identifier: Apache-2.0

// The store's paths on a device, which the command and its fuzzers are built with.
#include "store/sku_store.h"

const SkuPaths sku_paths = {DATA_MISC_DIR, SKU_ROOT_DIR, SKUID_DIR, SKUID_FILE, SKUID_TEMP_FILE};
