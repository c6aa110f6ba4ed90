// SPDX-License-Identifier: Apache-2.0

#include "tests/traces/strace.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>

namespace {

// Returns the value of one hexadecimal digit in either case, or -1 for any other character, so
// callers test for >= 0 before using it.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes that strace's escapes in text[begin, end) stand for: \xNN (all of them under -xx),
// octal \NNN, and the C letters.
std::string unescape(const std::string& text, size_t begin, size_t end) {
    std::string bytes;
    for (size_t i = begin; i < end; i++) {
        // A character that is not a backslash is copied as it is, and so is a backslash with
        // nothing after it before end.
        if (text[i] != '\\' || i + 1 >= end) {
            bytes += text[i];
            continue;
        }
        // Moves past the backslash, so c is the first character of the escape.
        char c = text[++i];
        // \x needs two hex digits before end, so "\x41" gives 4*16+1 = 65. With fewer digits the x
        // falls through to the letter case below and is kept as 'x'.
        if (c == 'x' && i + 2 < end && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else if (c >= '0' && c <= '7') {
            int value = 0;
            // Reads at most three octal digits, starting at the first. So "\351" gives 3*64+5*8+1
            // = 233 (0xe9), and "\0" followed by a non-digit gives NUL.
            for (int n = 0; n < 3 && i < end && text[i] >= '0' && text[i] <= '7'; n++, i++) {
                value = value * 8 + (text[i] - '0');
            }
            // The loop left i past the last digit. Stepping back lets the outer loop's i++ land
            // there without skipping a character.
            i--;
            bytes += static_cast<char>(value);
        } else {
            // Any other escaped character, such as a quote or a backslash, stands for itself.
            static const std::map<char, char> letters = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'},
                                                         {'v', '\v'}, {'f', '\f'}, {'a', '\a'},
                                                         {'b', '\b'}};
            auto letter = letters.find(c);
            bytes += letter == letters.end() ? c : letter->second;
        }
    }
    return bytes;
}

// The end of the quoted string that opens at text[open], or npos.
size_t string_end(const std::string& text, size_t open) {
    // Starts after the opening quote and skips the character after each backslash, so an escaped
    // quote does not end the string.
    for (size_t i = open + 1; i < text.size(); i++) {
        if (text[i] == '\\') {
            i++;
        } else if (text[i] == '"') {
            return i;
        }
    }
    return std::string::npos;
}

// Reads the arguments that start at text[*at] up to the parenthesis that closes them, leaving
// *at just past it. False when the line ends first.
bool read_arguments(const std::string& text, size_t* at, std::vector<TraceArgument>* arguments) {
    // Collects one argument until a comma or the closing parenthesis at depth 0. Depth counts
    // parentheses, brackets and braces, so commas inside an array or a structure stay in one
    // argument.
    TraceArgument argument;
    int depth = 0;
    for (size_t i = *at; i < text.size(); i++) {
        char c = text[i];
        // A string is taken whole before any bracket is counted, so a parenthesis or comma inside
        // it never changes depth or ends the argument.
        if (c == '"') {
            size_t close = string_end(text, i);
            if (close == std::string::npos) return false;
            std::string bytes = unescape(text, i + 1, close);
            // The decoded bytes go into both strings and text, so text no longer holds strace's
            // escaped form.
            argument.strings.push_back(bytes);
            argument.text += '"' + bytes + '"';
            i = close;
        } else if (c == '<' && i > *at && isalnum(static_cast<unsigned char>(text[i - 1]))) {
            // A descriptor's path, after its number or AT_FDCWD.
            size_t close = text.find('>', i);
            if (close == std::string::npos) return false;
            std::string path = unescape(text, i + 1, close);
            // Only the first path at depth 0 becomes the argument's descriptor path. One inside an
            // array or a structure stays only in text.
            if (depth == 0 && argument.descriptor_path.empty()) argument.descriptor_path = path;
            argument.text += '<' + path + '>';
            i = close;
        } else if (depth == 0 && (c == ',' || c == ')')) {
            // A comma always ends an argument, even an empty one. The closing parenthesis adds one
            // only if it has text, so a call with no arguments gets none, while exit_group(0) gets
            // the one argument "0".
            if (c == ',' || !argument.text.empty()) arguments->push_back(argument);
            argument = TraceArgument();
            if (c == ')') {
                *at = i + 1;
                return true;
            }
            while (i + 1 < text.size() && text[i + 1] == ' ') i++;
            continue;
        } else {
            if (c == '(' || c == '[' || c == '{') depth++;
            if (c == ')' || c == ']' || c == '}') depth--;
            argument.text += c;
        }
    }
    // The line ended before the closing parenthesis; parse_trace then drops the line.
    return false;
}

// Reads what follows " = ": the result, the descriptor's path, the error, the injection mark.
void read_result(const std::string& text, TracedCall* call) {
    // decoded is text with the returned descriptor's path decoded and is used only for line.
    // Everything else reads the original text.
    std::string decoded = text;
    size_t rest = 0;  // where what follows the result and its descriptor's path starts
    // Skips "?", which leaves result empty. Otherwise strtol with base 0 reads decimal, octal or
    // 0x hexadecimal and leaves end at the first character after the number.
    if (text.rfind('?', 0) != 0) {
        char* end = nullptr;
        call->result = strtol(text.c_str(), &end, 0);
        size_t at = static_cast<size_t>(end - text.c_str());
        // A path right after the number, as in "5</tmp/a>", is the returned descriptor's -y path.
        if (at < text.size() && text[at] == '<') {
            size_t close = text.find('>', at);
            if (close != std::string::npos) {
                call->result_path = unescape(text, at + 1, close);
                decoded = text.substr(0, at + 1) + call->result_path + text.substr(close);
                at = close + 1;
            }
        }
        rest = at;
        std::istringstream words(text.substr(at));
        std::string word;
        // Only a negative result's first word becomes the error, and only if it starts with E. "-1
        // EAGAIN (Resource temporarily unavailable)" gives "EAGAIN"; a non-negative result such as
        // "2 (DELAYED)" leaves the error empty.
        if (*call->result < 0 && words >> word && word.rfind('E', 0) == 0) call->error = word;
    }
    // strace marks a call it injected with a word of its own after the result (and the error's
    // description). Only the words after the descriptor's path count: without -xx a path may
    // hold that word itself.
    std::istringstream words(text.substr(rest));
    // A word has to be exactly "(INJECTED)". Because rest starts past the path, "3</tmp/a
    // (INJECTED)>" is not marked, but "0 (INJECTED)" is.
    for (std::string word; words >> word;) call->injected = call->injected || word == "(INJECTED)";
    // Appends to the line that parse_trace built from the arguments, so this has to run after that
    // line is built.
    call->line += " = " + decoded;
}

}  // namespace

