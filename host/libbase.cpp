// SPDX-License-Identifier: Apache-2.0

// Host libbase: the real library's WriteFully, loaded the first time something is written.
//
// On a device the process has libbase loaded already, through libcutils. On a host, linking it
// would make every run pay for loading it and the C++ runtime it brings, though only a store or a
// debugging run writes anything: so, as with the log library, it is opened on first use.
#include <dlfcn.h>
#include <errno.h>

#include <android-base/file.h>

namespace {

using write_fully_function = bool (*)(android::base::borrowed_fd, const void*, size_t);

// Loaded once, without a guarded static: that would bring the C++ runtime's exception support,
// and its start-up allocation, into every run. Null when the library could not be loaded.
write_fully_function write_fully = nullptr;
bool loaded = false;

}  // namespace

namespace android::base {

bool WriteFully(borrowed_fd fd, const void* data, size_t byte_count) {
    if (!loaded) {
        loaded = true;
        void* library = dlopen(HOST_LIBBASE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library != nullptr) {
            write_fully = reinterpret_cast<write_fully_function>(
                    dlsym(library, "_ZN7android4base10WriteFullyENS0_11borrowed_fdEPKvm"));
        }
    }
    if (write_fully == nullptr) {
        errno = ENOSYS;
        return false;
    }
    return write_fully(fd, data, byte_count);
}

}  // namespace android::base
