// SPDX-License-Identifier: MIT
#include <quendle/CStreamCheck.h>
#include <quendle/detail/JsonText.h>

#include "transport/PrefixClock.h"

#include <cstdint>
#include <string>

namespace Quendle {

namespace {

using detail::AppendJsonNumber;
using detail::AppendJsonString;

// Starts with a comma, so the object being written must already hold a member; the first member of
// each object is therefore written by hand. The name goes in unescaped and has to be a plain
// literal: "dvb" appends `, "dvb": ` and leaves the value to the caller.
void AppendKey(std::string& out, const char* name) {
    out += ", \"";
    out += name;
    out += "\": ";
}

void AppendCount(std::string& out, const char* name, std::uint64_t value) {
    AppendKey(out, name);
    AppendJsonNumber(out, value);
}

// Writes bare members, with neither braces nor a leading comma, so that AppendPlace can wrap them
// in an object of their own while events and version changes mix them with their other members. A
// packet or position equal to kUnknown becomes null, so the sentinel never shows up as a number.
void AppendPlaceFields(std::string& out, const StreamPlace& place) {
    out += "\"packet\": ";
    if (place.packet == StreamPlace::kUnknown) {
        out += "null";
    } else {
        AppendJsonNumber(out, place.packet);
    }
    out += ", \"position\": ";
    if (place.position == StreamPlace::kUnknown) {
        out += "null";
    } else {
        AppendJsonNumber(out, place.position);
    }
    out += ", \"clock_ms\": ";
    AppendJsonNumber(out, place.clockMs);
}

// When `known` is false the key stays and its value is null, so readers find the same members in
// every row and `place` is not looked at.
void AppendPlace(std::string& out, const char* name, const StreamPlace& place, bool known) {
    AppendKey(out, name);
    if (!known) {
        out += "null";
        return;
    }
    out += '{';
    AppendPlaceFields(out, place);
    out += '}';
}

// Has no leading comma, so it must come first in its object; what follows can use AppendKey or
// AppendCount.
void AppendIdentity(std::string& out, const StreamIndicatorInfo& row) {
    out += "\"number\": ";
    AppendJsonString(out, row.number);
    out += ", \"name\": ";
    AppendJsonString(out, row.name);
}

// The indicators that found errors for a program or a PID.
void AppendErrors(std::string& out,
                  const std::array<std::uint64_t, kStreamIndicatorCount>& errors) {
    // `errors` runs parallel to kStreamIndicators: index i is both the tally and the row that
    // names it, so the two must keep one order. Zero tallies are skipped, and a program or PID
    // without errors gets an empty array.
    AppendKey(out, "indicators");
    out += '[';
    bool first = true;
    for (std::size_t i = 0; i < kStreamIndicatorCount; ++i) {
        if (errors[i] == 0) {
            continue;
        }
        // The separator hangs on `first`, not on i, because the first entry written need not be
        // index 0. With errors only at 2 and 5, index 2 opens with `{` and index 5 with `, {`.
        out += first ? "{" : ", {";
        first = false;
        AppendIdentity(out, kStreamIndicators[i]);
        AppendCount(out, "errors", errors[i]);
        out += '}';
    }
    out += ']';
}

// Writes only the value; the caller has written the key.
void AppendPid(std::string& out, std::uint16_t pid) {
    if (pid == StreamCheckEvent::kNoPid) {
        out += "null";
    } else {
        AppendJsonNumber(out, std::uint64_t{pid});
    }
}

// Serves every signed field whose negative value means "not known": program numbers,
// transport_stream_id and table versions. The test has to precede the cast, which would turn -1
// into 18446744073709551615. Zero is a real value and is written as 0.
void AppendProgram(std::string& out, std::int32_t program) {
    if (program < 0) {
        out += "null";
    } else {
        AppendJsonNumber(out, static_cast<std::uint64_t>(program));
    }
}

}  // namespace

// Builds the document front to back in one string, so the order of the statements is the order of
// the members. The text ends in one line end, which StreamCaptureJson strips when it nests the
// document.
std::string StreamCheckJson(const StreamCheckResult& r, std::optional<std::string_view> file) {
    std::string out = "{";
    // Tests whether a name was given, not whether it is empty: without one the member is left out
    // altogether. The separator is written inside the branch, so "clock" can follow the opening
    // brace in either case.
    if (file) {
        out += "\"file\": ";
        AppendJsonString(out, *file);
        out += ", ";
    }
    out += "\"clock\": {\"kind\": ";
    AppendJsonString(out, StreamClockName(r.clock));
    out += ", \"pid\": ";
    // clockPid has a meaning only when the clock is a PCR; for the other kinds the PID is null.
    if (r.clock == StreamClockKind::PCR) {
        AppendJsonNumber(out, std::uint64_t{r.clockPid});
    } else {
        out += "null";
    }
    AppendKey(out, "duration_ms");
    AppendJsonNumber(out, r.durationMs);
    // Why the arrival the input offered is not the clock; null when none was refused.
    AppendKey(out, "reason");
    if (r.prefixesNotAClock) {
        AppendJsonString(out, detail::kPrefixesNotAClock);
    } else {
        out += "null";
    }
    out += '}';
    AppendKey(out, "dvb");
    out += r.options.dvb ? "true" : "false";
    AppendCount(out, "packets", r.packets);
    AppendCount(out, "packet_size", r.packetSize);
    AppendCount(out, "damaged_packets", r.damagedPackets);
    AppendKey(out, "failed");
    out += r.failed ? "true" : "false";

    AppendKey(out, "indicators");
    out += '[';
    for (std::size_t i = 0; i < kStreamIndicatorCount; ++i) {
        const StreamIndicatorInfo& row = kStreamIndicators[i];
        const IndicatorTally& tally = r.indicators[i];
        // Priorities 1 and 2 count whatever the options; priority 3 counts only with dvb set.
        const bool counts = row.priority < 3 || r.options.dvb;
        // UnreferencedPid is judged even when dvb is off. Any other priority 3 row then has both
        // flags false, so a reader can tell its zero errors from a check that ran and found none.
        const bool judged =
            counts || static_cast<StreamIndicator>(i) == StreamIndicator::UnreferencedPid;
        out += i == 0 ? "{" : ",\n  {";
        AppendIdentity(out, row);
        AppendCount(out, "priority", static_cast<std::uint64_t>(row.priority));
        AppendKey(out, "judged");
        out += judged ? "true" : "false";
        AppendKey(out, "counts");
        out += counts ? "true" : "false";
        AppendKey(out, "limit");
        // The table's limit is only the default. The three indicators below take theirs from the
        // options, so the document shows the limit the caller chose; an indicator whose limit
        // becomes an option needs a case here too.
        double limit = row.limit;
        switch (static_cast<StreamIndicator>(i)) {
            case StreamIndicator::Pid:
                limit = r.options.maxPidGapMs;
                break;
            case StreamIndicator::PcrRepetition:
                limit = r.options.maxPcrIntervalMs;
                break;
            case StreamIndicator::Pts:
                limit = r.options.maxPtsIntervalMs;
                break;
            default:
                break;
        }
        // Zero stands for "no limit" and is written as null.
        if (limit == 0.0) {
            out += "null";
        } else {
            AppendJsonNumber(out, limit);
        }
        AppendKey(out, "unit");
        AppendJsonString(out, row.unit);
        AppendCount(out, "errors", tally.errors);
        // `first` and `last` mean something only once an error was counted, so both are null while
        // the tally is zero.
        AppendPlace(out, "first", tally.first, tally.errors != 0);
        AppendPlace(out, "last", tally.last, tally.errors != 0);
        out += '}';
    }
    out += ']';

    AppendKey(out, "transport_stream_id");
    // Reuses AppendProgram for its rule that a negative value is null, here and for the PAT
    // version.
    AppendProgram(out, r.transportStreamId);
    AppendKey(out, "pat_version");
    AppendProgram(out, r.patVersion);
    AppendKey(out, "programs");
    out += '[';
    for (std::size_t p = 0; p < r.programs.size(); ++p) {
        const ProgramInfo& program = r.programs[p];
        out += p == 0 ? "\n  {\"number\": " : ",\n  {\"number\": ";
        AppendJsonNumber(out, std::uint64_t{program.number});
        AppendCount(out, "pmt_pid", program.pmtPid);
        AppendKey(out, "pcr_pid");
        // Until a PMT was applied (version below 0) the program's PCR PID is not known, so kNoPid
        // is passed in place of whatever the field holds, and null is written.
        AppendPid(out, program.pmtVersion < 0 ? StreamCheckEvent::kNoPid : program.pcrPid);
        AppendKey(out, "pmt_version");
        AppendProgram(out, program.pmtVersion);
        // The clock its PMT, PID and PTS intervals were measured on: its own PCRs, or the stream's.
        const ProgramClock clock = ClockOf(r, program);
        AppendKey(out, "clock");
        out += "{\"kind\": ";
        AppendJsonString(out, StreamClockName(clock.kind));
        out += ", \"pid\": ";
        // Same rule as for the stream's clock: a PID is given only when the program is timed on
        // PCRs.
        if (clock.kind == StreamClockKind::PCR) {
            AppendJsonNumber(out, std::uint64_t{clock.pid});
        } else {
            out += "null";
        }
        out += '}';
        AppendKey(out, "streams");
        out += '[';
        for (std::size_t s = 0; s < program.streams.size(); ++s) {
            const ProgramStreamInfo& stream = program.streams[s];
            out += s == 0 ? "{\"pid\": " : ", {\"pid\": ";
            AppendJsonNumber(out, std::uint64_t{stream.pid});
            AppendCount(out, "stream_type", stream.streamType);
            AppendKey(out, "type");
            AppendJsonString(out, stream.typeName);
            AppendKey(out, "language");
            // An empty language means none was given, and is written as null rather than as an
            // empty string.
            if (stream.language.empty()) {
                out += "null";
            } else {
                AppendJsonString(out, stream.language);
            }
            AppendKey(out, "scrambled");
            out += stream.scrambled ? "true" : "false";
            out += '}';
        }
        out += ']';
        // Adds the "indicators" member with its own leading comma, so it has to come after the
        // streams array is closed and before the program's brace.
        AppendErrors(out, program.errors);
        out += '}';
    }
    out += ']';

    AppendKey(out, "pids");
    out += '[';
    for (std::size_t i = 0; i < r.pids.size(); ++i) {
        const PidInfo& pid = r.pids[i];
        out += i == 0 ? "\n  {\"pid\": " : ",\n  {\"pid\": ";
        AppendJsonNumber(out, std::uint64_t{pid.pid});
        AppendKey(out, "role");
        AppendJsonString(out, pid.role);
        AppendCount(out, "packets", pid.packets);
        AppendCount(out, "scrambled_packets", pid.scrambledPackets);
        AppendKey(out, "bitrate_bps");
        AppendJsonNumber(out, pid.bitrateBps);
        AppendKey(out, "referenced");
        out += pid.referenced ? "true" : "false";
        AppendCount(out, "pts", pid.pts);
        // The same form as for programs, listing only the indicators that found errors on this
        // PID.
        AppendErrors(out, pid.errors);
        out += '}';
    }
    out += ']';
    AppendKey(out, "unreferenced_pids");
    out += '[';
    for (std::size_t i = 0; i < r.unreferencedPids.size(); ++i) {
        // Bare numbers, unlike the arrays of objects above, so only the separator differs between
        // the first entry and the rest.
        out += i == 0 ? "" : ", ";
        AppendJsonNumber(out, std::uint64_t{r.unreferencedPids[i]});
    }
    out += ']';

    AppendKey(out, "version_changes");
    out += '[';
    for (std::size_t i = 0; i < r.versionChanges.size(); ++i) {
        const TableVersionChange& change = r.versionChanges[i];
        out += i == 0 ? "{\"table\": " : ", {\"table\": ";
        AppendJsonString(out, change.table);
        AppendKey(out, "program");
        AppendProgram(out, change.program);
        // Both versions are cast to unsigned and have no null form, unlike the program above, so a
        // change must carry two versions of zero or more.
        AppendCount(out, "from", static_cast<std::uint64_t>(change.from));
        AppendCount(out, "to", static_cast<std::uint64_t>(change.to));
        // AppendPlaceFields brings no leading comma, so the separator is written here; the events
        // below do the same.
        out += ", ";
        AppendPlaceFields(out, change.place);
        out += '}';
    }
    out += ']';

    AppendKey(out, "events");
    out += '[';
    for (std::size_t i = 0; i < r.events.size(); ++i) {
        const StreamCheckEvent& event = r.events[i];
        out += i == 0 ? "\n  {" : ",\n  {";
        // Looks up the indicator's row from the event's enum value, so an event carries the same
        // number and name as its entry under "indicators".
        AppendIdentity(out, Indicator(event.indicator));
        AppendKey(out, "cause");
        AppendJsonString(out, event.cause);
        out += ", ";
        AppendPlaceFields(out, event.place);
        AppendKey(out, "pid");
        AppendPid(out, event.pid);
        AppendKey(out, "program");
        AppendProgram(out, event.program);
        AppendKey(out, "value");
        AppendJsonNumber(out, event.value);
        out += '}';
    }
    out += ']';
    // Tells readers whether the list above is complete: the events left out of it are counted
    // here.
    AppendCount(out, "events_dropped", r.eventsDropped);
    out += "}\n";
    return out;
}

}  // namespace Quendle
