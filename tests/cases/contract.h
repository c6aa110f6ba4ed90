// SPDX-License-Identifier: Apache-2.0

// What the command promises, as the tests state it: the store's paths, every report, every step
// marker, and the order in which the front end refuses an identifier. Each is spelled here once,
// from the README, and every test takes it from here: a changed message is changed in the
// product and here. (The identifier file's format is identifier_file.h's, and the shape of a log
// line is tests/cases/log_header.txt's, which the tools read too.) Nothing here calls the product.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "tests/cases/identifier_file.h"

// The store's paths on a device, spelled out here so that a wrong constant in the command shows.
inline const std::string SKU_ROOT = "/data/misc/sku";
inline const std::string SKUID_DIR_PATH = "/data/misc/sku/skuid";
inline const std::string SKUID_FILE_PATH = "/data/misc/sku/skuid/skuid.prop";
inline const std::string SKUID_TEMP_PATH = "/data/misc/sku/skuid/skuid.prop.tmp";

// The sentinel: the identifier that stands for none, never stored, never published.
inline const std::string SENTINEL = "0NULL";

// --- Reports, as logged (priority E or D), each line ended by a line feed -------------------

// The front end (E).
inline const std::string NO_PARAMETER = "no parameter:Error\n";
inline const std::string NOT_A_DIGIT = "First parameter not digit, error\n";
inline const std::string FEATURE_OFF = "skuid feature not enable, return 0.\n";
inline const std::string FOLDERS_NOT_MADE = "make sku dir: Error\n";
inline std::string option_type(const std::string& option) {
    return "Option type is: " + option + "\n";
}
inline const std::string RESET_OFF = "reset skuid not enable, return 0.\n";
// Publication's start: logged without a line feed, printed with a trailing blank.
inline const std::string READ_CARRIERID = "read carrierid";
inline const std::string READ_CARRIERID_PRINTED = "read carrierid \n";

// Option 1's refusals of its identifier (E).
inline const std::string NOT_TWO_PARAMETERS = "Must be two parameters: Error\n";
inline const std::string EMPTY_IDENTIFIER = "Second parameter was empty, error\n";
inline const std::string INVALID_IDENTIFIER = "Second parameter was invalid, error\n";
inline const std::string TOO_LONG_IDENTIFIER = "Second parameter was too long, error\n";
inline const std::string LINE_FEED_IDENTIFIER = "Second parameter had a line feed, error\n";
inline const std::string NOT_UTF8_IDENTIFIER = "Second parameter was not UTF-8, error\n";

// The store's folders (D).
inline std::string folder_exists(const std::string& path) {
    return "The carrier sku folder : " + path + " exist.\n";
}
inline std::string folder_missing(const std::string& path) {
    return "The carrier sku folder : " + path + " not exist.\n";
}
inline std::string folder_not_made(const std::string& path) {
    return "create sku folder : " + path + " to failed.\n";
}
inline const std::string ROOT_EXISTS = folder_exists(SKU_ROOT);
inline const std::string DIR_EXISTS = folder_exists(SKUID_DIR_PATH);
inline const std::string ROOT_MISSING = folder_missing(SKU_ROOT);
inline const std::string DIR_MISSING = folder_missing(SKUID_DIR_PATH);

// The reader (E; printed before they are logged).
inline std::string key_line_value(const std::string& value) {
    return "str_end1 is " + value + " \n";
}
inline std::string read_value(const std::string& value) {
    return "prop_value is " + value + "\n";
}
inline const std::string FILE_MISSING = "open sku folder " + SKUID_FILE_PATH + " :FAILED\n";

// The writer (D). "open skuid fp: N." names the descriptor the identifier was written to.
inline std::string temporary_not_made(const std::string& identifier) {
    return "write skuid: " + identifier + " to " + SKUID_FILE_PATH + " failed.\n";
}
inline const std::string WRITTEN_TO_PATTERN = "open skuid fp: [0-9]+\\.\n";
inline const std::string STORED = "write skuid: 1.\n";
inline const std::string REFUSED = "write skuid: 0.\n";

