// SPDX-License-Identifier: MIT
#include "TsCommand.h"

#include <quendle/CCaptureReader.h>
#include <quendle/CStreamCheck.h>
#include <quendle/PacketInput.h>
#include <quendle/StreamFlowChecks.h>
#include <quendle/StreamIndicators.h>
#include <quendle/StreamInput.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <quendle/detail/JsonText.h>

#include "Options.h"

namespace Quendle::tool {

namespace {

// What RunTs gathers from the command line and hands unchanged to each input. The stream member
// goes as it is into CStreamCheck for a plain stream and into CStreamFlowChecks for a capture, so
// a limit set there applies to both.
struct TsOptions {
    bool check = false;
    bool json = false;
    // Looked at only together with check, and only to leave out the lines written while reading;
    // the report at the end is the same with or without it. JSON output drops those lines too.
    bool quiet = false;
    StreamCheckOptions stream;
};

// An unknown packet index prints as "-", and a place whose clock is not finite gets no time at
// all, so a stream without a clock still yields a usable "packet N".
std::string PlaceText(const StreamPlace& place) {
    std::string text = "packet ";
    text += place.packet == StreamPlace::kUnknown ? "-" : std::to_string(place.packet);
    if (std::isfinite(place.clockMs)) {
        text += " at " + Figure(place.clockMs, 3) + " ms";
    }
    return text;
}

// Returns either a literal or a pointer into the caller's buffer, so the buffer must outlive the
// use of the result and stay unchanged until then. Only the PCR case writes to it.
const char* ClockText(const StreamCheckResult& r, std::string& buffer) {
    switch (r.clock) {
        case StreamClockKind::PCR:
            buffer = "the PCRs of PID " + std::to_string(r.clockPid);
            return buffer.c_str();
        case StreamClockKind::Arrival:
            return "the arrival time of the packets";
        case StreamClockKind::None:
            break;
    }
    return "none (no PCR, no arrival time: intervals not judged)";
}

// One line for an error, as it is found.
void WriteEvent(Output& out, const StreamCheckEvent& e) {
    const StreamIndicatorInfo& row = Indicator(e.indicator);
    std::string line = PlaceText(e.place);
    if (e.pid != StreamCheckEvent::kNoPid) {
        line += " PID " + std::to_string(e.pid);
    }
    if (e.program >= 0) {
        line += " program " + std::to_string(e.program);
    }
    line += std::string(": ") + row.number + " " + row.name + ": " + e.cause;
    if (std::isfinite(e.value)) {
        // A whole value prints without decimals, any other with 3: 7.0 takes 0 places and 40.25
        // takes 3. The bound keeps very large doubles, which have no fraction left and would pass
        // the floor test trivially, out of the whole case.
        const bool whole = e.value == std::floor(e.value) && std::fabs(e.value) < 1e15;
        line += " " + Figure(e.value, whole ? 0 : 3);
        // A whole number may be a count rather than a time, so it gets a unit only when its cause
        // is one of those listed; a value with a fraction gets one regardless. The causes are
        // compared by their text, so rewording one where events are made must be matched here.
        if (!whole || std::strcmp(e.cause, "interval") == 0 ||
            std::strcmp(e.cause, "too soon") == 0 || std::strcmp(e.cause, "missing") == 0 ||
            std::strcmp(e.cause, "unreferenced") == 0) {
            line += e.indicator == StreamIndicator::PcrAccuracy ? " ns" : " ms";
        }
    }
    out.Append(line + "\n");
}

// Negative program numbers mean that the table belongs to no single program, and the "of program"
// part is then left out.
void WriteVersion(Output& out, const TableVersionChange& change) {
    std::string line = PlaceText(change.place) + ": " + change.table;
    if (change.program >= 0) {
        line += " of program " + std::to_string(change.program);
    }
    line += " version " + std::to_string(change.from) + " -> " + std::to_string(change.to) + "\n";
    out.Append(line);
}

// Walks kStreamIndicators and r.indicators with one index and also casts that index to
// StreamIndicator, so the table, the tallies and the enum must keep the same order.
void WriteIndicators(Output& out, const StreamCheckResult& r) {
    std::string clock;
    out.Append(std::string("clock: ") + ClockText(r, clock) +
               (r.prefixesNotAClock ? " (the 4-byte prefixes are not an arrival clock)\n" : "\n"));
    char line[256];
    // The column widths here must match those of the row format in the loop below, or the headings
    // drift away from their columns.
    std::snprintf(line, sizeof line, "%-5s %-34s %3s %8s  %-24s %s\n", "#", "indicator", "pri",
                  "errors", "first", "last");
    out.Append(line);
    for (std::size_t i = 0; i < kStreamIndicatorCount; ++i) {
        const StreamIndicatorInfo& row = kStreamIndicators[i];
        const IndicatorTally& tally = r.indicators[i];
        // Priorities 1 and 2 count in every run, priority 3 only with --dvb. WriteVerdict applies
        // the same test; the two must change together or the total no longer matches the rows
        // shown.
        const bool counts = row.priority < 3 || r.options.dvb;
        // The unreferenced PID row still shows its number without --dvb, marked as information,
        // while the other priority 3 rows show "-" in the errors column.
        const bool information =
            !counts && static_cast<StreamIndicator>(i) == StreamIndicator::UnreferencedPid;
        std::string errors = counts || information ? std::to_string(tally.errors) : "-";
        std::string first = tally.errors != 0 ? PlaceText(tally.first) : "";
        std::string last = tally.errors != 0 ? PlaceText(tally.last) : "";
        // Replaces the places found above, so that a row which does not count never looks like a
        // judged one, even when its tally is not zero.
        if (!counts) {
            first = information ? "(information; --dvb judges it)" : "(not judged; --dvb)";
            last.clear();
        }
        std::snprintf(line, sizeof line, "%-5s %-34s %3d %8s  %-24s %s", row.number, row.name,
                      row.priority, errors.c_str(), first.c_str(), last.c_str());
        std::string text = line;
        // The padding of the "first" column leaves blanks at the end of a row whose last column is
        // empty. They are cut before the newline is added, which is why the format has no newline
        // of its own.
        text.erase(text.find_last_not_of(' ') + 1);
        out.Append(text + "\n");
    }
}

void WritePrograms(Output& out, const StreamCheckResult& r) {
    std::string head = "programs: ";
    head += r.transportStreamId < 0 ? std::string("no PAT")
                                    : "transport_stream_id " + std::to_string(r.transportStreamId) +
                                          ", PAT version " + std::to_string(r.patVersion);
    out.Append(head + "\n");
    char line[256];
    for (const ProgramInfo& p : r.programs) {
        std::string text =
            "  program " + std::to_string(p.number) + ": PMT PID " + std::to_string(p.pmtPid);
        // The PAT named this program but no PMT gave its details, so PCR PID and streams are
        // unknown; the line ends here and the loop moves on to the next program.
        if (p.pmtVersion < 0) {
            out.Append(text + ", no PMT seen\n");
            continue;
        }
        // PID 0x1FFF in a PMT's PCR field is the MPEG-2 way of saying that the program has no PCR,
        // so it is shown as "none" and not as 8191.
        text += " (version " + std::to_string(p.pmtVersion) + "), PCR PID " +
                (p.pcrPid == 0x1FFF ? std::string("none") : std::to_string(p.pcrPid));
        if (p.ownClock) {
            text += ", judged on its own PCRs";
        }
        out.Append(text + "\n");
        for (const ProgramStreamInfo& s : p.streams) {
            // The braces widen the small integer fields to the unsigned that %u and %02x expect,
            // and would refuse to compile if a field grew to a type that does not fit.
            std::snprintf(line, sizeof line, "    PID %5u  0x%02x %-28s %-4s %s\n", unsigned{s.pid},
                          unsigned{s.streamType}, s.typeName.c_str(),
                          s.language.empty() ? "-" : s.language.c_str(),
                          s.scrambled ? "scrambled" : "clear");
            out.Append(line);
        }
    }
}

void WritePids(Output& out, const StreamCheckResult& r) {
    char line[256];
    std::snprintf(line, sizeof line, "%6s %-28s %10s %12s %9s %s\n", "PID", "role", "packets",
                  "bps", "scrambled", "errors");
    out.Append(line);
    for (const PidInfo& p : r.pids) {
        // Joins the indicators that have errors on this PID, number first: 3 errors of an
        // indicator numbered 1.4 and 1 of one numbered 2.3 give "1.4 x3, 2.3 x1". A PID without
        // errors shows "-".
        std::string errors;
        for (std::size_t i = 0; i < kStreamIndicatorCount; ++i) {
            if (p.errors[i] != 0) {
                errors += (errors.empty() ? "" : ", ") + std::string(kStreamIndicators[i].number) +
                          " x" + std::to_string(p.errors[i]);
            }
        }
        // PRIu64 keeps the format right for 64-bit counters on platforms where their underlying
        // type differs. The temporary string from Figure lives until snprintf returns, so its
        // c_str() is valid here.
        std::snprintf(line, sizeof line, "%6u %-28s %10" PRIu64 " %12s %9" PRIu64 " %s\n",
                      unsigned{p.pid}, p.role.c_str(), p.packets, Figure(p.bitrateBps, 0).c_str(),
                      p.scrambledPackets, errors.empty() ? "-" : errors.c_str());
        out.Append(line);
    }
    std::string unreferenced;
    for (const std::uint16_t pid : r.unreferencedPids) {
        unreferenced += (unreferenced.empty() ? "" : ", ") + std::to_string(pid);
    }
    out.Append("unreferenced PIDs: " + (unreferenced.empty() ? std::string("none") : unreferenced) +
               "\n");
}

// The sum covers just the indicators that count under the options in force, but r.failed, not the
// sum, picks the wording, in step with the exit status, which rests on the same flag.
void WriteVerdict(Output& out, const StreamCheckResult& r) {
    std::uint64_t errors = 0;
    for (std::size_t i = 0; i < kStreamIndicatorCount; ++i) {
        if (kStreamIndicators[i].priority < 3 || r.options.dvb) {
            errors += r.indicators[i].errors;
        }
    }
    out.Append(r.failed ? "result: " + std::to_string(errors) + " errors (priorities " +
                              (r.options.dvb ? "1 to 3" : "1 and 2") + ")\n"
                        : std::string("result: no error found\n"));
}

// The table of a stream: its indicators when checked, its programs and PIDs, the verdict.
void WriteReport(Output& out, const StreamCheckResult& r, bool checked) {
    if (checked) {
        WriteIndicators(out, r);
    }
    WritePrograms(out, r);
    WritePids(out, r);
    if (checked) {
        WriteVerdict(out, r);
    }
}

// A capture, flow by flow: each flow's packets judged as a stream of their own, with their
// arrival times as its clock.
int CheckCapture(const Input& input, CBlockReader& reader, std::size_t count,
                 const std::string& label, const TsOptions& options, Output& output, bool several,
                 bool firstFile) {
    CStreamFlowChecks checks(options.stream);
    CPacketInput packets(checks);
    // The callbacks are set before the first Feed, since events are written while packets are
    // read. Each flow gets its own pair as its check is handed over.
    if (options.check && !options.json && !options.quiet) {
        checks.OnFlowCheck([&](std::size_t flow, CStreamCheck& check) {
            // The prefix is built once per flow and copied into both callbacks below, because they
            // run long after this local has gone. The output is captured by reference and outlives
            // them.
            const std::string name = "flow " + packets.FlowName(flow) + ": ";
            check.OnEvent([&output, name](const StreamCheckEvent& event) {
                output.Append(name);
                WriteEvent(output, event);
            });
            check.OnVersion([&output, name](const TableVersionChange& change) {
                output.Append(name);
                WriteVersion(output, change);
            });
        });
    }
    // The caller has already read the first block to recognise the capture, so the loop feeds that
    // block before it reads another; reading first would lose the start of the file.
    for (; count != 0; count = reader.Read()) {
        packets.Feed(reader.Data(), count);
    }
    if (reader.Error() != 0) {
        Fail("cannot read", input.Label(), reader.Error());
        return kExitUsage;
    }
    // The packet reader feeds the checks, so it is finished first: nothing can then arrive at a
    // check that has already been closed.
    packets.Finish();
    checks.Finish();
    bool failed = false;
    bool any = false;
    for (std::size_t flow = 0; flow < checks.Flows(); ++flow) {
        const CStreamCheck* check = checks.Check(flow);
        // A flow without a check is passed over and does not set any, so a capture whose flows all
        // lack one ends in the message below and not in an empty report.
        if (check == nullptr) {
            continue;
        }
        const StreamCheckResult& result = check->Result();
        failed = failed || result.failed;
        any = true;
        if (options.json) {
            continue;
        }
        const InputFlow info = packets.Flow(flow);
        output.Append("\nflow " + packets.FlowName(flow) + ": " + info.transport + ", " +
                      std::to_string(info.datagrams) + " datagrams\n");
        WriteReport(output, result, options.check);
    }
    // An error inside the capture does not discard what was judged before it: the message goes to
    // standard error, the report or JSON is still written, and the exit status becomes kExitUsage
    // at the end, ahead of any errors found in the streams.
    if (!packets.Error().empty()) {
        std::fprintf(stderr, "quendle: '%s': %s\n", input.Label().c_str(), packets.Error().c_str());
    }
    if (!any) {
        std::fprintf(stderr,
                     "quendle: '%s': no transport stream packets found (a %s capture, none in "
                     "its UDP datagrams)\n",
                     input.Label().c_str(), packets.Capture().Format());
        return kExitUsage;
    }
    if (options.json) {
        std::string document = StreamCaptureJson(packets, checks, label);
        if (several) {
            document.pop_back();
            document.insert(0, firstFile ? "" : ",\n");
        }
        output.Append(document);
    }
    if (!packets.Error().empty()) {
        return kExitUsage;
    }
    return options.check && failed ? kExitFailure : kExitOk;
}

// Reads one block, decides from its bytes whether the input is a capture or a plain stream, and
// takes one of two paths with the same kind of output. The decision rests on contents, so a file's
// extension does not matter and standard input works as well.
int CheckFile(const Path& name, const TsOptions& options, Output& output, bool several,
              bool& firstFile) {
    const Input input(name);
    const std::string label = name == "-" ? "-" : input.Label();
    if (input.Stream() == nullptr) {
        Fail("cannot read", input.Label(), errno);
        return kExitUsage;
    }
    if (several && !options.json) {
        output.Append((firstFile ? "" : "\n") + label + ":\n");
    }
    CBlockReader reader(input.Stream());
    std::size_t count = reader.Read();
    if (count != 0 && CCaptureReader::IsCapture(reader.Data(), count)) {
        const int status =
            CheckCapture(input, reader, count, label, options, output, several, firstFile);
        firstFile = false;
        return status;
    }
    CStreamCheck check(options.stream);
    // Lines are written as errors turn up only for a table report that is not quiet; in JSON mode
    // they would land in the middle of the document.
    const bool lines = options.check && !options.json && !options.quiet;
    if (lines) {
        check.OnEvent([&](const StreamCheckEvent& event) { WriteEvent(output, event); });
        check.OnVersion([&](const TableVersionChange& change) { WriteVersion(output, change); });
    }
    // Set in every mode, --quiet and JSON included, as its messages go to standard error and leave
    // the report untouched. A loss at byte 0 means that no packet had been found yet, hence the
    // separate wording.
    check.OnResync([&input](std::uint64_t lostAt, std::uint64_t foundAt) {
        if (lostAt == 0) {
            std::fprintf(stderr,
                         "quendle: '%s': skipped %" PRIu64 " bytes before the first packet\n",
                         input.Label().c_str(), foundAt);
        } else {
            std::fprintf(stderr,
                         "quendle: '%s': sync lost at byte %" PRIu64
                         "; packets found again at byte %" PRIu64 "\n",
                         input.Label().c_str(), lostAt, foundAt);
        }
    });
    // Starts with the block already read for the capture test, then reads on until Read() returns
    // 0. That may be the end or a failure, so Error() is asked afterwards.
    for (; count != 0; count = reader.Read()) {
        check.Feed(reader.Data(), count);
    }
    if (reader.Error() != 0) {
        Fail("cannot read", input.Label(), reader.Error());
        return kExitUsage;
    }
    check.Finish();
    const StreamCheckResult& result = check.Result();
    // Checked after Finish(), when the packet count is final. An input without packets is an
    // unusable input and not a clean stream, so it ends with kExitUsage even without --check.
    if (result.packets == 0) {
        std::fprintf(stderr, "quendle: '%s': %s\n", input.Label().c_str(),
                     NoPacketsMessage(reader.Head(), reader.HeadSize()).c_str());
        return kExitUsage;
    }
    // A note only: a partial packet at the end changes neither the report nor the exit status.
    if (check.TrailingBytes() != 0) {
        std::fprintf(stderr, "quendle: '%s': ignored %zu trailing bytes, not a whole packet\n",
                     input.Label().c_str(), check.TrailingBytes());
    }
    if (options.json) {
        std::string document = StreamCheckJson(result, label);
        // Makes the document an element of the array that RunTs opens and closes: documents A and
        // B come out as "[A,\nB]\n". pop_back() removes the last character whatever it is, so
        // StreamCheckJson must end with a newline, or a closing brace would be lost.
        if (several) {
            document.pop_back();
            document.insert(0, firstFile ? "" : ",\n");
        }
        output.Append(document);
    } else {
        WriteReport(output, result, options.check);
    }
    // Cleared only once this stream's document has been appended, so after a plain stream that
    // failed earlier the next one still starts without a comma.
    firstFile = false;
    return options.check && result.failed ? kExitFailure : kExitOk;
}

// Ties the entries given to ParseOptions to the switch in RunTs. The three limit options are
// listed here, but their names come from kStreamIndicators.
enum OptionId {
    kCheck,
    kDvb,
    kFormat,
    kJson,
    kQuiet,
    kMaxInterval,
    kMaxPidGap,
    kMaxPtsInterval,
    kMaxEvents,
    kHelp
};

// `text` in lines of at most `width` columns, each after `indent`.
std::string Wrapped(const std::string& text, const std::string& indent, std::size_t width) {
    std::string out;
    std::string line = indent;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        // The last word has no space after it. Taking the end of the text instead puts at one past
        // the size further down, which ends the loop.
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string word = text.substr(at, end - at);
        // Breaks only when the line already holds a word, so a word wider than the limit stands
        // alone and unbroken. The 1 is the joining space: at width 80, a line of 75 columns takes
        // a word of 4 (75 + 1 + 4 = 80) but not one of 5.
        if (line.size() > indent.size() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = indent;
        }
        line += (line.size() > indent.size() ? " " : "") + word;
        at = end + 1;
    }
    return out + line + "\n";
}

}  // namespace

