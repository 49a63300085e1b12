// SPDX-License-Identifier: GPL-3.0-or-later
// The six exported functions, over the one phone of this process.
#include "EasyMoto.h"

#include "PhoneService.h"

#include <pthread.h>

namespace {

// Made at first use, so the environment is read then. Its destructor joins the
// library's thread at exit, before anything it uses is gone.
easymoto::PhoneService &service()
{
    static easymoto::PhoneService instance(easymoto::phoneFromEnvironment());
    // A process may fork at any moment, the library's thread in the middle
    // of a look (as Python's multiprocessing does).
    static const int forkable =
        ::pthread_atfork([] { instance.beforeFork(); }, [] { instance.afterFork(); }, [] { instance.afterFork(); });
    static_cast<void>(forkable);
    return instance;
}

// No exception may cross into the program.
template <typename Call> std::int32_t guarded(Call call, std::int32_t onFailure = EASYMOTO_E_IO) noexcept
{
    try {
        return call();
    } catch (...) {
        return onFailure;
    }
}

} // namespace

extern "C" {

int32_t EASYMOTO_CALL P2K_Init(PhoneEventProc onEvent)
{
    if (!onEvent)
        return EASYMOTO_E_INVALID;
    return guarded([onEvent] { return service().start(onEvent); });
}

int32_t EASYMOTO_CALL P2K_GetStatus(void)
{
    return guarded([] { return service().status(); });
}

int32_t EASYMOTO_CALL P2K_Restart(void)
{
    return guarded([] { return service().restart(); }, EASYMOTO_E_NO_PHONE);
}

int32_t EASYMOTO_CALL Seem_Read(int32_t seem, int32_t record, int32_t mode, int32_t count, uint8_t *buffer)
{
    return guarded([=] { return service().readRecord(seem, record, mode, count, buffer); });
}

int32_t EASYMOTO_CALL File_Delete(const char *path)
{
    return guarded([path] { return service().deleteFile(path); });
}

int32_t EASYMOTO_CALL File_GetFreeSpace(const char *root)
{
    return guarded([root] { return service().freeSpace(root); });
}
}
