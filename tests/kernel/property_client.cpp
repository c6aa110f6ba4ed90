// SPDX-License-Identifier: Apache-2.0

// The guest's property sets: sent to the property service that the kernel stage's init stand-in
// serves (tests/kernel/init.cpp), as bionic sends them to init's.
//
// On a device the caller never writes a property: it asks init over the socket
// /dev/socket/property_service, and init checks the caller's SELinux context, taken from the
// socket, against the property's type before it sets anything. The guest build of the command
// links this in place of the host's own writes (host/properties.cpp), so that every set is
// judged as a device judges it; reads stay the host's (host/property_get.cpp), which open
// the property's file, labelled with its type, so that the kernel checks each read.
#include <cutils/properties.h>

#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include <android-base/unique_fd.h>

#include "host/property_rules.h"
#include "tests/kernel/property_protocol.h"

using android::base::unique_fd;

namespace {

bool send_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool send_string(int fd, std::string_view text) {
    uint32_t length = static_cast<uint32_t>(text.size());
    return send_all(fd, &length, sizeof(length)) && send_all(fd, text.data(), text.size());
}

}  // namespace

int property_set(const char* key, const char* value) {
    std::string_view name(key);
    std::string_view text(value);
    // bionic refuses a long value before it asks: only an "ro." property may hold one.
    if (text.size() >= PROPERTY_VALUE_MAX && !is_read_only_name(name)) return -1;

    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return -1;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, PROPERTY_SERVICE_SOCKET, sizeof(address.sun_path) - 1);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return -1;
    uint32_t command = PROPERTY_SET_COMMAND;
    if (!send_all(fd.get(), &command, sizeof(command)) || !send_string(fd.get(), name) ||
        !send_string(fd.get(), text)) {
        return -1;
    }
    // The service answers once it has set the value, or refused it; a service that never
    // answers fails the set rather than holding the run up.
    pollfd wait = {fd.get(), POLLIN, 0};
    uint32_t result = PROPERTY_SET_FAILED;
    if (poll(&wait, 1, PROPERTY_REPLY_WAIT_MS) != 1 ||
        recv(fd.get(), &result, sizeof(result), MSG_WAITALL) != sizeof(result)) {
        return -1;
    }
    return result == PROPERTY_SET_DONE ? 0 : -1;
}