// Printed only: a store's buffer could not be allocated (switch on or off), publication's (on).
inline const std::string MALLOC_ERROR = "malloc error\n";
inline const std::string MALLOC_ERROR_RETURN = "malloc error return \n";

// --- Step markers (sys.vendor.sku.step), with the switch on ---------------------------------

inline const std::string STARTED = "1";          // the run started
inline const std::string FOLDER_MISSING = "2";   // a store folder was probed: not there
inline const std::string FOLDER_FOUND = "3";     // a store folder was probed: there
inline const std::string ROOT_NOT_MADE = "4";    // /data/misc/sku could not be made
inline const std::string DIR_NOT_MADE = "5";     // /data/misc/sku/skuid could not be made
inline const std::string PUBLISHING = "7";       // option 0: publication starts
inline const std::string FILE_UNREADABLE = "8";  // no readable identifier file
inline const std::string FILE_READ = "10";       // the identifier file was read to its end
inline const std::string STORING = "11";         // option 1 accepted
// A store opened (or failed to open) its temporary; or the store's folders could not be made.
inline const std::string STORE_OPENED = "14";

// --- The order of option 1's refusals ---------------------------------------------------------

// An identifier given alone after option 1, and what the front end reports for it: the first
// refusal that applies, in the README's order, or nothing when it is stored. These rows hold
// more than one fault, where the order decides, and faults beside what is not one (the sentinel
// and a line feed); one fault alone is identifier_cases.h's to generate.
struct IdentifierRow {
    const char* name;
    std::string identifier;
    std::optional<std::string> refusal;  // none: stored
};

inline void PrintTo(const IdentifierRow& row, std::ostream* os) {
    *os << row.name;
}

inline const IdentifierRow IDENTIFIER_ROWS[] = {
        {"too long and a line feed", std::string(90, 'a') + "\n\n", TOO_LONG_IDENTIFIER},
        {"too long, a line feed past the 91st byte", std::string(91, 'a') + "\n",
         TOO_LONG_IDENTIFIER},
        {"too long and not UTF-8", std::string(91, 'a') + "\xff", TOO_LONG_IDENTIFIER},
        {"too long, the key after an equals sign", "=" + SKUID_KEY_TEXT + std::string(72, 'a'),
         TOO_LONG_IDENTIFIER},
        {"too long, a key line with a line feed",
         SKUID_KEY_TEXT + "=" + std::string(71, 'a') + "\n", TOO_LONG_IDENTIFIER},
        {"a line feed and not UTF-8", "\xff\n", LINE_FEED_IDENTIFIER},
        {"a line feed and the key after an equals sign", "=" + SKUID_KEY_TEXT + "\n",
         LINE_FEED_IDENTIFIER},
        {"a line feed before the key line", "\n" + SKUID_KEY_TEXT + "=abc", LINE_FEED_IDENTIFIER},
        {"not UTF-8 and the key after an equals sign", "=" + SKUID_KEY_TEXT + "\xc3",
         NOT_UTF8_IDENTIFIER},
        {"not UTF-8 before the key line without a value", "\xed\xa0\x80" + SKUID_KEY_TEXT + "=",
         NOT_UTF8_IDENTIFIER},
        {"every fault but the sentinel", std::string(80, 'a') + "\xff\n=" + SKUID_KEY_TEXT,
         TOO_LONG_IDENTIFIER},
        {"the sentinel and a line feed", SENTINEL + "\n", LINE_FEED_IDENTIFIER},
        {"the sentinel as a key line's value and a line feed",
         SKUID_KEY_TEXT + "=" + SENTINEL + "\n", LINE_FEED_IDENTIFIER},
        {"the sentinel in a key line's value", SKUID_KEY_TEXT + "=" + SENTINEL + SENTINEL,
         std::nullopt},
        {"format directives", "%s%n%x", std::nullopt},
};
