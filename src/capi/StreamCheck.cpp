// SPDX-License-Identifier: MIT
// The C face of the whole stream check: CStreamCheck and its catalogue of indicators.
#include <quendle/CStreamCheck.h>
#include <quendle/StreamIndicators.h>
#include <quendle/quendle.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "capi/CallStatus.h"
#include "capi/StructSize.h"
#include "transport/PsiSections.h"

// Wraps the whole stream check in a handle with two phases: data is fed until finish succeeds, and
// only then can the verdict, indicators, programs, streams and JSON be read. The finished flag
// separates the phases, and calls made in the wrong one return a state error or zero. The
// indicator catalogue and the default options need no handle. Structs cross the interface by the
// size their caller sets: each is checked against a field table, filled in full locally and then
// copied out up to that size.
struct quendle_stream_check {
    explicit quendle_stream_check(const Quendle::StreamCheckOptions& options) : check(options) {}
    Quendle::CStreamCheck check;
    // Set only after Finish has returned without throwing.
    bool finished = false;
};

namespace {

using Quendle::detail::EndsInsideField;

// These tables give the size check the bounds of each field. A field missing from its table could
// be cut in half by a caller's size without being noticed.
constexpr std::size_t kIndicatorFields[][2] = {
    QUENDLE_FIELD(quendle_stream_indicator, size),
    QUENDLE_FIELD(quendle_stream_indicator, number),
    QUENDLE_FIELD(quendle_stream_indicator, name),
    QUENDLE_FIELD(quendle_stream_indicator, priority),
    QUENDLE_FIELD(quendle_stream_indicator, dvb_only),
    QUENDLE_FIELD(quendle_stream_indicator, finds),
    QUENDLE_FIELD(quendle_stream_indicator, limit),
    QUENDLE_FIELD(quendle_stream_indicator, unit),
    QUENDLE_FIELD(quendle_stream_indicator, option),
};
constexpr std::size_t kOptionsFields[][2] = {
    QUENDLE_FIELD(quendle_stream_check_options, size),
    QUENDLE_FIELD(quendle_stream_check_options, dvb),
    QUENDLE_FIELD(quendle_stream_check_options, max_pcr_interval_ms),
    QUENDLE_FIELD(quendle_stream_check_options, max_pid_gap_ms),
    QUENDLE_FIELD(quendle_stream_check_options, max_pts_interval_ms),
    QUENDLE_FIELD(quendle_stream_check_options, max_events),
};
constexpr std::size_t kResultFields[][2] = {
    QUENDLE_FIELD(quendle_stream_indicator_result, size),
    QUENDLE_FIELD(quendle_stream_indicator_result, errors),
    QUENDLE_FIELD(quendle_stream_indicator_result, counts),
    QUENDLE_FIELD(quendle_stream_indicator_result, first_packet),
    QUENDLE_FIELD(quendle_stream_indicator_result, first_position),
    QUENDLE_FIELD(quendle_stream_indicator_result, first_clock_ms),
    QUENDLE_FIELD(quendle_stream_indicator_result, last_packet),
    QUENDLE_FIELD(quendle_stream_indicator_result, last_position),
    QUENDLE_FIELD(quendle_stream_indicator_result, last_clock_ms),
};
constexpr std::size_t kProgramFields[][2] = {
    QUENDLE_FIELD(quendle_stream_program, size),
    QUENDLE_FIELD(quendle_stream_program, number),
    QUENDLE_FIELD(quendle_stream_program, pmt_pid),
    QUENDLE_FIELD(quendle_stream_program, pcr_pid),
    QUENDLE_FIELD(quendle_stream_program, pmt_version),
    QUENDLE_FIELD(quendle_stream_program, streams),
    QUENDLE_FIELD(quendle_stream_program, clock),
    QUENDLE_FIELD(quendle_stream_program, clock_pid),
};
constexpr std::size_t kStreamFields[][2] = {
    QUENDLE_FIELD(quendle_stream_es, size),        QUENDLE_FIELD(quendle_stream_es, pid),
    QUENDLE_FIELD(quendle_stream_es, stream_type), QUENDLE_FIELD(quendle_stream_es, type_name),
    QUENDLE_FIELD(quendle_stream_es, language),    QUENDLE_FIELD(quendle_stream_es, scrambled),
};

// Whether a caller's struct can be filled: a size that covers at least the size member and
// does not end inside a field.
template <class Struct, std::size_t N>
bool Fits(const Struct& s, const std::size_t (&fields)[N][2]) noexcept {
    // The lower bound comes first because a smaller size would not even cover the member it is
    // stored in.
    return s.size >= sizeof(std::size_t) && !EndsInsideField(s.size, fields);
}

// Copies the library's full struct into the caller's, up to the caller's size.
template <class Struct>
void CopyOut(const Struct& full, Struct& to) noexcept {
    // The saved size is written back after the copy, which has overwritten it. That is why callers
    // of this function may leave full.size at zero. A caller's struct longer than the library's
    // keeps its extra bytes as they were.
    const std::size_t size = to.size;
    std::memcpy(&to, &full, std::min(size, sizeof full));
    to.size = size;
}

// Maps the library's enumeration to the interface's constants explicitly, so the two may be
// numbered differently. A value outside the listed kinds also yields QUENDLE_STREAM_CLOCK_NONE.
int ClockNumber(Quendle::StreamClockKind kind) noexcept {
    switch (kind) {
        case Quendle::StreamClockKind::PCR:
            return QUENDLE_STREAM_CLOCK_PCR;
        case Quendle::StreamClockKind::Arrival:
            return QUENDLE_STREAM_CLOCK_ARRIVAL;
        case Quendle::StreamClockKind::None:
            break;
    }
    return QUENDLE_STREAM_CLOCK_NONE;
}

// Reads the defaults from a default-constructed StreamCheckOptions, so they are defined in one
// place and the C side follows when they change.
quendle_stream_check_options Defaults() noexcept {
    const Quendle::StreamCheckOptions d;
    quendle_stream_check_options o{};
    o.size = sizeof o;
    o.dvb = d.dvb ? 1 : 0;
    o.max_pcr_interval_ms = d.maxPcrIntervalMs;
    o.max_pid_gap_ms = d.maxPidGapMs;
    o.max_pts_interval_ms = d.maxPtsIntervalMs;
    o.max_events = d.keepEvents;
    return o;
}

}  // namespace

