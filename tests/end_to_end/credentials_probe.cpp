// SPDX-License-Identifier: Apache-2.0

// Preloaded into the command, it reports on standard error, as the run exits, who the run was
// at its end: its real, effective and saved user and group, its supplementary groups, its
// capabilities, and whether it could still become root.
#include <grp.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

// The effective and permitted capability sets, as /proc shows them.
void capabilities(char* effective, char* permitted, size_t size) {
    snprintf(effective, size, "?");
    snprintf(permitted, size, "?");
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr) return;
    char line[256];
    while (fgets(line, sizeof(line), status) != nullptr) {
        if (strncmp(line, "CapEff:\t", 8) == 0) sscanf(line + 8, "%63s", effective);
        if (strncmp(line, "CapPrm:\t", 8) == 0) sscanf(line + 8, "%63s", permitted);
    }
    fclose(status);
}

__attribute__((destructor)) void report() {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    getresuid(&ruid, &euid, &suid);
    getresgid(&rgid, &egid, &sgid);
    int groups = getgroups(0, nullptr);
    char effective[64], permitted[64];
    capabilities(effective, permitted, sizeof(effective));
    // Last, since it may succeed: a run that can still become root.
    bool regained = setuid(0) == 0;
    dprintf(STDERR_FILENO, "credentials: uid %u %u %u gid %u %u %u groups %d caps %s %s root %s\n",
            ruid, euid, suid, rgid, egid, sgid, groups, effective, permitted,
            regained ? "regained" : "out of reach");
}

}  // namespace
