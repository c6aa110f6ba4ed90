// SPDX-License-Identifier: Apache-2.0

// An exclusive flock that waits a bounded time. A blocking flock would wait for ever on a holder
// that was stopped, or on a user's own flock on the same folder; the boot cannot wait for ever.
// The store's lock and the host's property store both take their locks this way: it stands
// here, beside the seam to the platform's services, where both may include it.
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
