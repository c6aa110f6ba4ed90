// SPDX-License-Identifier: Apache-2.0

// Removal of the stored identifier. It reports nothing, whatever the debug switch says.
#include <unistd.h>

#include <android-base/unique_fd.h>

#include "store/files.h"
#include "store/sku_store.h"

bool d_skuid_dir() {
    // Under the store's lock, so that a store running at the same time is never half undone.
    android::base::unique_fd lock = lock_store();
    if (!lock.ok()) return false;
    // Whatever stands at SKUID_FILE blocks a store, so it goes, unopened; a removal deletes no
    // tree, so a directory with something in it stays.
    bool removed = remove_entry(sku_paths.file);
    if (removed) {
        remove_entry(sku_paths.temp);
        // Synced either way, so that a power cut cannot bring the identifier back.
        if (unlinkat(AT_FDCWD, sku_paths.dir, AT_REMOVEDIR) == 0) {
            fsync(lock.get());  // the lock is held on SKU_ROOT_DIR, the directory that changed
        } else {
            sync_folder(sku_paths.dir);
        }
    }
    return removed;
}
