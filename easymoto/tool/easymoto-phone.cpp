// SPDX-License-Identifier: GPL-3.0-or-later
// easymoto-phone: makes and shows directory phones for the virtual phone library.
#include "DemoContents.h"
#include "DirectoryLayout.h"
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

namespace {

// Runs one of two jobs from a two-word command line: writing the demo contents into a directory,
// or opening a directory as a store and printing what it answers. Exit codes are 0 for success, 1
// for a job that failed and 2 for a command line not understood. A std::exception from either job
// ends up in main, which prints its message and returns 1. Entry names pass through escaped on
// their way out, which keeps the listing at one line per entry.
constexpr const char *Usage = "usage: easymoto-phone init DIR   write the demo phone into DIR (absent or empty)\n"
                              "       easymoto-phone list DIR   show the phone in DIR: status, drives, files, records\n"
                              "       easymoto-phone --help | --version\n"
                              "Point EASYMOTO_PHONE at DIR to have the library use it.\n";

const char *statusText(std::int32_t status)
{
    // Negative values and those above 1 share the default wording.
    switch (status) {
    case 1: return "answers";
    case 0: return "switched off";
    default: return "attached, not answering";
    }
}

// A name as one unambiguous run of text, as C writes it: a byte below 0x20,
// 0x7F and the backslash escaped, so that no name can make a line of its own.
std::string escaped(std::string_view name)
{
    std::string text;
    for (const char c : name) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // byte below 0x20; the cast lets it through unescaped.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': text += "\\\\"; break;
        case '\n': text += "\\n"; break;
        case '\t': text += "\\t"; break;
        case '\r': text += "\\r"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                // A backslash, three digits and the terminator. The width is fixed so that a digit
                // after the escape stays apart: byte 0x01 before "7" gives \0017.
                char octal[5];
                std::snprintf(octal, sizeof octal, "\\%03o", byte);
                text += octal;
            } else {
                text += c;
            }
        }
    }
    return text;
}

void printEntries(const easymoto::Result<std::vector<easymoto::DirectoryStore::Entry>> &entries,
                  const std::string &prefix)
{
    if (!entries.ok()) {
        std::printf("  (cannot be read)\n");
        return;
    }
    for (const auto &entry : entries.value) {
        // A negative size marks one unreadable entry and the loop goes on, while a failed result
        // above ends the whole list.
        if (entry.size < 0)
            std::printf("  (cannot be read)  %s%s\n", prefix.c_str(), escaped(entry.name).c_str());
        else
            std::printf("  %10lld  %s%s\n", static_cast<long long>(entry.size), prefix.c_str(),
                        escaped(entry.name).c_str());
    }
}

int init(const std::string &dir)
{
    easymoto::writeDirectoryPhone(dir, easymoto::demoContents());
    std::printf("wrote the demo phone into %s\n", dir.c_str());
    return 0;
}

int list(const std::string &dir)
{
    easymoto::DirectoryStore store(dir);
    // Fetched first though printed last, because its code also tells whether there is a phone at
    // all. Other failures go on and show up under "records:".
    const auto records = store.files(easymoto::RecordFolder, false);
    if (records.code == EASYMOTO_E_NO_PHONE) {
        const auto why = easymoto::DirectoryStore::whyNotAPhone(dir);
        std::fprintf(stderr, "easymoto-phone: %s %s\n", escaped(dir).c_str(), why ? why->c_str() : "is not a phone");
        return 1;
    }
    const std::int32_t status = store.status();
    std::printf("phone %s\nstatus %d (%s)\n", escaped(dir).c_str(), static_cast<int>(status), statusText(status));
    for (const auto drive : easymoto::Drives) {
        const std::string name(drive);
        const auto space = store.space(drive);
        // A failed space query costs this line only; the drive's files are still listed.
        if (space.ok())
            std::printf("drive /%s/: capacity %lld, free %d\n", name.c_str(),
                        static_cast<long long>(space.value.capacity),
                        static_cast<int>(easymoto::clampedFree(space.value)));
        else
            std::printf("drive /%s/: free space unknown (capacity_%s unreadable, or the drive beyond a phone's "
                        "limits)\n",
                        name.c_str(), name.c_str());
        printEntries(store.files(std::string(drive), true), "/" + name + "/");
    }
    std::printf("system area:\n");
    printEntries(store.files(easymoto::SystemFolder, false), "");
    std::printf("records:\n");
    printEntries(records, "");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Without arguments the command is empty, matches nothing below and ends in the usage with
    // code 2.
    const std::string_view command = argc > 1 ? argv[1] : "";
    // Asked for, the usage is the answer: standard output and success.
    if (argc == 2 && command == "--help") {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (argc == 2 && command == "--version") {
        // Joined at compile time, so EASYMOTO_VERSION must be a string literal.
        std::puts("easymoto-phone " EASYMOTO_VERSION);
        return 0;
    }
    // The count is exact: "--help x" lands here too.
    if (argc != 3 || (command != "init" && command != "list")) {
        std::fputs(Usage, stderr);
        return 2;
    }
    try {
        return command == "init" ? init(argv[2]) : list(argv[2]);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "easymoto-phone: %s\n", error.what());
        return 1;
    }
}
