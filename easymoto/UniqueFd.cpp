// SPDX-License-Identifier: GPL-3.0-or-later
#include "UniqueFd.h"

#include <unistd.h>

namespace easymoto {

UniqueFd::~UniqueFd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace easymoto