// The limit options and the indicator list are printed from kStreamIndicators, the table RunTs
// takes its options from, so a changed default or name shows up here by itself. The fixed options
// are written by hand and must follow the entries in RunTs.
std::string TsHelp() {
    std::string text =
        "Usage: quendle ts [OPTION]... FILE...\n"
        "       quendle ts --check [OPTION]... FILE...\n"
        "Show the programs of the MPEG-2 transport streams FILE (from their PAT and PMTs: each\n"
        "program's PMT PID, PCR PID and streams with type, language and scrambling) and every\n"
        "PID with its packets and bitrate. FILE '-' reads standard input.\n"
        "\n"
        "With --check, judge each stream by the indicators of ETSI TR 101 290 as well: one\n"
        "line per error as it is found, then the indicators, the programs and the PIDs.\n"
        "\n"
        "  -c, --check             judge the streams\n"
        "      --dvb               judge the indicators of priority 3 too (DVB deliveries)\n"
        "      --format=FORMAT     table (the default) or json\n"
        "      --json              the same as --format=json\n"
        "  -q, --quiet             --check: leave out the lines of the errors\n";
    char line[160];
    for (const StreamIndicatorInfo& row : kStreamIndicators) {
        // Rows without an option of their own have no limit the user can set; they appear only in
        // the list of indicators further down.
        if (row.option != nullptr) {
            const std::string option =
                std::string(row.option) + "=" + (std::strcmp(row.unit, "ms") == 0 ? "MS" : "N");
            std::snprintf(line, sizeof line, "      --%-20s %s %s (default %g %s)\n",
                          option.c_str(), row.number, row.name, row.limit, row.unit);
            text += line;
        }
    }
    text +=
        "      --max-events=N      --json: keep the first N events of each indicator\n"
        "                          (default 100; 0 keeps all)\n"
        "  -h, --help              show this help\n"
        "\nIndicators (number, name, priority, what is an error):\n";
    for (const StreamIndicatorInfo& row : kStreamIndicators) {
        std::snprintf(line, sizeof line, "  %-5s %-34s %d%s\n", row.number, row.name, row.priority,
                      row.dvbOnly ? " (--dvb)" : "");
        text += line;
        std::string finds = row.finds;
        // A limit of 0 stands for an indicator without one, so nothing is added to its text. %g
        // prints 40.0 as "40" and 0.5 as "0.5".
        if (row.limit != 0.0) {
            char limit[64];
            std::snprintf(limit, sizeof limit, " (limit %g %s)", row.limit, row.unit);
            finds += limit;
        }
        text += Wrapped(finds, "        ", 80);
    }
    text +=
        "\nIntervals are measured on the arrival time of the packets where they have one\n"
        "(192-byte packets, captures), else on the PCRs of the first PID that carries them;\n"
        "the report names the clock. A pcap or pcapng capture is recognised by its contents,\n"
        "and each flow of transport packets in its UDP datagrams (raw or RTP) is judged as a\n"
        "stream of its own; in JSON, \"flows\" holds each flow's document under \"check\".\n"
        "\n"
        "Exit status: 0 on success and, with --check, no error of priority 1 or 2 (or 3 with\n"
        "--dvb); 1 when --check found errors; 2 for a wrong call, a file that cannot be read,\n"
        "an input without transport stream packets, or a report that could not be written.\n";
    return text;
}

