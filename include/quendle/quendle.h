/* SPDX-License-Identifier: MIT */
/*
 * The C interface of Quendle, for C programs and for any language that calls C functions.
 *
 * Threads: every function may be called from several threads at once; none keeps state
 * between calls but an analyser, which belongs to one thread at a time. Conversions on
 * different threads share only standard output, where each cue's echo stays in one piece.
 *
 * Ownership: the library never keeps a pointer it is given, and hands out no memory to free
 * but the analyser of quendle_pcr_analyser_create(), which quendle_pcr_analyser_destroy()
 * frees; quendle_version() returns a static string.
 *
 * Errors: no function ever lets a C++ exception escape. Results below 0 are the QUENDLE_ERR_
 * codes below, for arguments or calls the library cannot take; the C++ interface throws
 * where these are returned. Two families of results: the conversions and the checks by
 * name (quendle_conv, quendle_check and their _utf8 forms) and quendle_packet_has_pcr return
 * 1 for success (or yes), 0 for a failure of the outside world (a file that cannot be
 * opened, read or written; errno tells the reason) or no, or a code below 0; every other
 * function that returns an int returns QUENDLE_OK or a code below 0.
 *
 * Callbacks: a callback runs inside the call that feeds or checks, on its thread. It may
 * call any function on other handles, but on its own analyser only
 * quendle_pcr_analyser_destroy(), which then frees the analyser once the call that ran the
 * callback returns (no further callback comes); every other call on that handle returns
 * QUENDLE_ERR_STATE (0 for the counts). A callback must not throw or jump out.
 */
#ifndef QUENDLE_QUENDLE_H
#define QUENDLE_QUENDLE_H

#include <stddef.h>
#include <stdint.h>

#include <quendle/quendle_export.h>

/*
 * Calling convention: the C one (cdecl) on every platform. On 32-bit Windows, where a
 * compiler may default to another, every function says so, and the DLL exports the plain
 * names (quendle_conv, not _quendle_conv or quendle_conv@8): what a .NET host declares with
 * CallingConvention.Cdecl.
 */
#if defined(_WIN32) && !defined(_WIN64)
#define QUENDLE_CALL __cdecl
#else
#define QUENDLE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes; each function says which of them it returns. */
#define QUENDLE_OK 0
#define QUENDLE_ERR_NULL (-1)  /* a pointer argument that must not be NULL is NULL */
#define QUENDLE_ERR_EMPTY (-2) /* a file name is the empty string */
#define QUENDLE_ERR_RANGE                                               \
    (-3) /* a value outside what the call takes: a packet too short for \
            a byte that is read, an index past the last, or a limit     \
            that is negative, infinite or NaN */
#define QUENDLE_ERR_STATE                                              \
    (-4) /* a call the handle's state does not allow: after finish, or \
            from the handle's own callback */
#define QUENDLE_ERR_SIZE                                                                 \
    (-5)                         /* a struct whose size member is smaller than its first \
                                    fields, or ends inside a field */
#define QUENDLE_ERR_PROFILE (-6) /* a profile name the check does not know */
#define QUENDLE_ERR_INTERNAL                                  \
    (-7) /* a failure inside the library: memory short (errno \
            ENOMEM), or a fault it did not foresee */
#define QUENDLE_ERR_FORMAT                                                           \
    (-8) /* since 1.2: an input the call does not read, a capture of network packets \
            fed as stream bytes (quendle_pcr_analyser_message() says what it is) */

/*
 * Converts the timed caption script fileName into the SRT file targetName, echoing every
 * cue on standard output. Names are NUL-terminated UTF-16.
 * Returns 1 when the conversion succeeded, 0 when it failed (errno tells why),
 * QUENDLE_ERR_NULL or QUENDLE_ERR_EMPTY; the errors come before any file is opened.
 */
QUENDLE_EXPORT int QUENDLE_CALL quendle_conv(const uint16_t* fileName, const uint16_t* targetName);

/* The same with NUL-terminated UTF-8 names (on POSIX systems, any bytes the file system
 * holds). */
