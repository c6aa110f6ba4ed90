// SPDX-License-Identifier: Apache-2.0

// The two store directories, created on demand with mode 0755.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/diag.h"
#include "store/files.h"
#include "store/sku_store.h"

// A folder exists for the store when it can be opened as a directory: a plain file, a
// dangling link or a directory we may not read does not count. open(O_DIRECTORY) asks exactly
// what opendir would, without the stat and the allocation opendir adds to every boot.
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

// On a device init runs the command as the store's owner (user system). Run by hand as root
// (adb root, on a userdebug build), it would make folders and files of root's, which init's runs
// could then neither store in nor remove, for good; and root may follow a link, or write a hard
// link, that the owner put at one of the store's names to anyone's file. So before it makes or
// changes anything, a run as root becomes the owner of the nearest store folder that exists
// (SKU_ROOT_DIR, else DATA_MISC_DIR): its user and group, and no supplementary groups. Leaving root
// in all three user ids takes every capability away, so from then on whatever the run makes is
// the owner's as it is made, and it can do nothing the owner could not. The folders are looked at
// without following a link: a link there is its maker's, and so is what it leads to for this run.
// A run as any other user, as init's runs are, pays one geteuid.
bool run_as_store_owner() {
    if (geteuid() != 0) return true;
    struct stat misc;
    if (fstatat(AT_FDCWD, sku_paths.data_misc, &misc, AT_SYMLINK_NOFOLLOW) != 0) {
        // /data is not ready, and there is no one to become. A root run makes nothing as root:
        // whoever may write /data could put a link at /data/misc the moment after this look.
        return false;
    }
    struct stat owner;
    if (fstatat(AT_FDCWD, sku_paths.root, &owner, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return false;
        owner = misc;
    } else if (owner.st_uid != misc.st_uid) {
        // The store's root is made by init for the owner of /data/misc. Whoever may write there
        // could move another user's folder to the store's name: a run that became that user
        // could change what the owner could not.
        return false;
    }
    // A store of root's own (a test's, or a device's by hand) has nothing to become.
    if (owner.st_uid == 0 && owner.st_gid == getegid()) return true;
    // Groups first, while the run may still change them; the user last.
    return setgroups(0, nullptr) == 0 && setresgid(owner.st_gid, owner.st_gid, owner.st_gid) == 0 &&
           setresuid(owner.st_uid, owner.st_uid, owner.st_uid) == 0;
}

bool prepare_folder(const char* path, const char* parent, const char* failure_step) {
    if (IsFolderExist(path) || make_folder(path, parent)) return true;
    set_step(failure_step);
    sku_report(ANDROID_LOG_DEBUG, "create sku folder : %s to failed.\n", path);
    return false;
}

}  // namespace

bool init_sku_skuid_dir() {
    return run_as_store_owner() && prepare_folder(sku_paths.root, sku_paths.data_misc, "4") &&
           prepare_folder(sku_paths.dir, sku_paths.root, "5");
}
