// SPDX-License-Identifier: Apache-2.0

// Drives the host's platform stand-ins from a test, one verb after another, printing what each
// gives, separated by a blank:
//   get NAME         the value read with default "null", as LENGTH:VALUE
//   set NAME VALUE   property_set's result
//   log TEXT         logs TEXT with tag "zel_init_sku" at priority E; prints nothing
//   sigxfsz          the disposition of SIGXFSZ: "default", "ignored" or "caught"
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <android/log.h>
#include <cutils/properties.h>

int main(int argc, char** argv) {
    const char* separator = "";
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "get") == 0 && i + 1 < argc) {
            char value[PROPERTY_VALUE_MAX];
            memset(value, 'x', sizeof(value));
            int length = property_get(argv[++i], value, "null");
            printf("%s%d:%s", separator, length, value);
        } else if (strcmp(argv[i], "set") == 0 && i + 2 < argc) {
            printf("%s%d", separator, property_set(argv[i + 1], argv[i + 2]));
            i += 2;
        } else if (strcmp(argv[i], "log") == 0 && i + 1 < argc) {
            __android_log_print(ANDROID_LOG_ERROR, "zel_init_sku", "%s", argv[++i]);
            continue;
        } else if (strcmp(argv[i], "sigxfsz") == 0) {
            struct sigaction action;
            sigaction(SIGXFSZ, nullptr, &action);
            printf("%s%s", separator,
                   action.sa_handler == SIG_DFL   ? "default"
                   : action.sa_handler == SIG_IGN ? "ignored"
                                                  : "caught");
        } else {
            fprintf(stderr,
                    "usage: property_probe [get NAME | set NAME VALUE | log TEXT | sigxfsz]...\n");
            return 2;
        }
        fflush(stdout);
        separator = " ";
    }
    return 0;
}