QUENDLE_EXPORT int QUENDLE_CALL quendle_conv_utf8(const char* fileName, const char* targetName);

/* The formats a conversion writes, and what stands between the lines of a caption in SRT. */
#define QUENDLE_FORMAT_SRT 0
#define QUENDLE_FORMAT_WEBVTT 1         /* "WEBVTT", times as 00:00:01.000, text escaped */
#define QUENDLE_LINE_BREAKS_SEPARATOR 0 /* the two characters \N, as quendle_conv writes */
#define QUENDLE_LINE_BREAKS_SRT 1       /* SRT's own line breaks, a caption line a line */

/*
 * How quendle_convert writes. The caller sets size to sizeof(quendle_conv_options); fields
 * may be added at the end in later versions, and the ones a caller does not know keep the
 * defaults that quendle_conv_options_default() sets.
 */
typedef struct quendle_conv_options {
    size_t size;
    int echo;        /* nonzero (the default): echo every cue on standard output */
    int line_breaks; /* SRT: QUENDLE_LINE_BREAKS_SEPARATOR (the default) or _SRT */
    int format;      /* QUENDLE_FORMAT_SRT (the default) or QUENDLE_FORMAT_WEBVTT */
} quendle_conv_options;

/*
 * Fills *options (up to options->size bytes) with the defaults, what quendle_conv writes.
 * Returns QUENDLE_OK, QUENDLE_ERR_NULL, or QUENDLE_ERR_SIZE when options->size is smaller
 * than the size member or ends inside a field.
 */
QUENDLE_EXPORT int QUENDLE_CALL quendle_conv_options_default(quendle_conv_options* options);

/*
 * Converts as quendle_conv does, in the form options give (NULL: the defaults). Names are
 * NUL-terminated UTF-16; quendle_convert_utf8 takes UTF-8 ones.
 * Returns 1 when the conversion succeeded, 0 when it failed (errno tells why),
 * QUENDLE_ERR_NULL, QUENDLE_ERR_EMPTY, QUENDLE_ERR_SIZE, or QUENDLE_ERR_RANGE for a format
 * or line breaks it does not know; the errors come before any file is opened.
 */
QUENDLE_EXPORT int QUENDLE_CALL quendle_convert(const uint16_t* fileName,
                                                const uint16_t* targetName,
                                                const quendle_conv_options* options);
QUENDLE_EXPORT int QUENDLE_CALL quendle_convert_utf8(const char* fileName, const char* targetName,
                                                     const quendle_conv_options* options);

/*
 * Judges whether the size bytes at data, one transport-stream packet, carry a PCR.
 * Returns 1 or 0, QUENDLE_ERR_NULL when data is null and size is not 0, or
 * QUENDLE_ERR_RANGE when the packet is too short for a byte that is read (byte 3, and
 * byte 5 when an adaptation field is signalled).
 */
QUENDLE_EXPORT int QUENDLE_CALL quendle_packet_has_pcr(const uint8_t* data, size_t size);

/*
 * Reads the PCR field of the packet (bytes 6 to 11, whether or not a PCR is signalled) and
 * stores it in *ms, in milliseconds.
 * Returns QUENDLE_OK, QUENDLE_ERR_NULL when ms is null or data is null with a size, or
 * QUENDLE_ERR_RANGE when the packet is shorter than 12 bytes.
 */
QUENDLE_EXPORT int QUENDLE_CALL quendle_packet_get_pcr(const uint8_t* data, size_t size,
                                                       double* ms);

/*
 * The clock check: an analyser of the program clock references of a transport stream,
 * behind an opaque handle. Create it, feed it the stream's bytes in pieces of any size,
 * finish it, read the figures of each PID, destroy it. One analyser belongs to one thread
 * at a time; separate analysers share nothing. The figures are those of CPCRAnalyser in
 * <quendle/CPCRAnalyser.h>; a figure with nothing to be computed from is NaN.
 */
typedef struct quendle_pcr_analyser quendle_pcr_analyser;

