// SPDX-License-Identifier: GPL-3.0-or-later
// With the fake preloaded into the real program, the script comes from the
// environment: FAKE_EASYMOTO_STATUS (default 1), a demo phone's records and
// free space, and FAKE_EASYMOTO_REFUSE, a path that File_Delete refuses.
#include "FakeEasyMoto.h"

#include <cstdlib>
#include <string>

namespace {

[[gnu::constructor]] void InstallPreloadScript()
{
    FakeEasyMoto::Script script;
    const char *status = std::getenv("FAKE_EASYMOTO_STATUS");
    script.status = status && *status ? std::atoi(status) : 1;
    script.records[279] = {'F', 0, 'A', 0, 'K', 0, 'E', 0, '_', 0, 'F', 0, 'L', 0, 'E', 0, 'X'};
    script.records[722] = {0,   0,   0,   0,   'F', 'A', 'K', 'E', '_', 'V', 'E', 'R', 'S',
                           'I', 'O', 'N', '_', '0', '0', '.', '0', '1', '.', '0', '2'};
    script.records[4] = {8, 0x1A, 0x32, 0x54, 0x76, 0x98, 0x10, 0x32, 0x00};
    script.freeSpace["/a/"] = 1536 * 1024;
    script.freeSpace["/c/"] = 512 * 1024;
    if (const char *refused = std::getenv("FAKE_EASYMOTO_REFUSE"); refused && *refused)
        script.deleteResults[refused] = EASYMOTO_E_IO;
    FakeEasyMoto::Reset(std::move(script));
}

} // namespace
