// SPDX-License-Identifier: Apache-2.0

// The test bench: a fresh device per test, and runs of the built command inside it.
//
// Each test gets its own device folder (an empty data partition holding /data/misc, and an
// empty property store) and runs the command in the same sandbox users run it in, so that the
// command sees /data and /dev/__properties__ at their device paths. A run gives back the exit
// status, standard output, the log records (parsed from standard error, where the host's log
// library writes them) and anything else standard error held.
#pragma once

#include <ctype.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <android-base/file.h>
#include <gtest/gtest.h>

#include "tests/cases/contract.h"
#include "tests/cases/test_name.h"

// A log record as logcat shows it: its priority, and the lines of its message, each ended by a
// line feed. A message's own last line feed does not show in logcat, so STORED and
// "write skuid: 1." both show as "write skuid: 1.\n" here.
struct LogRecord {
    char priority;  // 'D' (debug) or 'E' (error), as the log prints it
    std::string text;

    bool operator==(const LogRecord& other) const {
        return priority == other.priority && text == other.text;
    }
};
void PrintTo(const LogRecord& record, std::ostream* os);

// The host log's line header, "MM-DD HH:MM:SS.UUUUUU  PID  TID P TAG: " (logcat's threadtime
// with microseconds), with the priority letter and the tag as its groups:
// tests/cases/log_header.txt.
const std::regex& log_header();

struct Outcome {
    int status = -1;    // the exit status, or 128 + the signal that ended the command; -1 when
                        // it could not be started or hung
    bool hung = false;  // it was still running after RUN_TIMEOUT_SECONDS, and was killed
    std::string trace;  // what the wrapper wrote to TRACE_PATH (strace -o /proc/self/fd/3)
    std::string out;
    std::vector<LogRecord> log;
    std::string stray_err;  // what standard error held besides log records
};

// How to run: sandbox options ("--uid", "1000"), words to run the command under ("strace",
// ...), whether standard output and standard error share one pipe (to see their order), whether
// standard output is a pipe whose reader has gone, and a library of this build to preload into
// the command.
struct RunOptions {
    std::vector<std::string> sandbox;
    std::vector<std::string> wrapper;
    bool merged_output = false;
    bool broken_stdout = false;
    std::string preload;
};

// A wrapper may write a trace to this descriptor, as the file TRACE_PATH; the run's Outcome
// holds it. Only a run whose wrapper names it gets the descriptor: any other run starts with
// 0, 1 and 2 alone, as on a device.
inline const std::string TRACE_PATH = "/proc/self/fd/3";

// A run started and not waited for yet, and where its output goes.
struct Started {
    pid_t pid = -1;
    std::string out, err, trace;
    std::string entries;  // what stood under /data, for a kept trace (SKU_TRACE_DIR)
};

// The unprivileged user that as_owner() runs the command as (system on a device), and the group
// of a device's /data/misc (misc).
inline constexpr uid_t OWNER_UID = 1000;
inline constexpr gid_t MISC_GID = 9998;

// A run that takes longer than this has hung: it is killed, and the case fails.
inline constexpr int RUN_TIMEOUT_SECONDS = 10;

class DeviceTest : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;

    // Starts the device afresh, for the next case a test makes up as it goes (a fault, a
    // power-cut state); a table's rows are tests of their own, each on its own device.
    void renew();
    // Both store directories, empty; and with an identifier file (mode 0755) in them.
    void make_store_dirs();
    void store_file(const std::string& content);

    // Runs the built command with these arguments; as_owner() unless the options name a user.
    Outcome run(const std::vector<std::string>& args, const RunOptions& options = {});
    // Starts a run without waiting for it, beside others; finish() waits for it and collects it.
    Started start(const std::vector<std::string>& args, const RunOptions& options = {});
    Outcome finish(const Started& run);
    // Runs any program (a helper, a shell) in the same sandbox. A program of this build must
    // be named through built(), which runs it under the target's emulator where there is one.
    Outcome run_program(const std::vector<std::string>& command, const RunOptions& options = {});

    // The property store.
    void set_prop(const std::string& name, const std::string& value);
    std::optional<std::string> prop(const std::string& name) const;
    void clear_prop(const std::string& name);
    // The feature gate open, and the debug switch on or off.
    void enable(bool debug = true);
    // What a reboot forgets: the published identifier and the last step marker.
    void reboot();

    // Files, by their device path ("/data/misc/sku/skuid/skuid.prop").
    std::string host_path(const std::string& device_path) const;
    void write_file(const std::string& device_path, const std::string& content, mode_t mode = 0644);
    std::optional<std::string> read_file(const std::string& device_path) const;
    bool exists(const std::string& device_path) const;
    bool is_dir(const std::string& device_path) const;     // following links
    mode_t mode_of(const std::string& device_path) const;  // permission bits
    std::vector<std::string> list_dir(const std::string& device_path) const;
    void make_dir(const std::string& device_path, mode_t mode = 0755);
    void symlink_at(const std::string& target, const std::string& device_path);

    // Run as the command runs on a device: as the owner of its store (user system there), with
    // no capabilities. Hands everything under /data/misc to OWNER_UID first (and /data/misc to
    // OWNER_UID:MISC_GID), when the bench runs as root; otherwise the sandbox maps the run to the
    // bench's own user, who owns them.
    RunOptions as_owner();
    // Run as user `uid` (and group `uid`), with no capabilities, handing nothing over.
    static RunOptions as_user(uid_t uid);
    // Run as the real root user, with root's capabilities, as `adb root` runs a command by hand
    // on a userdebug device. Only a bench run by root can: a test that needs it skips otherwise.
    static RunOptions as_root();

    std::string device_;

  private:
    Started spawn(const std::vector<std::string>& command, const RunOptions& options);
    std::unique_ptr<TemporaryDir> folder_;  // the device's folder, device_
    int runs_ = 0;                          // numbers each run's output files
};

// The words that run a program of this build: under the emulator, for a cross build.
std::vector<std::string> built(const std::string& program);

// How logcat shows a message that was logged: its own last line feed does not show (see
// LogRecord).
inline std::string shown(const std::string& message) {
    return !message.empty() && message.back() == '\n' ? message : message + "\n";
}

// The texts of the records, in order.
std::vector<std::string> texts(const std::vector<LogRecord>& log);
