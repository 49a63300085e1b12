// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary paths and counts to the phone library's six functions over
// a directory phone, and checks after every input that nothing outside the
// phone's directory changed.
//
// Input: lines of "<op><argument>", op one of
//   d  File_Delete(argument)          D  File_Delete(nullptr)
//   f  File_GetFreeSpace(argument)    F  File_GetFreeSpace(nullptr)
//   r  Seem_Read(seem record mode count), four integers; the buffer holds
//      exactly count bytes, or is null for a negative count
//   s  P2K_GetStatus()                x  P2K_Restart()
//
// The sandbox, under $TMPDIR:
//   kestrion-fuzz-XXXXXX/sentinel-above
//   kestrion-fuzz-XXXXXX/box/sentinel-beside
//   kestrion-fuzz-XXXXXX/box/phone/           the demo phone, plus symlinks
//       a/up -> ../..  a/top -> ../../..  a/beside -> ../../sentinel-beside
// and, apart from it, a pristine copy of the phone that puts back what an
// input deleted.
#include "DemoContents.h"
#include "DirectoryPhoneWriter.h"
#include "DirectoryStore.h"
#include "EasyMoto.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SentinelText = "must survive\n";

fs::path root;
fs::path phone;
fs::path pristine;
bool phoneChanged = false;

[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "directory phone fuzzer: %s\n", what.c_str());
    std::abort();
}

std::string Contents(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path &file, std::string_view text)
{
    std::ofstream(file, std::ios::binary) << text;
}

// Every entry below dir, symlinks not followed: path -> kind and contents.
std::map<std::string, std::string> Listing(const fs::path &dir, const fs::path &skip)
{
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const auto status = it->symlink_status();
        std::string value = fs::is_symlink(status) ? "link " + fs::read_symlink(it->path()).string()
            : fs::is_directory(status)             ? "dir"
                                                   : "file " + Contents(it->path());
        entries[it->path().lexically_relative(dir).string()] = value;
    }
    return entries;
}

std::map<std::string, std::string> outside;

fs::path MakeTemporaryDirectory(const char *name)
{
    std::string pattern = (fs::temp_directory_path() / name).string() + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        Fail("no temporary directory");
    return pattern;
}

void MakePristinePhone()
{
    pristine = MakeTemporaryDirectory("kestrion-fuzz-pristine") / "phone";
    easymoto::writeDirectoryPhone(pristine, easymoto::demoContents());
    fs::create_directory_symlink("../..", pristine / "a" / "up");
    fs::create_directory_symlink("../../..", pristine / "a" / "top");
    fs::create_symlink("../../sentinel-beside", pristine / "a" / "beside");
}

// Copies back only what is missing: writing the whole phone each time is slow.
void RestorePhone()
{
    fs::create_directories(phone);
    for (const auto &entry : fs::recursive_directory_iterator(pristine)) {
        const fs::path target = phone / entry.path().lexically_relative(pristine);
        if (fs::exists(fs::symlink_status(target)))
            continue;
        if (entry.is_symlink())
            fs::copy_symlink(entry.path(), target);
        else if (entry.is_directory())
            fs::create_directory(target);
        else
            fs::copy_file(entry.path(), target);
    }
    phoneChanged = false;
}

std::vector<std::int64_t> Numbers(const std::string &text, std::size_t count)
{
    std::istringstream in(text);
    std::vector<std::int64_t> numbers;
    std::int64_t n = 0;
    while (numbers.size() < count && in >> n)
        numbers.push_back(n);
    numbers.resize(count, 1);
    return numbers;
}

std::int32_t Clamp32(std::int64_t n)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, INT32_MIN, INT32_MAX));
}

void Run(char op, const std::string &argument)
{
    switch (op) {
    case 'd':
        // Whatever it answers, the next input starts from a whole phone again.
        phoneChanged = true;
        File_Delete(argument.c_str());
        break;
    case 'D': File_Delete(nullptr); break;
    case 'f':
        if (File_GetFreeSpace(argument.c_str()) < EASYMOTO_E_IO)
            Fail("File_GetFreeSpace gave an unknown code for \"" + argument + "\"");
        break;
    case 'F': File_GetFreeSpace(nullptr); break;
    case 'r': {
        const auto n = Numbers(argument, 4);
        // Up to 64 KiB of buffer; beyond that the count is the library's to refuse.
        const std::int32_t count = Clamp32(std::min<std::int64_t>(n[3], 65536));
        std::unique_ptr<std::uint8_t[]> buffer;
        if (count >= 0)
            buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(count) + 1);
        const std::int32_t read = Seem_Read(Clamp32(n[0]), Clamp32(n[1]), Clamp32(n[2]), count, buffer.get());
        if ((read > 0 && read > count) || read < EASYMOTO_E_IO)
            Fail("Seem_Read answered " + std::to_string(read) + " for a count of " + std::to_string(count));
        break;
    }
    case 's': P2K_GetStatus(); break;
    case 'x': P2K_Restart(); break;
    default: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    root = MakeTemporaryDirectory("kestrion-fuzz");
    fs::create_directory(root / "box");
    WriteFile(root / "sentinel-above", SentinelText);
    WriteFile(root / "box" / "sentinel-beside", SentinelText);
    phone = root / "box" / "phone";
    MakePristinePhone();
    RestorePhone();
    outside = Listing(root, phone);
    // Before the library's first call: it reads these once.
    setenv("EASYMOTO_PHONE", phone.c_str(), 1);
    setenv("EASYMOTO_RESTART_MS", "0", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (phoneChanged)
        RestorePhone();
    std::string_view input(reinterpret_cast<const char *>(data), size);
    while (!input.empty()) {
        const std::size_t end = std::min(input.find('\n'), input.size());
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        if (!line.empty())
            Run(line[0], std::string(line.substr(1)));
    }
    if (Listing(root, phone) != outside)
        Fail("something outside the phone's directory changed");
    return 0;
}