#define QUENDLE_PCR_REPETITION 0             /* value: the interval in ms */
#define QUENDLE_PCR_DISCONTINUITY 1          /* value: the interval in ms */
#define QUENDLE_PCR_ACCURACY 2               /* value: the accuracy in ns */
#define QUENDLE_PCR_DECLARED_DISCONTINUITY 3 /* value: NaN */
/* Since 1.1, only to quendle_pcr_analyser_set_event_callback(): */
#define QUENDLE_PCR_SYNC_LOSS 4         /* value: the stream offset of the first wrong sync byte */
#define QUENDLE_PCR_SYNC_BYTE 5         /* value: the stream offset of a wrong sync byte */
#define QUENDLE_PCR_CONTINUITY 6        /* value: the continuity_counter found */
#define QUENDLE_PCR_TRANSPORT_ERROR 7   /* value: NaN */
#define QUENDLE_PCR_WHOLE_STREAM 0xFFFF /* the pid of the stream's own events (sync) */

typedef struct quendle_pcr_event {
    uint64_t packet; /* number of the packet holding the PCR concerned, from 0 */
    uint16_t pid;
    int kind; /* QUENDLE_PCR_* */
    double value;
} quendle_pcr_event;

/* Called for every error as it is found; user is what was passed with the callback. */
typedef void(QUENDLE_CALL* quendle_pcr_event_callback)(const quendle_pcr_event* event, void* user);

/*
 * The figures of one PID. The caller sets size to sizeof(quendle_pcr_report); fields may be
 * added at the end in later versions, and a caller built against fewer gets only those.
 */
typedef struct quendle_pcr_report {
    size_t size;
    uint16_t pid;
    uint64_t pcrs;
    uint64_t intervals; /* measured intervals that are not negative */
    double interval_min_ms;
    double interval_mean_ms;
    double interval_max_ms;
    uint64_t repetition_errors;
    uint64_t discontinuity_errors;
    uint64_t declared_discontinuities;
    double bitrate_bps;
    uint64_t accuracy_pcrs;
    double accuracy_max_abs_ns;
    uint64_t accuracy_errors;
    /* Since 1.1: */
    uint64_t continuity_errors;
    uint64_t transport_errors;
    int constant_bitrate; /* 1 or 0 for the longest segment; -1 when none has 3 PCRs */
} quendle_pcr_report;

/*
 * Creates an analyser with the repetition limit max_interval_ms (100.0 is the default of the
 * broadcast guideline). Returns NULL when the limit is not a positive finite number (errno
 * EINVAL) or memory is short (errno ENOMEM).
 */
QUENDLE_EXPORT quendle_pcr_analyser* QUENDLE_CALL quendle_pcr_analyser_create(
    double max_interval_ms);

/* Sets the callback for events; NULL turns them off. Returns QUENDLE_OK or QUENDLE_ERR_NULL. */
QUENDLE_EXPORT int QUENDLE_CALL quendle_pcr_analyser_set_callback(
    quendle_pcr_analyser* analyser, quendle_pcr_event_callback callback, void* user);

/*
 * Feeds the next size bytes of the stream (packets of 188, 192 or 204 bytes, cut anywhere).
 * Returns QUENDLE_OK, QUENDLE_ERR_NULL, QUENDLE_ERR_STATE after finish or from the
 * callback, or QUENDLE_ERR_INTERNAL. Since 1.2, QUENDLE_ERR_FORMAT when the input is a pcap
 * or pcapng capture (told from its first 4 bytes), which is then not judged as a stream:
 * this and every later feed of it return QUENDLE_ERR_FORMAT, and the figures stay empty.
 */
QUENDLE_EXPORT int QUENDLE_CALL quendle_pcr_analyser_feed(quendle_pcr_analyser* analyser,
                                                          const uint8_t* data, size_t size);

/*
 * Ends the stream; the figures are final afterwards. Returns QUENDLE_OK, QUENDLE_ERR_NULL,
 * QUENDLE_ERR_STATE from the callback, or QUENDLE_ERR_INTERNAL; since 1.2,
 * QUENDLE_ERR_FORMAT for a capture (see quendle_pcr_analyser_feed()).
 */
