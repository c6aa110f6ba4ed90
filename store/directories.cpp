// SPDX-License-Identifier: Apache-2.0

// The two store directories, created on demand with mode 0755.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/diag.h"
#include "store/files.h"
#include "store/sku_store.h"

// A directory is there when it can be opened as one: a plain file, a dangling link or a
// directory we may not read does not count. open(O_DIRECTORY) spares opendir's stat and
// allocation on every boot.
bool IsFolderExist(const char* path) {
    bool exists = open_folder(path).ok();  // closed at once
    if (exists) {
        sku_report(ANDROID_LOG_DEBUG, "The carrier sku folder : %s exist.\n", path);
        set_step("3");
        return true;
    }
    set_step("2");
    sku_report(ANDROID_LOG_DEBUG, "The carrier sku folder : %s not exist.\n", path);
    return false;
}

namespace {

bool prepare_folder(const char* path, const char* parent, const char* failure_step) {
    if (IsFolderExist(path) || make_folder(path, parent)) return true;
    set_step(failure_step);
    sku_report(ANDROID_LOG_DEBUG, "create sku folder : %s to failed.\n", path);
    return false;
}

}  // namespace

bool init_sku_skuid_dir() {
    return prepare_folder(sku_paths.root, sku_paths.data_misc, "4") &&
           prepare_folder(sku_paths.dir, sku_paths.root, "5");
}
