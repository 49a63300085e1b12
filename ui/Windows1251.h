// SPDX-License-Identifier: GPL-3.0-or-later
// The phone's text encoding.
#pragma once

#include <QString>

#include <string_view>

namespace Windows1251 {

// Decodes Windows-1251 bytes up to the first zero byte. The one byte the
// encoding leaves undefined, 0x98, becomes U+0098.
QString Decode(std::string_view bytes);

} // namespace Windows1251