extern "C" {

size_t QUENDLE_CALL quendle_stream_indicator_count(void) {
    return Quendle::kStreamIndicatorCount;
}

int QUENDLE_CALL quendle_stream_indicator_info(size_t index, quendle_stream_indicator* info) {
    if (info == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    // The size is checked before the index, so a call with both wrong reports the size error.
    if (!Fits(*info, kIndicatorFields)) {
        return QUENDLE_ERR_SIZE;
    }
    if (index >= Quendle::kStreamIndicatorCount) {
        return QUENDLE_ERR_RANGE;
    }
    // The strings handed out below belong to the library's table, so the caller must not free
    // them.
    const Quendle::StreamIndicatorInfo& row = Quendle::kStreamIndicators[index];
    quendle_stream_indicator full{};
    full.number = row.number;
    full.name = row.name;
    full.priority = row.priority;
    full.dvb_only = row.dvbOnly ? 1 : 0;
    full.finds = row.finds;
    full.limit = row.limit;
    full.unit = row.unit;
    full.option = row.option;
    CopyOut(full, *info);
    return QUENDLE_OK;
}

int QUENDLE_CALL quendle_stream_check_defaults(quendle_stream_check_options* options) {
    if (options == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    // The caller must set the size even though this call only writes: it tells how much room there
    // is.
    if (!Fits(*options, kOptionsFields)) {
        return QUENDLE_ERR_SIZE;
    }
    CopyOut(Defaults(), *options);
    return QUENDLE_OK;
}

quendle_stream_check* QUENDLE_CALL quendle_stream_check_create(
    const quendle_stream_check_options* options) {
    // Starting from the defaults and laying the caller's bytes over them means that fields beyond
    // a shorter struct keep their default values. A struct that ends after max_pcr_interval_ms,
    // for example, still gets the default max_pid_gap_ms. Null options give the defaults
    // throughout.
    quendle_stream_check_options given = Defaults();
    if (options != nullptr) {
        if (!Fits(*options, kOptionsFields)) {
            errno = EINVAL;
            return nullptr;
        }
        // This also replaces given.size, which is not read afterwards.
        std::memcpy(&given, options, std::min(options->size, sizeof given));
    }
    Quendle::StreamCheckOptions o;
    o.dvb = given.dvb != 0;
    o.maxPcrIntervalMs = given.max_pcr_interval_ms;
    o.maxPidGapMs = given.max_pid_gap_ms;
    o.maxPtsIntervalMs = given.max_pts_interval_ms;
    o.keepEvents = given.max_events;
    try {
        return std::make_unique<quendle_stream_check>(o).release();
    } catch (const std::invalid_argument&) {
        errno = EINVAL;
    } catch (...) {
        errno = ENOMEM;
    }
    return nullptr;
}

int QUENDLE_CALL quendle_stream_check_feed(quendle_stream_check* check, const uint8_t* data,
                                           size_t size) {
    // Null data with a size of zero is allowed and still reaches Feed as an empty piece.
    if (check == nullptr || (data == nullptr && size != 0)) {
        return QUENDLE_ERR_NULL;
    }
    if (check->finished) {
        return QUENDLE_ERR_STATE;
    }
    // StatusOf keeps exceptions from crossing into C: anything Feed throws becomes
    // QUENDLE_ERR_INTERNAL.
    return Quendle::capi::StatusOf([check, data, size] {
        check->check.Feed(data, size);
        return QUENDLE_OK;
    });
}

int QUENDLE_CALL quendle_stream_check_finish(quendle_stream_check* check) {
    if (check == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    return Quendle::capi::StatusOf([check] {
        check->check.Finish();
        // Comes after Finish on purpose: if that throws, the flag stays false and the results
        // remain closed to the reading functions.
        check->finished = true;
        return QUENDLE_OK;
    });
}

int QUENDLE_CALL quendle_stream_check_failed(const quendle_stream_check* check) {
    if (check == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (!check->finished) {
        return QUENDLE_ERR_STATE;
    }
    // The return value carries either the verdict, 1 or 0, or an error status, so callers must
    // tell a failed stream from a failed call.
    return check->check.Result().failed ? 1 : 0;
}

int QUENDLE_CALL quendle_stream_check_indicator(const quendle_stream_check* check, size_t index,
                                                quendle_stream_indicator_result* result) {
    if (check == nullptr || result == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (!Fits(*result, kResultFields)) {
        return QUENDLE_ERR_SIZE;
    }
    if (index >= Quendle::kStreamIndicatorCount) {
        return QUENDLE_ERR_RANGE;
    }
    if (!check->finished) {
        return QUENDLE_ERR_STATE;
    }
    const Quendle::StreamCheckResult& r = check->check.Result();
    const Quendle::IndicatorTally& tally = r.indicators[index];
    quendle_stream_indicator_result full{};
    full.errors = tally.errors;
    // Tells whether the indicator counts under the options used: priorities below 3 do in any
    // case, others only with the dvb option. Priority 2 without dvb gives 1, priority 3 without
    // dvb gives 0, and priority 3 with dvb gives 1. The error figures are filled in either way.
    full.counts = Quendle::kStreamIndicators[index].priority < 3 || r.options.dvb ? 1 : 0;
    full.first_packet = tally.first.packet;
    full.first_position = tally.first.position;
    full.first_clock_ms = tally.first.clockMs;
    full.last_packet = tally.last.packet;
    full.last_position = tally.last.position;
    full.last_clock_ms = tally.last.clockMs;
    CopyOut(full, *result);
    return QUENDLE_OK;
}

size_t QUENDLE_CALL quendle_stream_check_program_count(const quendle_stream_check* check) {
    // Zero stands for a null handle and an unfinished check as well as for a stream without
    // programs.
    return check == nullptr || !check->finished ? 0 : check->check.Result().programs.size();
}

int QUENDLE_CALL quendle_stream_check_program(const quendle_stream_check* check, size_t index,
                                              quendle_stream_program* program) {
    if (check == nullptr || program == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (!Fits(*program, kProgramFields)) {
        return QUENDLE_ERR_SIZE;
    }
    // The state is tested before the index because the number of programs is only settled once the
    // check has finished.
    if (!check->finished) {
        return QUENDLE_ERR_STATE;
    }
    const auto& programs = check->check.Result().programs;
    if (index >= programs.size()) {
        return QUENDLE_ERR_RANGE;
    }
    const Quendle::ProgramInfo& p = programs[index];
    quendle_stream_program full{};
    full.number = p.number;
    full.pmt_pid = p.pmtPid;
    full.pcr_pid = p.pcrPid;
    full.pmt_version = p.pmtVersion;
    // Gives the caller the upper bound for the index of quendle_stream_check_program_stream.
    full.streams = p.streams.size();
    // The clock is worked out from the whole result together with the program, and its PID is
    // reported separately from the program's own pcr_pid.
    const Quendle::ProgramClock clock = Quendle::ClockOf(check->check.Result(), p);
    full.clock = ClockNumber(clock.kind);
    full.clock_pid = clock.pid;
    CopyOut(full, *program);
    return QUENDLE_OK;
}

int QUENDLE_CALL quendle_stream_check_program_stream(const quendle_stream_check* check,
                                                     size_t program, size_t index,
                                                     quendle_stream_es* stream) {
    if (check == nullptr || stream == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (!Fits(*stream, kStreamFields)) {
        return QUENDLE_ERR_SIZE;
    }
    if (!check->finished) {
        return QUENDLE_ERR_STATE;
    }
    const auto& programs = check->check.Result().programs;
    // The program index must be tested first, since the second test already uses it to reach the
    // stream list.
    if (program >= programs.size() || index >= programs[program].streams.size()) {
        return QUENDLE_ERR_RANGE;
    }
    const Quendle::ProgramStreamInfo& s = programs[program].streams[index];
    quendle_stream_es full{};
    full.pid = s.pid;
    full.stream_type = s.streamType;
    // The static name, not the result's copy, so that it outlives the check.
    full.type_name = Quendle::detail::StreamTypeName(s.streamType);
    // At most three bytes are copied, and a shorter code leaves the rest zero because the struct
    // starts zeroed.
    std::memcpy(full.language, s.language.data(), std::min<std::size_t>(s.language.size(), 3));
    full.scrambled = s.scrambled ? 1 : 0;
    CopyOut(full, *stream);
    return QUENDLE_OK;
}

// Returns the length of the document without the terminating zero, whether or not it was copied. A
// caller can ask with a null buffer first and then pass at least one byte more than the result.
// Zero means a null handle, an unfinished check or a failure.
size_t QUENDLE_CALL quendle_stream_check_json(const quendle_stream_check* check, char* buffer,
                                              size_t capacity) {
    if (check == nullptr || !check->finished) {
        return 0;
    }
    try {
        // The document is built anew on each call, so asking for the length and then fetching the
        // text does the work twice.
        const std::string document = Quendle::StreamCheckJson(check->check.Result(), std::nullopt);
        // The comparison is strict to leave room for the terminator: a document of 100 bytes needs
        // a capacity of 101. With 100 the buffer stays untouched and 100 is still returned, so the
        // caller must compare the result with its capacity.
        if (buffer != nullptr && capacity > document.size()) {
            std::memcpy(buffer, document.data(), document.size());
            buffer[document.size()] = '\0';
        }
        return document.size();
    } catch (...) {
        return 0;
    }
}

void QUENDLE_CALL quendle_stream_check_destroy(quendle_stream_check* check) {
    // Takes back the ownership that create released. Pointers into the handle's results end here,
    // while the type names from quendle_stream_check_program_stream stay valid.
    std::unique_ptr<quendle_stream_check> owned(check);
}

}  // extern "C"
