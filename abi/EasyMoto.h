// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * The phone library's binary interface: six functions with C linkage,
 * imported by name and bound when the program loads.
 *
 * Kestrion calls them only from its phone link, on its user-interface
 * thread. The library may call the PhoneEventProc from any thread of its
 * own, whenever a phone appears.
 *
 * Results. P2K_GetStatus: 1 a phone that answers, 0 no phone, -1 a phone
 * that is attached but does not answer commands (any non-zero value counts
 * as connected; only a value above zero allows restart and record reads).
 * Every other function answers 0 or a count on success and one of the
 * negative EASYMOTO_E_* codes below on failure:
 *
 *   P2K_Init           0, or EASYMOTO_E_INVALID for a null callback.
 *   P2K_Restart        0 when the restart was sent, else EASYMOTO_E_NO_PHONE.
 *   Seem_Read          the number of bytes written (at most count), or an
 *                      error code; nothing is ever written past count.
 *   File_Delete        0 when the file was deleted.
 *   File_GetFreeSpace  the free bytes of "/a/" or "/c/" (capacity minus the
 *                      files on the drive, clamped to 0..INT32_MAX), or an
 *                      error code.
 */
#ifndef EASYMOTO_H
#define EASYMOTO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define EASYMOTO_CALL __stdcall
#else
#define EASYMOTO_CALL
#endif

#if defined(__GNUC__) && defined(EASYMOTO_BUILDING)
#define EASYMOTO_API __attribute__((visibility("default")))
#else
#define EASYMOTO_API
#endif

/* int-sized on purpose: the codes are the int32_t results of a C interface, and
   C before C23 cannot name an enum's underlying type. */
/* NOLINTNEXTLINE(performance-enum-size) */
enum {
    EASYMOTO_OK = 0,
    EASYMOTO_E_NO_PHONE = -1,  /* no phone, or one that does not answer */
    EASYMOTO_E_NOT_FOUND = -2, /* no such file, record or drive */
    EASYMOTO_E_REFUSED = -3,   /* malformed or unsafe path, or a directory */
    EASYMOTO_E_INVALID = -4,   /* null pointer, bad count or callback */
    EASYMOTO_E_IO = -5         /* the phone failed to carry out the request */
};

typedef void (*PhoneEventProc)(void);

EASYMOTO_API int32_t EASYMOTO_CALL P2K_Init(PhoneEventProc onEvent);
EASYMOTO_API int32_t EASYMOTO_CALL P2K_GetStatus(void);
EASYMOTO_API int32_t EASYMOTO_CALL P2K_Restart(void);
EASYMOTO_API int32_t EASYMOTO_CALL Seem_Read(int32_t seem, int32_t record, int32_t mode, int32_t count,
                                             uint8_t *buffer);
EASYMOTO_API int32_t EASYMOTO_CALL File_Delete(const char *path);
EASYMOTO_API int32_t EASYMOTO_CALL File_GetFreeSpace(const char *root);

#ifdef __cplusplus
}
#endif

#endif
