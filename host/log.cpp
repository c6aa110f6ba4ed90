// SPDX-License-Identifier: Apache-2.0

// Host log: the real Android log library, loaded the first time a record is written, and a
// logger that prints each record on standard error the way logcat shows it on a device.
//
// Most runs write no record at all (the debug switch is off), and linking the log library
// would make every run pay for loading it and the C++ runtime it brings. So it is opened on
// first use. The library formats each record as on a device, into a 1024-byte buffer, so that a
// record holds at most 1023 bytes of message; it then hands the record to the logger set here.
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <android/log.h>
#include <cutils/properties.h>

namespace {

using vprint_function = int (*)(int, const char*, const char*, va_list);
using set_minimum_function = int (*)(int);
using set_logger_function = void (*)(__android_logger_function);

// Loaded once; a run is single-threaded. Null when the library could not be loaded, in which
// case records are dropped, as when a device's log is unavailable.
vprint_function log_vprint = nullptr;
bool log_loaded = false;

// The C library's calls that only the logger makes, looked up with the log library: a run that
// logs nothing, as every boot's does, then does not pay the loader for binding them.
int (*clock_time)(struct timeval*, void*) = nullptr;
struct tm* (*local_time)(const time_t*, struct tm*) = nullptr;
pid_t (*process_id)() = nullptr;

// The lowest priority a tag's records are kept at. On a device liblog reads it from the
// properties log.tag.TAG and persist.log.tag.TAG, then log.tag and persist.log.tag, the first
// that is set deciding, by its first letter (V D I W E F, or S for none at all); unset, every
// record is kept. A device maker may set log.tag to I, which hides the D records.
int lowest_priority(const char* tag) {
    static char cached_tag[PROPERTY_KEY_MAX] = "";
    static int cached = ANDROID_LOG_VERBOSE;
    if (strcmp(tag, cached_tag) == 0) return cached;
    snprintf(cached_tag, sizeof(cached_tag), "%s", tag);
    cached = ANDROID_LOG_VERBOSE;
    char key[PROPERTY_KEY_MAX + 32];
    const char* const KEYS[] = {"log.tag.%s", "persist.log.tag.%s", "log.tag", "persist.log.tag"};
    for (const char* format : KEYS) {
        snprintf(key, sizeof(key), format, tag);
        char value[PROPERTY_VALUE_MAX];
        property_get(key, value, "");
        const char* level = strchr("VDIWEFS", value[0]);
        if (value[0] != '\0' && level != nullptr) {
            cached = ANDROID_LOG_VERBOSE + static_cast<int>(level - "VDIWEFS");
            break;
        }
    }
    return cached;
}

// logcat shows a record as one line for each line of its message, each line with the record's
// header ("threadtime" with microseconds: date, time, process, thread, priority, tag), and a line
// feed that ends the message adds no empty line. The lines of one record share one header, and
// each record's time is later than the one before, so that a reader can tell records apart. The
// command has one thread, whose id is the process's.
void print_record(const __android_logger_data* data, const char* message) {
    if (data->priority < lowest_priority(data->tag)) return;
    static struct timeval last = {0, 0};
    struct timeval now;
    clock_time(&now, nullptr);
    if (now.tv_sec < last.tv_sec || (now.tv_sec == last.tv_sec && now.tv_usec <= last.tv_usec)) {
        now = last;
        if (++now.tv_usec == 1000000) {
            now.tv_sec++;
            now.tv_usec = 0;
        }
    }
    last = now;
    struct tm local;
    local_time(&now.tv_sec, &local);
    const char* letters = "??VDIWEF";
    char letter = data->priority >= 0 && data->priority < 8 ? letters[data->priority] : '?';
    int pid = process_id();
    const char* line = message;
    do {
        const char* end = strchr(line, '\n');
        int length = static_cast<int>(end != nullptr ? end - line : strlen(line));
        char text[1200];
        int n = snprintf(text, sizeof(text),
                         "%02d-%02d %02d:%02d:%02d.%06ld %5d %5d %c %-8s: %.*s\n", local.tm_mon + 1,
                         local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                         static_cast<long>(now.tv_usec), pid, pid, letter, data->tag, length, line);
        if (n > 0) write(STDERR_FILENO, text, std::min(static_cast<size_t>(n), sizeof(text) - 1));
        line = end != nullptr ? end + 1 : nullptr;
    } while (line != nullptr && *line != '\0');
}

vprint_function load_log() {
    if (log_loaded) return log_vprint;
    log_loaded = true;
    void* library = dlopen(HOST_LIBLOG_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    // Its host default drops debug-priority records, which a device keeps: the logger decides.
    auto set_minimum = reinterpret_cast<set_minimum_function>(
            dlsym(library, "__android_log_set_minimum_priority"));
    if (set_minimum != nullptr) set_minimum(ANDROID_LOG_VERBOSE);
    auto set_logger =
            reinterpret_cast<set_logger_function>(dlsym(library, "__android_log_set_logger"));
    clock_time = reinterpret_cast<decltype(clock_time)>(dlsym(library, "gettimeofday"));
    local_time = reinterpret_cast<decltype(local_time)>(dlsym(library, "localtime_r"));
    process_id = reinterpret_cast<decltype(process_id)>(dlsym(library, "getpid"));
    if (set_logger == nullptr || clock_time == nullptr || local_time == nullptr ||
        process_id == nullptr) {
        return nullptr;
    }
    set_logger(print_record);
    log_vprint = reinterpret_cast<vprint_function>(dlsym(library, "__android_log_vprint"));
    return log_vprint;
}

}  // namespace

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    vprint_function vprint = load_log();
    if (vprint == nullptr) return -1;
    va_list args;
    va_start(args, fmt);
    int result = vprint(prio, tag, fmt, args);
    va_end(args);
    return result;
}
