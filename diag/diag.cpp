// SPDX-License-Identifier: Apache-2.0

// The tag of every log record, defined the platform's way: before any include, so that the log
// library's own macros would use it too.
#define LOG_TAG "zel_init_sku"

#include "diag/diag.h"

#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <android-base/file.h>
#include <android/log.h>
#include <cutils/properties.h>

bool sku_debug = false;

bool is_switch_on(const char* key) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, "null");
    return strcmp(value, "yes") == 0;
}

void set_step(const char* marker) {
    if (!sku_debug) return;
    property_set(STEP_KEY, marker);
}

void survive_failed_writes() {
    static bool ignored = false;
    if (ignored) return;
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    ignored = true;
}

namespace {

// Large enough for every message: the longest argument is a 199-character chunk of the
// identifier file. It is the log library's own bound: __android_log_print formats a record into
// 1024 bytes, so a record holds at most 1023, and the printed half is cut where the log is.
constexpr size_t MESSAGE_MAX = 1024;

void log_message(int priority, const char* message) {
    __android_log_print(priority, LOG_TAG, "%s", message);
}

// Each text goes to standard output at once, unbuffered, so that, when standard output and the
// log share a console, the lines keep their order. A failed write loses the text, as a failed log
// write loses the record.
void print_message(const char* message) {
    android::base::WriteFully(STDOUT_FILENO, message, strlen(message));
}

void emit(int priority, bool print_first, const char* format, va_list args) {
    char message[MESSAGE_MAX];
    // The callers start and end `args`; the analyzer cannot see that through a parameter.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    vsnprintf(message, sizeof(message), format, args);
    survive_failed_writes();
    if (print_first) print_message(message);
    log_message(priority, message);
    if (!print_first) print_message(message);
}

}  // namespace

void sku_report(int priority, const char* format, ...) {
    if (!sku_debug) return;
    va_list args;
    va_start(args, format);
    emit(priority, false, format, args);
    va_end(args);
}

void sku_report_print_first(int priority, const char* format, ...) {
    if (!sku_debug) return;
    va_list args;
    va_start(args, format);
    emit(priority, true, format, args);
    va_end(args);
}

void sku_report_texts(int priority, const char* log_text, const char* printed_line) {
    if (!sku_debug) return;
    survive_failed_writes();
    log_message(priority, log_text);
    sku_print_line(printed_line);
}

void sku_report_print_only(const char* text) {
    if (!sku_debug) return;
    sku_print_line(text);
}

void sku_print_line(const char* text) {
    survive_failed_writes();
    char line[MESSAGE_MAX];
    snprintf(line, sizeof(line), "%s\n", text);
    print_message(line);
}
