// SPDX-License-Identifier: GPL-3.0-or-later
#include "PhonePath.h"

#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

namespace easymoto {

namespace {

// Null, empty, overlong or carrying a byte no phone name may hold.
std::int32_t checkText(const char *text)
{
    if (!text)
        return EASYMOTO_E_INVALID;
    // strnlen: never read further than one byte past the limit.
    const std::size_t length = strnlen(text, MaxPathLength + 1);
    // A 300-byte text measures 256 here and is refused; exactly 255 bytes still pass.
    if (length == 0 || length > MaxPathLength)
        return EASYMOTO_E_REFUSED;
    for (std::size_t i = 0; i < length; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below as
        // control characters; unsigned, they pass.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F || byte == '\\')
            return EASYMOTO_E_REFUSED;
    }
    return EASYMOTO_OK;
}

// Accepts a single path component. Refusing "." and ".." keeps a path from climbing out of its
// area, while a name such as "..." passes.
bool isPlainName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

} // namespace

Result<PhonePath> parseFilePath(const char *text)
{
    if (const std::int32_t code = checkText(text); code != EASYMOTO_OK)
        return Result<PhonePath>::failure(code);

    const std::string_view path(text);
    // checkText() has ruled out empty text, so front() has a character to read.
    if (path.front() != '/') {
        // Without a leading slash the whole text must be one name: "ALARMCLOCK" gives an empty
        // area and one part, "a/b" is refused.
        if (!isPlainName(path))
            return Result<PhonePath>::failure(EASYMOTO_E_REFUSED);
        return {EASYMOTO_OK, PhonePath{{}, {std::string(path)}}};
    }

    // Split after the leading slash; an empty part means "//", a trailing
    // slash or a bare drive, none of which names a file.
    std::vector<std::string> parts;
    std::size_t begin = 1;
    while (true) {
        // For "/a/mobile/x", begin goes 1, 3, 10 and the parts are "a", "mobile" and "x"; the last
        // search finds no slash and ends the loop.
        const std::size_t end = path.find('/', begin);
        const std::string_view part =
            path.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        if (!isPlainName(part))
            return Result<PhonePath>::failure(EASYMOTO_E_REFUSED);
        parts.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        // After a trailing slash begin equals the path's size, which substr() accepts, giving the
        // empty part that isPlainName() refuses.
        begin = end + 1;
    }
    // "/a" yields one part, a drive with no file. Past this check, result.parts holds at least one
    // name.
    if (parts.size() < 2)
        return Result<PhonePath>::failure(EASYMOTO_E_REFUSED);

    PhonePath result;
    result.area = std::move(parts.front());
    result.parts.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
    return {EASYMOTO_OK, std::move(result)};
}

Result<std::string> parseDriveRoot(const char *text)
{
    if (const std::int32_t code = checkText(text); code != EASYMOTO_OK)
        return Result<std::string>::failure(code);

    const std::string_view root(text);
    // The length test also keeps size() - 2 below from wrapping around on "/", and turns away
    // "//", which has no name between its slashes.
    if (root.size() < 3 || root.front() != '/' || root.back() != '/')
        return Result<std::string>::failure(EASYMOTO_E_REFUSED);
    const std::string_view name = root.substr(1, root.size() - 2);
    // "/a/" leaves "a"; "/a/b/" leaves "a/b", refused for its inner slash.
    if (!isPlainName(name))
        return Result<std::string>::failure(EASYMOTO_E_REFUSED);
    return {EASYMOTO_OK, std::string(name)};
}

} // namespace easymoto