QUENDLE_EXPORT int QUENDLE_CALL quendle_pcr_analyser_finish(quendle_pcr_analyser* analyser);

/* The number of PIDs that have PCRs; 0 for NULL. */
QUENDLE_EXPORT size_t QUENDLE_CALL quendle_pcr_analyser_pid_count(
    const quendle_pcr_analyser* analyser);

/* The number of packets taken; 0 for NULL. */
QUENDLE_EXPORT uint64_t QUENDLE_CALL quendle_pcr_analyser_packets(
    const quendle_pcr_analyser* analyser);

/*
 * Fills *report with the figures of the index-th PID, by increasing PID. Returns QUENDLE_OK,
 * QUENDLE_ERR_NULL, QUENDLE_ERR_RANGE when index is not below the PID count,
 * QUENDLE_ERR_SIZE when report->size is too small for its first two fields or ends inside a
 * field, QUENDLE_ERR_STATE from the callback, or QUENDLE_ERR_INTERNAL.
 */
QUENDLE_EXPORT int QUENDLE_CALL quendle_pcr_analyser_report(const quendle_pcr_analyser* analyser,
                                                            size_t index,
                                                            quendle_pcr_report* report);

/*
 * Since 1.1: sets the callback for every event, the stream's health included (the kinds
 * from QUENDLE_PCR_SYNC_LOSS on; the stream's own events have pid QUENDLE_PCR_WHOLE_STREAM
 * and the number of the last packet found before their place). It replaces the callback of
 * quendle_pcr_analyser_set_callback(), and NULL turns events off. Returns QUENDLE_OK,
 * QUENDLE_ERR_NULL, or QUENDLE_ERR_STATE from the callback.
 */
QUENDLE_EXPORT int QUENDLE_CALL quendle_pcr_analyser_set_event_callback(
    quendle_pcr_analyser* analyser, quendle_pcr_event_callback callback, void* user);

/* Since 1.1: the name of an event kind as the reports write it ("repetition", ...,
 * "transport-error"), a static string; NULL for a number that is no kind. */
QUENDLE_EXPORT const char* QUENDLE_CALL quendle_pcr_event_kind_name(int kind);

/*
 * Since 1.1: the figures of the stream as a whole. The caller sets size to
 * sizeof(quendle_pcr_stream_report); fields may be added at the end in later versions.
 */
typedef struct quendle_pcr_stream_report {
    size_t size;
    uint64_t packets;         /* found, damaged ones included */
    uint64_t packet_size;     /* 188, 192 or 204; 0 before any packet */
    uint64_t damaged_packets; /* found but not to be trusted, so not judged */
    uint64_t skipped_bytes;   /* in no packet, trailing bytes aside */
    uint64_t trailing_bytes;  /* after finish: at the end, not a whole packet */
    uint64_t sync_losses;
    uint64_t sync_byte_errors;
} quendle_pcr_stream_report;

/* Fills *report up to report->size bytes. Returns QUENDLE_OK, QUENDLE_ERR_NULL,
 * QUENDLE_ERR_SIZE (a size below the first field's end, or inside a field), or
 * QUENDLE_ERR_STATE from the callback. */
QUENDLE_EXPORT int QUENDLE_CALL quendle_pcr_analyser_stream(const quendle_pcr_analyser* analyser,
                                                            quendle_pcr_stream_report* report);

/*
 * Since 1.2: why the input cannot be judged as a stream, as the command line says it
 * ("no transport stream packets found (it is a pcap capture)"), or "" when it can; a
 * string valid until the next call with the analyser. NULL for NULL.
 */
QUENDLE_EXPORT const char* QUENDLE_CALL quendle_pcr_analyser_message(
    const quendle_pcr_analyser* analyser);

/*
 * Since 1.2: every PID that has PCRs or errors (continuity or transport errors of a PID
 * without PCRs included), where quendle_pcr_analyser_pid_count() and _report() give those
 * with PCRs only. The count is 0 for NULL; the report is filled as _report() fills it, the
 * index counting these PIDs by increasing PID.
 */