// The descriptor's path comes first, then the strings in the order they appeared. An argument with
// neither gives an empty vector.
std::vector<std::string> TraceArgument::paths() const {
    std::vector<std::string> paths;
    if (!descriptor_path.empty()) paths.push_back(descriptor_path);
    paths.insert(paths.end(), strings.begin(), strings.end());
    return paths;
}

std::optional<long> TraceArgument::number() const {
    const char* start = text.c_str();
    char* end = nullptr;
    // strace writes modes in octal ("0755") and addresses in hexadecimal ("0x7ffd70557950").
    int base = 10;
    // The base is chosen from the first two characters. "0x..." reads as hexadecimal, and a 0
    // followed by a digit reads as octal ("0755" is 493). Anything else, including "0" alone,
    // reads as decimal.
    if (text.size() > 1 && text[0] == '0') {
        if (text[1] == 'x') base = 16;
        if (isdigit(static_cast<unsigned char>(text[1]))) base = 8;
    }
    long value = strtol(start, &end, base);
    // Nothing was read, as for a flag name or AT_FDCWD, so there is no number.
    if (end == start) return std::nullopt;
    return value;
}

std::vector<TracedCall> parse_trace(const std::string& trace) {
    std::vector<TracedCall> calls;
    // A later <unfinished ...> for the same process replaces the one stored. A first half that is
    // never resumed produces no call.
    std::map<pid_t, std::string> unfinished;  // by process: the first half of a split call
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        TracedCall call;
        size_t at = 0;
        // Two pid forms are read. In "[pid    42] ..." atol skips the spaces; in "41  ..." the
        // line starts with digits. Any other line gets pid 0 and is read from its first character.
        if (line.rfind("[pid ", 0) == 0) {
            call.pid = static_cast<pid_t>(atol(line.c_str() + 5));
            at = line.find(']') + 1;
        } else if (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))) {
            call.pid = static_cast<pid_t>(atol(line.c_str()));
            at = line.find(' ');
        }
        // A line that starts with digits but has no space holds nothing after its pid.
        if (at == std::string::npos) continue;
        while (at < line.size() && line[at] == ' ') at++;
        std::string rest = line.substr(at);

        const std::string UNFINISHED = " <unfinished ...>";
        // The first half is kept by process until the line that resumes it, since other processes'
        // calls may come in between.
        if (rest.size() >= UNFINISHED.size() &&
            rest.compare(rest.size() - UNFINISHED.size(), UNFINISHED.size(), UNFINISHED) == 0) {
            unfinished[call.pid] = rest.substr(0, rest.size() - UNFINISHED.size());
            continue;
        }
        if (rest.rfind("<... ", 0) == 0) {
            size_t resumed = rest.find(" resumed>");
            auto first = unfinished.find(call.pid);
            // A resumed line with no stored first half for its pid is dropped.
            if (resumed == std::string::npos || first == unfinished.end()) continue;
            // Skips the 9 characters of " resumed>" and joins what follows to the stored first
            // half. So "write(5<...>, \"xy\", 2" and ")   = 2" read as one call.
            rest = first->second + rest.substr(resumed + 9);
            unfinished.erase(first);
        }

        size_t open = rest.find('(');
        // Lines with no parenthesis, such as "+++ exited with 0 +++", end here.
        if (open == std::string::npos || open == 0) continue;
        call.name = rest.substr(0, open);
        bool named = true;
        // Only lowercase letters, digits and underscores make a call name. This drops lines such
        // as "+++ killed by SIGSEGV (core dumped) +++" and "--- SIGCHLD ..." that reach this
        // point.
        for (unsigned char c : call.name) named = named && (islower(c) || isdigit(c) || c == '_');
        if (!named) continue;
        at = open + 1;
        if (!read_arguments(rest, &at, &call.arguments)) continue;
        size_t equals = rest.find_first_not_of(' ', at);
        // A call needs "=" after its arguments; without it there is no result to read.
        if (equals == std::string::npos || rest[equals] != '=') continue;
        // line is rebuilt from the argument texts joined with ", ", so strace's padding before "="
        // is dropped. For example, "exit_group(0)      = ?" becomes "exit_group(0) = ?".
        call.line = call.name + "(";
        for (size_t i = 0; i < call.arguments.size(); i++) {
            call.line += (i > 0 ? ", " : "") + call.arguments[i].text;
        }
        call.line += ")";
        size_t result = rest.find_first_not_of(' ', equals + 1);
        if (result == std::string::npos) continue;
        read_result(rest.substr(result), &call);
        // Calls are appended as their results are read, so a split call comes after any call that
        // returned while it waited.
        calls.push_back(call);
    }
    return calls;
}

