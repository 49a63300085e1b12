// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestHooks.h"

#ifdef EASYMOTO_TEST_HOOKS
namespace easymoto {

// Keeps one hook for each place, a static local built once on first use, so the test that sets it
// and the library thread that calls it share one object, whichever comes first.
TestHook<int, const std::string &> &folderCheckHook()
{
    static TestHook<int, const std::string &> hook;
    return hook;
}

TestHook<std::string_view> &folderReadHook()
{
    static TestHook<std::string_view> hook;
    return hook;
}

// The type goes by reference: what a test writes there is what the walk then acts on.
TestHook<std::string_view, unsigned char &> &folderEntryHook()
{
    static TestHook<std::string_view, unsigned char &> hook;
    return hook;
}

TestHook<> &presenceHook()
{
    static TestHook<> hook;
    return hook;
}

TestHook<> &threadWakeHook()
{
    static TestHook<> hook;
    return hook;
}

TestHook<> &threadLoopHook()
{
    static TestHook<> hook;
    return hook;
}

TestHook<> &threadFoundNoneHook()
{
    static TestHook<> hook;
    return hook;
}

TestHook<int> &threadSleepHook()
{
    static TestHook<int> hook;
    return hook;
}

TestHook<> &storeEndingHook()
{
    static TestHook<> hook;
    return hook;
}

} // namespace easymoto
#endif
