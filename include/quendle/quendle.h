/*
 * The C interface of Quendle, for C programs and for any language that calls C functions.
 *
 * Threads: every function may be called from several threads at once; none keeps state
 * between calls. Conversions on different threads share only standard output, where each
 * cue's echo stays in one piece.
 *
 * Ownership: the library never keeps a pointer it is given, and never hands out memory to
 * free; quendle_version() returns a static string.
 *
 * Errors: no function ever lets a C++ exception escape. Results below 0 are QUENDLE_ERR_
 * codes for arguments the library cannot take; the C++ interface throws where these are
 * returned. A conversion that fails on the outside world (a file that cannot be opened,
 * read or written) returns 0, and errno tells the reason.
 */
#ifndef QUENDLE_QUENDLE_H
#define QUENDLE_QUENDLE_H

#include <stddef.h>
#include <stdint.h>

#include <quendle/quendle_export.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUENDLE_OK 0
#define QUENDLE_ERR_NULL (-1)  /* an absent (null) argument: the null-reference error */
#define QUENDLE_ERR_EMPTY (-2) /* an empty file name: the index-out-of-range error */
#define QUENDLE_ERR_RANGE \
    (-3) /* a packet too short for a byte that is read: the index-out-of-range error */

/*
 * Converts the timed caption script fileName into the SRT file targetName, echoing every
 * cue on standard output. Names are NUL-terminated UTF-16.
 * Returns 1 when the conversion succeeded, 0 when it failed (errno tells why),
 * QUENDLE_ERR_NULL or QUENDLE_ERR_EMPTY; the errors come before any file is opened.
 */
QUENDLE_EXPORT int quendle_conv(const uint16_t* fileName, const uint16_t* targetName);

/* The same with NUL-terminated UTF-8 names (on POSIX systems, any bytes the file system
 * holds). */
QUENDLE_EXPORT int quendle_conv_utf8(const char* fileName, const char* targetName);

/*
 * Judges whether the size bytes at data, one transport-stream packet, carry a PCR.
 * Returns 1 or 0, QUENDLE_ERR_NULL when data is null and size is not 0, or
 * QUENDLE_ERR_RANGE when the packet is too short for a byte that is read (byte 3, and
 * byte 5 when an adaptation field is signalled).
 */
QUENDLE_EXPORT int quendle_packet_has_pcr(const uint8_t* data, size_t size);

/*
 * Reads the PCR field of the packet (bytes 6 to 11, whether or not a PCR is signalled) and
 * stores it in *ms, in milliseconds.
 * Returns QUENDLE_OK, QUENDLE_ERR_NULL when ms is null or data is null with a size, or
 * QUENDLE_ERR_RANGE when the packet is shorter than 12 bytes.
 */
QUENDLE_EXPORT int quendle_packet_get_pcr(const uint8_t* data, size_t size, double* ms);

/* The library's version, "1.0.BUILD.REVISION", as a static string. */
QUENDLE_EXPORT const char* quendle_version(void);

#ifdef __cplusplus
}
#endif

#endif /* QUENDLE_QUENDLE_H */