std::string named_path(const TracedCall& call, size_t index) {
    // Only the first string of the argument is used. An argument with none, or an index past the
    // end, gives an empty path.
    if (index >= call.arguments.size() || call.arguments[index].strings.empty()) return "";
    std::string path = call.arguments[index].strings[0];
    // A relative path is joined to the descriptor path of the argument just before it, since *at
    // calls take the folder first. With no such path it is returned as it is, dots and all.
    if (path.rfind('/', 0) != 0) {
        if (index == 0 || call.arguments[index - 1].descriptor_path.empty()) return path;
        path = call.arguments[index - 1].descriptor_path + "/" + path;
    }
    std::vector<std::string> parts;
    std::istringstream names(path);
    // Splitting on '/' yields empty names for leading or repeated slashes, which are skipped like
    // ".". A ".." removes the last name and does nothing at the root, so "/../data/./misc/.."
    // leaves only "data".
    for (std::string name; std::getline(names, name, '/');) {
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(name);
        }
    }
    std::string absolute;
    for (const auto& name : parts) absolute += "/" + name;
    // When no names are left, the result is the root.
    return absolute.empty() ? "/" : absolute;
}

bool is_within(const std::string& path, const std::string& folder) {
    // The slash added after folder keeps "/database" from counting as inside "/data".
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

std::string quoted(const std::string& bytes, const char* escape_format) {
    std::string text = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escape[8];
            snprintf(escape, sizeof(escape), escape_format, c);
            text += escape;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text + "\"";
}

std::string json_text(const std::string& bytes) {
    return quoted(bytes, "\\u%04x");
}

// Each call becomes one JSON object on its own line, with fields in a fixed order. Every string
// goes through json_text, and a missing number or result is written as null.
std::string kept_calls(const std::string& trace) {
    std::string kept;
    for (const auto& call : parse_trace(trace)) {
        kept += "{\"pid\": " + std::to_string(call.pid) + ", \"name\": " + json_text(call.name) +
                ", \"arguments\": [";
        for (size_t i = 0; i < call.arguments.size(); i++) {
            const TraceArgument& argument = call.arguments[i];
            kept += std::string(i > 0 ? ", " : "") + "{\"text\": " + json_text(argument.text) +
                    ", \"strings\": [";
            for (size_t j = 0; j < argument.strings.size(); j++) {
                kept += (j > 0 ? ", " : "") + json_text(argument.strings[j]);
            }
            std::optional<long> number = argument.number();
            kept += "], \"path\": " + json_text(argument.descriptor_path) +
                    ", \"number\": " + (number ? std::to_string(*number) : "null") + "}";
        }
        kept += "], \"result\": " + (call.result ? std::to_string(*call.result) : "null") +
                ", \"error\": " + json_text(call.error) +
                ", \"result_path\": " + json_text(call.result_path) +
                ", \"injected\": " + (call.injected ? "true" : "false") +
                ", \"line\": " + json_text(call.line) + "}\n";
    }
    return kept;
}

std::vector<std::string> traced(const std::string& calls, const std::string& path) {
    // -o sends the trace to TRACE_PATH. -y, -xx and -s 4096 give the form that parse_trace reads.
    std::vector<std::string> words = {"strace", "-f", "-y", "-xx", "-s", "4096", "-o", TRACE_PATH};
    // -P limits the trace to calls on that path; an empty path adds nothing.
    if (!path.empty()) words.insert(words.end(), {"-P", path});
    if (!calls.empty()) words.insert(words.end(), {"-e", "trace=" + calls});
    return words;
}

std::vector<std::string> inject(const std::string& calls, const std::string& action,
                                const std::string& path, int when) {
    // Every call on the path is recorded, not only those the fault is aimed at: what a run does
    // after a fault is part of what it does.
    std::vector<std::string> words = traced("", path);
    // when= is added only for a positive when, so 0 injects into every matching call and 3 only
    // into the third.
    std::string injection = "inject=" + calls + ":" + action;
    if (when > 0) injection += ":when=" + std::to_string(when);
    words.insert(words.end(), {"-e", injection});
    return words;
}

void expect_later_store_succeeds(DeviceTest& device) {
    device.set_prop("sys.vendor.sku.debug", "yes");
    device.set_prop("sys.vendor.sku.force.reset", "yes");
    Outcome later = device.run({"1", "LATER"});
    // ASSERT returns from the function when the log is empty, so back() below never runs on an
    // empty log. The stray error output is shown with the failure.
    ASSERT_FALSE(later.log.empty()) << later.stray_err;
    EXPECT_EQ(later.log.back().text, STORED);
    EXPECT_EQ(device.read_file(SKUID_FILE_PATH), "LATER");
    EXPECT_EQ(device.list_dir(SKUID_DIR_PATH), std::vector<std::string>{"skuid.prop"});
    EXPECT_EQ(device.list_dir(SKU_ROOT), std::vector<std::string>{"skuid"});
}