QUENDLE_EXPORT size_t QUENDLE_CALL quendle_pcr_analyser_all_pid_count(
    const quendle_pcr_analyser* analyser);
QUENDLE_EXPORT int QUENDLE_CALL quendle_pcr_analyser_all_report(
    const quendle_pcr_analyser* analyser, size_t index, quendle_pcr_report* report);

/* Frees the analyser; NULL is allowed. */
QUENDLE_EXPORT void QUENDLE_CALL quendle_pcr_analyser_destroy(quendle_pcr_analyser* analyser);

/*
 * The script check (CScriptCheck in <quendle/CScriptCheck.h>): what the conversion of a
 * script will lose or get wrong, and its cues that break subtitle quality rules, each
 * finding handed to a callback as it is found.
 */

#define QUENDLE_CHECK_ERROR 0
#define QUENDLE_CHECK_WARNING 1

/*
 * The limits of the quality rules; 0 turns a rule off. The caller sets size to
 * sizeof(quendle_check_rules); fields may be added at the end in later versions, and the
 * ones a caller does not know keep the netflix profile's values.
 */
typedef struct quendle_check_rules {
    size_t size;
    double max_line_width;
    double max_lines;
    double max_chars_per_second;
    double min_duration_ms;
    double max_duration_ms;
    double min_gap_ms;
    int east_asian_widths; /* nonzero: wide characters count 1, others 0.5 */
} quendle_check_rules;

/*
 * One finding, filled by the library and handed to the callback; the strings are valid
 * during the callback only. Later versions add members at the end only: a member is there
 * when it ends within size (from 1.2 on; a library of 1.1 fills the members up to message).
 */
typedef struct quendle_check_finding {
    const char* rule;
    int level; /* QUENDLE_CHECK_ERROR or QUENDLE_CHECK_WARNING */
    uint64_t line;
    uint64_t column; /* in code points */
    uint64_t cue;    /* 0 when the finding is about no cue */
    const char* message;
    /* Since 1.2: in display columns, as editors count (tab stops every 8, wide characters
     * 2). */
    uint64_t display_column;
    size_t size; /* since 1.2: the bytes of the struct the library filled */
} quendle_check_finding;

typedef void(QUENDLE_CALL* quendle_check_callback)(const quendle_check_finding* finding,
                                                   void* user);

/*
 * Fills *rules (up to rules->size bytes) with the limits of a profile: "netflix",
 * "netflix-ja" or "none". Returns QUENDLE_OK, QUENDLE_ERR_NULL, QUENDLE_ERR_SIZE when
 * rules->size is smaller than the size member, or QUENDLE_ERR_PROFILE.
 */
QUENDLE_EXPORT int QUENDLE_CALL quendle_check_rules_profile(quendle_check_rules* rules,
                                                            const char* profile);

/*
 * Checks the script fileName (NUL-terminated UTF-8; quendle_check takes UTF-16) with the
 * rules (NULL: the netflix profile), calling callback for every finding, and stores the
 * number of cues the conversion writes in *cues when cues is not NULL.
 * Returns 1 when the script was read to its end, 0 when it cannot be opened or read (errno
 * tells why), QUENDLE_ERR_NULL, QUENDLE_ERR_EMPTY, QUENDLE_ERR_SIZE, QUENDLE_ERR_RANGE for
 * a limit that is negative, infinite or NaN, or QUENDLE_ERR_INTERNAL.
 */
QUENDLE_EXPORT int QUENDLE_CALL quendle_check_utf8(const char* fileName,
                                                   const quendle_check_rules* rules,
                                                   quendle_check_callback callback, void* user,
                                                   uint64_t* cues);
QUENDLE_EXPORT int QUENDLE_CALL quendle_check(const uint16_t* fileName,
                                              const quendle_check_rules* rules,
                                              quendle_check_callback callback, void* user,
                                              uint64_t* cues);

