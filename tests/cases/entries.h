// SPDX-License-Identifier: Apache-2.0

// What may stand at one of the store's names besides what the store itself puts there: the
// tables of the in-process tests and of the end-to-end suite, which plant the same entries, the
// first at a path of its own folder, the second in a sandboxed device; the kernel stage plants
// them too, in a guest that enforces the policy (tests/kernel/init.cpp).
#pragma once

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

// A file at `path` holding `content`, of mode `mode`.
inline void plant_file(const std::string& path, const std::string& content, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

inline void plant_folder(const std::string& path, mode_t mode = 0755) {
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A socket bound at `path`, then closed: what is left is its entry.
inline void plant_socket(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path)) << path;
    memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    close(fd);
}

// A device node at `path`, as only root can make one: the null device's numbers for a character
// device, the first loop device's for a block device. Never opened by the store. Without the
// right to make one (a user namespace), the test is skipped: check IsSkipped() after planting.
inline void plant_device_node(const std::string& path, mode_t type) {
    dev_t device = type == S_IFCHR ? makedev(1, 3) : makedev(7, 0);
    if (mknod(path.c_str(), type | 0644, device) != 0 && errno == EPERM) {
        GTEST_SKIP() << "no right to make a device node";
    }
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    ASSERT_EQ(st.st_mode & S_IFMT, type) << path;
}

// What stands at the identifier's path instead of an identifier file. `plant` puts it at `path`;
// a link leads to `elsewhere`, a file outside the store (as the command sees it) that must never
// change: the test writes it first, holding ELSEWHERE_CONTENT.
struct AtIdentifier {
    const char* name;
    void (*plant)(const std::string& path, const std::string& elsewhere);
    bool removable;           // by a removal: anything but a folder with something in it
    bool replaceable = true;  // by a forced store: a file can never be renamed over a folder
    bool unreadable = false;  // to the store's owner only: root may read it
};

inline const std::string ELSEWHERE_CONTENT = "precious";

inline void PrintTo(const AtIdentifier& entry, std::ostream* os) {
    *os << entry.name;
}

inline const AtIdentifier AT_IDENTIFIER[] = {
        {"an unreadable file",
         [](const std::string& p, const std::string&) { plant_file(p, "OLD", 0); }, true, true,
         true},
        {"an empty file", [](const std::string& p, const std::string&) { plant_file(p, ""); },
         true},
        {"a FIFO",
         [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         true},
        {"a socket", [](const std::string& p, const std::string&) { plant_socket(p); }, true},
        {"a character device",
         [](const std::string& p, const std::string&) { plant_device_node(p, S_IFCHR); }, true},
        {"a block device",
         [](const std::string& p, const std::string&) { plant_device_node(p, S_IFBLK); }, true},
        {"a link to a file elsewhere",
         [](const std::string& p, const std::string& elsewhere) {
             ASSERT_EQ(symlink(elsewhere.c_str(), p.c_str()), 0);
         },
         true},
        {"a dangling link",
         [](const std::string& p, const std::string&) {
             ASSERT_EQ(symlink("nowhere", p.c_str()), 0);
         },
         true},
        {"an empty folder", [](const std::string& p, const std::string&) { plant_folder(p); }, true,
         false},
        {"a folder with something in it",
         [](const std::string& p, const std::string&) {
             plant_folder(p);
             plant_file(p + "/inside", "x");
         },
         false, false},
};

// What a store that died, or a hand, may have left at the temporary's name; `elsewhere` is a
// folder outside the store holding a file, which a link there may lead to.
struct LeftAtTemporary {
    const char* name;
    void (*leave)(const std::string& path, const std::string& elsewhere);
    bool cleared = true;  // else it stays, and so the store fails
};

inline void PrintTo(const LeftAtTemporary& left, std::ostream* os) {
    *os << left.name;
}

inline const LeftAtTemporary LEFT_AT_TEMPORARY[] = {
        {"a half-written file",
         [](const std::string& p, const std::string&) { plant_file(p, "half", 0600); }},
        {"an empty folder", [](const std::string& p, const std::string&) { plant_folder(p); }},
        {"a FIFO",
         [](const std::string& p, const std::string&) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
        {"a socket", [](const std::string& p, const std::string&) { plant_socket(p); }},
        {"a character device",
         [](const std::string& p, const std::string&) { plant_device_node(p, S_IFCHR); }},
        {"a link to a file elsewhere",
         [](const std::string& p, const std::string& elsewhere) {
             ASSERT_EQ(symlink((elsewhere + "/kept").c_str(), p.c_str()), 0);
         }},
        {"a link to a folder elsewhere",
         [](const std::string& p, const std::string& elsewhere) {
             ASSERT_EQ(symlink(elsewhere.c_str(), p.c_str()), 0);
         }},
        {"a folder with something in it",
         [](const std::string& p, const std::string&) {
             plant_folder(p);
             plant_file(p + "/inside", "x");
         },
         false},
};
