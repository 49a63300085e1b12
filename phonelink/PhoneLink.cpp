// SPDX-License-Identifier: GPL-3.0-or-later
#include "PhoneLink.h"

#include "EasyMoto.h"

namespace PhoneLink {

void PhoneEvent()
{
    PhoneOnline = true;
}

void PhoneStart()
{
    P2K_Init(&PhoneEvent);
}

bool PhoneConnected()
{
    // Return this query's outcome, not a value the callback may have stored since.
    const bool connected = P2K_GetStatus() != 0;
    PhoneOnline = connected;
    return connected;
}

void PhoneRestart()
{
    // A negative status counts as connected, but such a phone takes no commands.
    if (P2K_GetStatus() > 0)
        P2K_Restart();
}

bool PhoneDeleteFile(const std::string &path)
{
    const std::int32_t result = File_Delete(path.c_str());
    return result == EASYMOTO_OK || result == EASYMOTO_E_NOT_FOUND;
}

std::int32_t PhoneFreeSpace(const std::string &drive)
{
    const std::string root = "/" + drive + "/";
    return File_GetFreeSpace(root.c_str());
}

} // namespace PhoneLink