/* Since 1.1: the calling thread's errno, for callers that cannot read it themselves (a
 * .NET host after a call that returned 0). */
QUENDLE_EXPORT int QUENDLE_CALL quendle_errno(void);

/* The library's version, "MAJOR.MINOR.PATCH", as a static string. */
QUENDLE_EXPORT const char* QUENDLE_CALL quendle_version(void);

/*
 * Since 1.2: the whole stream check (CStreamCheck in <quendle/CStreamCheck.h>): the
 * indicators of ETSI TR 101 290 and the programs view. Create a check, feed it the
 * stream's bytes, finish it, read its indicators, programs and PIDs, destroy it. The
 * indicators are numbered by their place in the catalogue (0 for 1.1 TS_sync_loss, ...,
 * 18 for 3.8 TDT_error), which quendle_stream_indicator_info() describes. Every struct
 * starts with its size, which the caller sets to sizeof the struct; fields may be added at
 * the end in later versions, and a caller built against fewer gets only those.
 */
typedef struct quendle_stream_check quendle_stream_check;

/* One row of the catalogue. The strings are static. */
typedef struct quendle_stream_indicator {
    size_t size;
    const char* number; /* "1.3", "2.3a" */
    const char* name;   /* "PAT_error" */
    int priority;       /* 1, 2 or 3 */
    int dvb_only;       /* 1: judged only with dvb set; else shown as information */
    const char* finds;  /* what is counted as an error */
    double limit;       /* the default limit in unit; 0 where there is none */
    const char* unit;   /* "ms", "ns" or "" */
    const char* option; /* the command line's option for the limit, or NULL */
} quendle_stream_indicator;

/* The number of indicators in the catalogue. */
QUENDLE_EXPORT size_t QUENDLE_CALL quendle_stream_indicator_count(void);

/* Fills *info with the index-th row. Returns QUENDLE_OK, QUENDLE_ERR_NULL, QUENDLE_ERR_RANGE
 * for an index not below the count, or QUENDLE_ERR_SIZE. */
QUENDLE_EXPORT int QUENDLE_CALL quendle_stream_indicator_info(size_t index,
                                                              quendle_stream_indicator* info);

/* What the check judges; a caller that does not know a field gets its default. */
typedef struct quendle_stream_check_options {
    size_t size;
    int dvb;                    /* 1: judge priority 3 too; default 0 */
    double max_pcr_interval_ms; /* 2.3a; default 100 */
    double max_pid_gap_ms;      /* 1.6; default 5000 */
    double max_pts_interval_ms; /* 2.5; default 700 */
    uint64_t max_events;        /* kept for the JSON, of each indicator; 0: all; default 100 */
} quendle_stream_check_options;

/* Fills *options with the defaults (options->size set by the caller). Returns QUENDLE_OK,
 * QUENDLE_ERR_NULL or QUENDLE_ERR_SIZE. */
QUENDLE_EXPORT int QUENDLE_CALL quendle_stream_check_defaults(
    quendle_stream_check_options* options);

/*
 * Creates a check; NULL options take the defaults. Returns NULL when a limit is not a
 * positive finite number or options->size is wrong (errno EINVAL), or memory is short
 * (errno ENOMEM).
 */
QUENDLE_EXPORT quendle_stream_check* QUENDLE_CALL quendle_stream_check_create(
    const quendle_stream_check_options* options);

/* Feeds the next size bytes of the stream (packets of 188, 192 or 204 bytes, cut
 * anywhere). Returns QUENDLE_OK, QUENDLE_ERR_NULL, QUENDLE_ERR_STATE after finish, or
 * QUENDLE_ERR_INTERNAL. */
QUENDLE_EXPORT int QUENDLE_CALL quendle_stream_check_feed(quendle_stream_check* check,
                                                          const uint8_t* data, size_t size);

/* Ends the stream; the results are final afterwards, and only then may they be read.
 * Returns QUENDLE_OK, QUENDLE_ERR_NULL or QUENDLE_ERR_INTERNAL. */
