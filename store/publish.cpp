// SPDX-License-Identifier: Apache-2.0

// Publication: the stored identifier becomes the property "ro.vendor.sku.skuid".
#include <stdlib.h>
#include <string.h>

#include <cutils/properties.h>

#include "diag/diag.h"
#include "store/sku_store.h"

bool init_skuid_prop() {
    char* value = static_cast<char*>(calloc(1, PROPERTY_VALUE_MAX));
    if (value == nullptr) {
        sku_report_print_only("malloc error return ");
        return false;
    }
    bool result = g_sku_id(value);
    // The value is published exactly as read, a trailing line feed included. Nothing stored, an
    // empty file, or a file holding the value that stands for none, publishes nothing.
    if (value[0] != '\0' && strcmp(value, SKUID_NONE) != 0) property_set(SKUID_KEY, value);
    free(value);
    return result;
}
