// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeEasyMoto.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace FakeEasyMoto {

namespace {

// Stands in for the phone library: each exported call is logged with its arguments, then answered
// from a script that the test sets. Script, log and callback live in one process-wide state, which
// the test reaches through the namespace's functions and the calls through the C interface. No
// lock guards it, so calls and test must not overlap.
struct State {
    Script script;
    std::vector<std::string> log;
    PhoneEventProc callback = nullptr;
};

State &TheState()
{
    static State state;
    return state;
}

// When FAKE_EASYMOTO_LOG names a file, every call is appended to it too, so a
// test can read what a whole program did with the fake preloaded.
void Record(std::string call)
{
    // Opened and closed for each call, so a line has left the stdio buffer before the call goes
    // on.
    if (const char *file = std::getenv("FAKE_EASYMOTO_LOG"); file && *file) {
        if (std::FILE *out = std::fopen(file, "a")) {
            std::fprintf(out, "%s\n", call.c_str());
            std::fclose(out);
        }
    }
    TheState().log.push_back(std::move(call));
}

} // namespace

void Reset(Script script)
{
    // The callback goes too, so it stays null until the next P2K_Init.
    TheState() = State{std::move(script), {}, nullptr};
}

Script &Answers()
{
    return TheState().script;
}

const std::vector<std::string> &Log()
{
    return TheState().log;
}

void ClearLog()
{
    TheState().log.clear();
}

PhoneEventProc Callback()
{
    return TheState().callback;
}

} // namespace FakeEasyMoto

using namespace FakeEasyMoto;

extern "C" {

int32_t P2K_Init(PhoneEventProc onEvent)
{
    Record("P2K_Init");
    TheState().callback = onEvent;
    return EASYMOTO_OK;
}

int32_t P2K_GetStatus(void)
{
    Record("P2K_GetStatus");
    Script &script = Answers();
    // Queued statuses are used up first, one a call: with 0, 1 queued and status 2, the calls give
    // 0, 1, 2, 2.
    if (script.statuses.empty())
        return script.status;
    const std::int32_t status = script.statuses.front();
    script.statuses.pop_front();
    return status;
}

int32_t P2K_Restart(void)
{
    Record("P2K_Restart");
    return EASYMOTO_OK;
}

int32_t Seem_Read(int32_t seem, int32_t record, int32_t mode, int32_t count, uint8_t *buffer)
{
    Record("Seem_Read(" + std::to_string(seem) + "," + std::to_string(record) + "," + std::to_string(mode) + "," +
           std::to_string(count) + ")");
    const auto found = Answers().records.find(seem);
    if (record != 1 || found == Answers().records.end())
        return EASYMOTO_E_NOT_FOUND;
    if (!buffer || count < 0)
        return EASYMOTO_E_INVALID;
    // A short buffer gets the record's start: 10 bytes asked for with count 4 copy and return 4.
    const auto size = std::min(found->second.size(), static_cast<std::size_t>(count));
    std::copy_n(found->second.begin(), size, buffer);
    return static_cast<int32_t>(size);
}

int32_t File_Delete(const char *path)
{
    const std::string name = path ? path : "(null)";
    Record("File_Delete(" + name + ")");
    // Runs before the result is looked up, so the hook can still change this call's answer.
    if (Answers().onDelete)
        Answers().onDelete(name);
    const auto found = Answers().deleteResults.find(name);
    return found == Answers().deleteResults.end() ? Answers().deleteResult : found->second;
}

int32_t File_GetFreeSpace(const char *root)
{
    const std::string name = root ? root : "(null)";
    Record("File_GetFreeSpace(" + name + ")");
    // The root must match its key exactly, as "/a" does not find "/a/".
    const auto found = Answers().freeSpace.find(name);
    return found == Answers().freeSpace.end() ? EASYMOTO_E_NOT_FOUND : found->second;
}
}