QUENDLE_EXPORT int QUENDLE_CALL quendle_stream_check_finish(quendle_stream_check* check);

/* Returns 1 when an indicator that counts (priorities 1 and 2, and 3 with dvb) found an
 * error, 0 when none did, QUENDLE_ERR_NULL, or QUENDLE_ERR_STATE before finish. */
QUENDLE_EXPORT int QUENDLE_CALL quendle_stream_check_failed(const quendle_stream_check* check);

/* One indicator's figures over the stream; a place not known is UINT64_MAX (packet,
 * position) or NaN (clock_ms). */
typedef struct quendle_stream_indicator_result {
    size_t size;
    uint64_t errors;
    int counts; /* 1 when its errors fail the check */
    uint64_t first_packet;
    uint64_t first_position;
    double first_clock_ms;
    uint64_t last_packet;
    uint64_t last_position;
    double last_clock_ms;
} quendle_stream_indicator_result;

/* Fills *result for the index-th indicator. Returns QUENDLE_OK, QUENDLE_ERR_NULL,
 * QUENDLE_ERR_RANGE, QUENDLE_ERR_SIZE or QUENDLE_ERR_STATE before finish. */
QUENDLE_EXPORT int QUENDLE_CALL quendle_stream_check_indicator(
    const quendle_stream_check* check, size_t index, quendle_stream_indicator_result* result);

/* Since 1.3: the clocks that intervals were measured on. */
#define QUENDLE_STREAM_CLOCK_NONE 0    /* no PCR and no arrival time: intervals not judged */
#define QUENDLE_STREAM_CLOCK_PCR 1     /* the PCRs of one PID */
#define QUENDLE_STREAM_CLOCK_ARRIVAL 2 /* the arrival time of each packet */

/* A program of the PAT. */
typedef struct quendle_stream_program {
    size_t size;
    uint16_t number;
    uint16_t pmt_pid;
    uint16_t pcr_pid; /* 0x1FFF: none, or no PMT seen */
    int pmt_version;  /* -1: no PMT seen */
    size_t streams;   /* for quendle_stream_check_program_stream() */
    /* Since 1.3: the clock its PMT and PTS intervals and its PIDs' absences were measured
     * on, its own PCRs or the stream's clock, as its "clock" in the JSON: a
     * QUENDLE_STREAM_CLOCK_ value, and the PID whose PCRs it is (0x1FFF for another kind). */
    int clock;
    uint16_t clock_pid;
} quendle_stream_program;

/* An elementary stream of a program. */
typedef struct quendle_stream_es {
    size_t size;
    uint16_t pid;
    uint8_t stream_type;
    const char* type_name; /* "H.264 video", ...: static */
    char language[4];      /* the ISO 639 code, NUL-terminated; empty without one */
    int scrambled;         /* 1 when its packets were seen scrambled */
} quendle_stream_es;

/* The number of programs; 0 for NULL or before finish. */
QUENDLE_EXPORT size_t QUENDLE_CALL quendle_stream_check_program_count(
    const quendle_stream_check* check);

/* Fills *program with the index-th program, by program number. Returns QUENDLE_OK,
 * QUENDLE_ERR_NULL, QUENDLE_ERR_RANGE, QUENDLE_ERR_SIZE or QUENDLE_ERR_STATE. */
QUENDLE_EXPORT int QUENDLE_CALL quendle_stream_check_program(const quendle_stream_check* check,
                                                             size_t index,
                                                             quendle_stream_program* program);

/* Fills *stream with the index-th stream of the program-th program, in its PMT's order. */
QUENDLE_EXPORT int QUENDLE_CALL quendle_stream_check_program_stream(
    const quendle_stream_check* check, size_t program, size_t index, quendle_stream_es* stream);

/*
 * Writes the result as the JSON document of `quendle ts --check --json` (without "file")
 * into buffer, NUL-terminated, when capacity holds it. Returns the document's length
 * without the NUL (so a capacity of that plus 1 is needed), or 0 for NULL check or before
 * finish.
 */