// Options are all read before they are judged against each other, and no input is opened until the
// whole call has proved valid, so a wrong call writes no partial report.
int RunTs(const Arguments& args) {
    std::vector<OptionEntry> entries = {
        {"check", 'c', false, kCheck}, {"dvb", 0, false, kDvb},
        {"format", 0, true, kFormat},  {"json", 0, false, kJson},
        {"quiet", 'q', false, kQuiet}, {"max-events", 0, true, kMaxEvents},
        {"help", 'h', false, kHelp}};
    for (const StreamIndicatorInfo& row : kStreamIndicators) {
        if (row.option != nullptr) {
            // Any name other than the first two gets kMaxPtsInterval, so a new option in
            // kStreamIndicators needs an id and a test here, or it would set the PTS limit.
            const int id = std::strcmp(row.option, "max-interval") == 0  ? kMaxInterval
                           : std::strcmp(row.option, "max-pid-gap") == 0 ? kMaxPidGap
                                                                         : kMaxPtsInterval;
            entries.push_back({row.option, 0, true, id});
        }
    }
    const ParsedArguments parsed = ParseOptions(args.texts, entries);
    if (!parsed.error.empty()) {
        return WrongCall("ts", parsed.error);
    }
    TsOptions options;
    std::string format;
    std::vector<std::string> checkOnly;
    for (const ParsedOption& option : parsed.options) {
        switch (option.id) {
            // Help ends the call at once: options after it are not examined here, but a bad value
            // before it, or an error from ParseOptions, is reported instead.
            case kHelp:
                return WriteStandardOutput(TsHelp());
            case kCheck:
                options.check = true;
                break;
            case kDvb:
                options.stream.dvb = true;
                checkOnly.push_back(option.name);
                break;
            // --format and --json write the same variable, so the last one given wins: "--json
            // --format=table" gives a table. The name is checked after the loop.
            case kFormat:
                format = option.value;
                break;
            case kJson:
                format = "json";
                break;
            case kQuiet:
                options.quiet = true;
                checkOnly.push_back(option.name);
                break;
            case kMaxInterval:
            case kMaxPidGap:
            case kMaxPtsInterval: {
                // A reference into the options, so ParsePositive stores the number straight into
                // the limit that the id selects, and a repeated option replaces the earlier value.
                double& value = option.id == kMaxInterval ? options.stream.maxPcrIntervalMs
                                : option.id == kMaxPidGap ? options.stream.maxPidGapMs
                                                          : options.stream.maxPtsIntervalMs;
                if (!ParsePositive(option.value, value)) {
                    return WrongCall("ts", option.name + " needs a positive number of ms, not '" +
                                               option.value + "'");
                }
                checkOnly.push_back(option.name);
                break;
            }
            case kMaxEvents: {
                const char* const end = option.value.data() + option.value.size();
                const auto read =
                    std::from_chars(option.value.data(), end, options.stream.keepEvents);
                // from_chars stops at the first character that is no digit and still reports
                // success, so the end pointer is compared too: "12x" is refused and not read as
                // 12. A number too large for keepEvents is refused through ec.
                if (option.value.empty() || read.ec != std::errc() || read.ptr != end) {
                    return WrongCall("ts", option.name + " needs a whole number (0: all), not '" +
                                               option.value + "'");
                }
                break;
            }
            default:
                break;
        }
    }
    // Tested after the loop so that the order does not matter: "--dvb --check" is as good as
    // "--check --dvb". The message names the first such option given.
    if (!options.check && !checkOnly.empty()) {
        return WrongCall("ts", checkOnly.front() + " goes with --check");
    }
    if (format == "json") {
        options.json = true;
    } else if (!format.empty() && format != "table") {
        return WrongCall("ts", "unknown format '" + format + "' (table or json)");
    }
    if (parsed.operands.empty()) {
        return WrongCall("ts", "ts needs at least one FILE");
    }
    // Operands are indexes into args, where texts and paths run in parallel: the text is compared
    // here, and the path at the same index is opened below.
    const auto standardInput = [&](std::size_t i) { return args.texts[i] == "-"; };
    if (std::count_if(parsed.operands.begin(), parsed.operands.end(), standardInput) > 1) {
        return WrongCall("ts", "standard input ('-') can be read only once");
    }
    const bool several = parsed.operands.size() > 1;
    auto output = std::make_unique<Output>();
    // The brackets are written for two or more operands only, so a single file yields a bare
    // document and not an array of one.
    if (several && options.json) {
        output->Append(std::string("["));
    }
    int status = kExitOk;
    bool firstFile = true;
    for (const std::size_t index : parsed.operands) {
        // One bad input does not stop the others. The highest status is kept, which relies on the
        // exit codes rising with severity: 0, then 1 for errors found, then 2.
        status =
            std::max(status, CheckFile(args.paths[index], options, *output, several, firstFile));
    }
    if (several && options.json) {
        output->Append(std::string("]\n"));
    }
    // A report that could not be written overrides the result of the checks, since a caller must
    // not take the status for that of a complete report.
    if (FinishStandardOutput(output.get()) != kExitOk) {
        return kExitUsage;
    }
    return status;
}

}  // namespace Quendle::tool
