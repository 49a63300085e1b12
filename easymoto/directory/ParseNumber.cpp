// SPDX-License-Identifier: GPL-3.0-or-later
#include "ParseNumber.h"

#include <charconv>
#include <system_error>

namespace easymoto {

namespace {

// Turns text into an integer: blanks are cut from both ends, then from_chars must consume all that
// is left, in the width of the overload's value.
std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

template <typename Int> bool parseWhole(std::string_view text, Int &value)
{
    text = trimmed(text);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "12x" and "12 3" stop early and fail, though value already holds 12 then: use it only on
    // true.
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

} // namespace

bool parseNumber(std::string_view text, std::int64_t &value)
{
    return parseWhole(text, value);
}

bool parseNumber(std::string_view text, int &value)
{
    return parseWhole(text, value);
}

} // namespace easymoto