QUENDLE_EXPORT size_t QUENDLE_CALL quendle_stream_check_json(const quendle_stream_check* check,
                                                             char* buffer, size_t capacity);

/* Frees the check; NULL is allowed. */
QUENDLE_EXPORT void QUENDLE_CALL quendle_stream_check_destroy(quendle_stream_check* check);

/*
 * Since 1.2: the live check, for a host that receives datagrams itself (its own sockets, a
 * capture card) and hands each over with its arrival time. Create it for a number of
 * sources, feed each datagram with the source it came on, close an interval whenever the
 * host wants its figures, read each flow's, destroy it. Flows are numbered in the order
 * they first appeared, source by source. One thread at a time; no callback.
 */
typedef struct quendle_live_check quendle_live_check;

/* A flow's figures over an interval, or since the check began. */
typedef struct quendle_live_figures {
    size_t size;
    uint64_t datagrams;
    uint64_t transport_packets;
    uint64_t media_loss;        /* transport packets lost or out of order (MLR, summed) */
    double delay_factor_max_ms; /* the highest DF of a second; NaN before one */
    int64_t rtp_lost;           /* RTP datagrams expected but not received */
    uint64_t rtp_duplicates;
    uint64_t rtp_reordered;
    uint64_t clock_errors;     /* of the clock check, every kind */
    uint64_t indicator_errors; /* of the whole stream check, every indicator */
    /* The clock against arrival time, of the PID farthest off; NaN without PCRs: the
     * farthest PCR from the clock fitted over the interval's PCRs (since the start, of any
     * interval), and that clock's frequency offset (since the start, between the first
     * interval's fitted clock and the last one's). */
    double pcr_jitter_max_ns;
    double frequency_offset_hz;
} quendle_live_figures;

/* Creates a check of `sources` sources (at least 1). Returns NULL with errno EINVAL for 0,
 * or ENOMEM. */
QUENDLE_EXPORT quendle_live_check* QUENDLE_CALL quendle_live_check_create(size_t sources);

/* Feeds one UDP datagram of `source`: its arrival in ns since 1970 (arrivals in order
 * within a source), its sender and destination (16 bytes each, IPv4 in the first 4, with
 * ipv6 0) with their ports, and its payload. Returns QUENDLE_OK, QUENDLE_ERR_NULL,
 * QUENDLE_ERR_RANGE for a source not below the count, or QUENDLE_ERR_INTERNAL. */
QUENDLE_EXPORT int QUENDLE_CALL quendle_live_check_feed(quendle_live_check* check, size_t source,
                                                        int64_t arrival_ns, int ipv6,
                                                        const uint8_t* sender, uint16_t sender_port,
                                                        const uint8_t* destination,
                                                        uint16_t destination_port,
                                                        const uint8_t* payload, size_t size);

/* Ends the interval at end_ns and takes every flow's figures for reading. Returns
 * QUENDLE_OK, QUENDLE_ERR_NULL or QUENDLE_ERR_INTERNAL. */
QUENDLE_EXPORT int QUENDLE_CALL quendle_live_check_close_interval(quendle_live_check* check,
                                                                  int64_t end_ns);

/* The flows of the interval closed last. */
QUENDLE_EXPORT size_t QUENDLE_CALL quendle_live_check_flow_count(const quendle_live_check* check);

/* Fills *interval and *total (either may be NULL; each with its size set) for the index-th
 * flow of the interval closed last. Returns QUENDLE_OK, QUENDLE_ERR_NULL, QUENDLE_ERR_RANGE
 * or QUENDLE_ERR_SIZE. */
QUENDLE_EXPORT int QUENDLE_CALL quendle_live_check_flow(const quendle_live_check* check,
                                                        size_t index,
                                                        quendle_live_figures* interval,
                                                        quendle_live_figures* total);

/* Frees the check; NULL is allowed. */
QUENDLE_EXPORT void QUENDLE_CALL quendle_live_check_destroy(quendle_live_check* check);

#ifdef __cplusplus
}
#endif

#endif /* QUENDLE_QUENDLE_H */
