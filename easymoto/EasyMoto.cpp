// Placeholder demo phone: always connected, fixed records.
#include "EasyMoto.h"

#include <cstring>

extern "C" {

int32_t P2K_Init(PhoneEventProc onEvent)
{
    if (!onEvent)
        return EASYMOTO_E_INVALID;
    onEvent();
    return EASYMOTO_OK;
}

int32_t P2K_GetStatus(void) { return 1; }
int32_t P2K_Restart(void) { return EASYMOTO_OK; }

int32_t Seem_Read(int32_t seem, int32_t record, int32_t, int32_t count, uint8_t *buffer)
{
    static const uint8_t flex[17] = {'K', 0, 'S', 0, '2', 0, '6', 0, '_', 0, 'D', 0, 'E', 0, 'M', 0, 'O'};
    static const uint8_t version[25] = {0, 0, 0, 0, 'K', 'S', '.', '0', '1', '.', '0', '2', '.', '0', '3',
                                        '_', 'D', 'E', 'M', 'O', '_', '2', '0', '2', '6'};
    static const uint8_t imei[9] = {8, 0x1A, 0x32, 0x54, 0x76, 0x98, 0x10, 0x32, 0x00};
    const uint8_t *data = nullptr;
    int32_t size = 0;
    if (seem == 279 && record == 1) { data = flex; size = 17; }
    else if (seem == 722 && record == 1) { data = version; size = 25; }
    else if (seem == 4 && record == 1) { data = imei; size = 9; }
    else return EASYMOTO_E_NOT_FOUND;
    if (!buffer || count < 0)
        return EASYMOTO_E_INVALID;
    const int32_t n = count < size ? count : size;
    std::memcpy(buffer, data, static_cast<size_t>(n));
    return n;
}

int32_t File_Delete(const char *path) { return path ? EASYMOTO_E_NOT_FOUND : EASYMOTO_E_INVALID; }

int32_t File_GetFreeSpace(const char *root)
{
    if (!root)
        return EASYMOTO_E_INVALID;
    if (std::strcmp(root, "/a/") == 0)
        return 3 * 1024 * 1024;
    if (std::strcmp(root, "/c/") == 0)
        return 700 * 1024;
    return EASYMOTO_E_NOT_FOUND;
}
}
