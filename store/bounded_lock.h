// SPDX-License-Identifier: Apache-2.0

// An exclusive flock that waits a bounded time: a blocking one would wait for ever on a stopped
// holder, and the boot cannot. The store and the host's property store lock this way.
#pragma once

#include <errno.h>
#include <sys/file.h>
#include <time.h>

// Takes an exclusive lock on `fd`, trying every `poll_ms` milliseconds for `wait_ms` at most.
// False when the wait ran out, or at once when the descriptor cannot be locked at all.
inline bool lock_within(int fd, int wait_ms, int poll_ms = 10) {
    for (int waited = 0;; waited += poll_ms) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK || waited >= wait_ms) return false;
        struct timespec pause = {0, poll_ms * 1000000L};
        nanosleep(&pause, nullptr);
    }
}
