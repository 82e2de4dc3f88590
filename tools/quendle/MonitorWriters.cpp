// SPDX-License-Identifier: MIT
#include "MonitorWriters.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "Json.h"
#include "MonitorRecorder.h"

namespace Quendle::tool {

namespace {

// The format must take exactly one double. Text longer than 63 characters is cut, not written past
// the buffer.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// For the status line, where a figure that is NaN or infinite shows as a dash instead of printf's
// "nan" or "inf".
std::string Figure(const char* format, double value) {
    return std::isfinite(value) ? Format(format, value) : "-";
}

// Gives the sum of all kinds and, in brackets, only the kinds that occurred: counts of 2 and 1
// give "3 (a 2, b 1)", and no errors at all give a plain "0".
std::string Errors(const LiveFigures& f) {
    std::string text;
    std::uint64_t all = 0;
    const auto add = [&](const char* name, std::uint64_t count) {
        all += count;
        if (count != 0) {
            // An empty text marks the first kind found and so opens the bracket; the return
            // statement closes it under the same test, which keeps the two in step.
            text += text.empty() ? " (" : ", ";
            text += name;
            text += ' ';
            text += std::to_string(count);
        }
    };
    // The index serves both as the enumerator and as the place in the errors array, so the kinds
    // have to be numbered from 0 without gaps.
    for (std::size_t k = 0; k < kPCREventKinds; ++k) {
        add(PCREventKindName(static_cast<PCREventKind>(k)), f.errors[k]);
    }
    for (std::size_t k = 0; k < kStreamIndicatorCount; ++k) {
        add(kStreamIndicators[k].name, f.indicators[k]);
    }
    return std::to_string(all) + (text.empty() ? "" : text + ")");
}

// Appends one JSON object without a line end; IntervalRecords calls it once for the interval and
// once for the total, so both have the same keys.
void AppendFigures(std::string& out, const LiveFigures& f) {
    out += "{\"datagrams\":" + JsonNumber(f.datagrams);
    out += ",\"transport_packets\":" + JsonNumber(f.packets);
    out += ",\"transport_bytes\":" + JsonNumber(f.bytes);
    out += ",\"media_loss\":" + JsonNumber(f.mediaLoss);
    out += ",\"media_loss_max_per_second\":" + JsonNumber(f.mediaLossMax);
    out += ",\"delay_factor_max_ms\":" + JsonNumber(f.delayFactorMaxMs);
    // This count may be below zero and is written with its sign here, while MetricsPage holds it
    // at zero because a counter cannot be negative.
    out += ",\"rtp_lost\":" + std::to_string(f.rtpLost);
    out += ",\"rtp_duplicates\":" + JsonNumber(f.rtpDuplicates);
    out += ",\"rtp_reordered\":" + JsonNumber(f.rtpReordered);
    out += ",\"pcr_jitter_max_ns\":" + JsonNumber(f.pcrJitterMaxNs);
    out += ",\"frequency_offset_hz\":" + JsonNumber(f.frequencyOffsetHz);
    out += ",\"errors\":{";
    // Kinds with a count of zero are written too, so a reader finds the same keys in every record.
    for (std::size_t k = 0; k < kPCREventKinds; ++k) {
        out += k == 0 ? "" : ",";
        out += JsonString(PCREventKindName(static_cast<PCREventKind>(k)));
        out += ':' + JsonNumber(f.errors[k]);
    }
    out += "},\"indicators\":{";
    for (std::size_t k = 0; k < kStreamIndicatorCount; ++k) {
        out += k == 0 ? "" : ",";
        out += JsonString(kStreamIndicators[k].name);
        out += ':' + JsonNumber(f.indicators[k]);
    }
    out += "}}";
}

// A label value of the exposition format: backslash, quote and line end escaped.
std::string LabelValue(const std::string& value) {
    std::string out;
    for (const char c : value) {
        // The backslash must be escaped along with the quote: a value ending in a bare backslash
        // would otherwise escape the label's closing quote.
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            // A sample takes one line of the page, so a raw line end inside a label would cut it
            // in two.
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Spells the values that are not finite as the exposition format does, since printf would write
// "nan" and "inf".
std::string Number(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    // 17 significant digits are enough to read back the same double; whole numbers of up to 17
    // digits come out without an exponent.
    return Format("%.17g", value);
}

// One family of the page: its help and type once, then its samples.
class Family {
public:
    // Writes the help and type lines at once, so all samples of a family must be added before the
    // next Family on the same page is made. The help text goes in unescaped and must hold no line
    // end or backslash.
    Family(std::string& page, const char* name, const char* type, const char* help)
        : m_page(page), m_name(name) {
        m_page += "# HELP ";
        m_page += name;
        m_page += ' ';
        m_page += help;
        m_page += "\n# TYPE ";
        m_page += name;
        m_page += ' ';
        m_page += type;
        m_page += '\n';
    }
    // The labels come without braces and with their values already escaped; an empty string leaves
    // the braces out altogether.
    void Sample(const std::string& labels, double value) {
        m_page += m_name;
        if (!labels.empty()) {
            m_page += '{' + labels + '}';
        }
        m_page += ' ' + Number(value) + '\n';
    }

private:
    // Both members refer to what the caller owns: the page must outlive the Family, and the name
    // is kept as a pointer, which suits the string literals passed here.
    std::string& m_page;
    const char* m_name;
};

// Leaves out the braces so that callers can append further labels, such as ",pid=...", before
// Sample() adds them.
std::string FlowLabels(const LiveFlowReport& f) {
    return "flow=\"" + LabelValue(f.name) + "\",source=\"" + LabelValue(f.sender) +
           "\",destination=\"" + LabelValue(f.destination) + "\"";
}

}  // namespace

// Turns nanoseconds since 1970 into ISO 8601 text with milliseconds, cut and not rounded:
// 1'999'999'999 gives "1970-01-01T00:00:01.999Z". Splitting into seconds and rest relies on ns not
// being negative.
std::string UtcTime(std::int64_t ns) {
    const std::time_t seconds = static_cast<std::time_t>(ns / 1'000'000'000);
    std::tm parts{};
#if defined(_WIN32)
    // The Windows function takes the result first, the POSIX one last. Both fill the caller's own
    // struct, unlike std::gmtime with its shared one.
    gmtime_s(&parts, &seconds);
#else
    gmtime_r(&seconds, &parts);
#endif
    char text[48];
    // The remainder drops the whole seconds before the division: 1'234'567'890 leaves 234'567'890,
    // which is 234 ms.
    const auto millis = static_cast<int>(ns % 1'000'000'000 / 1'000'000);
    // tm_year counts from 1900 and tm_mon from 0, so the start of 1970 is held as 70 and 0.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  millis);
    return text;
}

// One line for people, without a line end. The final flag switches three things together: the set
// of figures, where the rate comes from, and whether the probe's drops are counted from the
// interval's start or in full.
std::string StatusLine(const LiveFlowReport& flow, const MonitorSource& source, double intervalS,
                       bool final) {
    const LiveFigures& f = final ? flow.total : flow.interval;
    std::string line =
        flow.name + " " + flow.sender + " > " + flow.destination + " " + flow.transport;
    if (final) {
        line += " since start:";
    }
    // The final line shows the flow's measured media rate, or a dash if there is none. An
    // interval's rate is worked out from its bytes instead: 1'250'000 bytes in 1 s are 10'000'000
    // bits, shown as 10.00. intervalS must therefore be above zero.
    line += " " +
            (final ? Figure("%.2f", flow.mediaRateBps / 1e6)
                   : Format("%.2f", static_cast<double>(f.bytes) * 8.0 / intervalS / 1e6)) +
            " Mbit/s";
    line += " DF " + Figure("%.2f", f.delayFactorMaxMs) + " ms";
    // Jitter is held in nanoseconds and shown in microseconds, 1500 as 1.5. A NaN stays NaN
    // through the division, so it still shows as a dash.
    line += " PCR jitter " + Figure("%.1f", f.pcrJitterMaxNs / 1e3) + " us offset " +
            Figure("%.1f", f.frequencyOffsetHz) + " Hz";
    line += " MLR " + std::to_string(f.mediaLossMax) + " loss " + std::to_string(f.mediaLoss);
    if (flow.transport == "rtp") {
        line += " rtp-lost " + std::to_string(f.rtpLost) + " dup " +
                std::to_string(f.rtpDuplicates) + " reord " + std::to_string(f.rtpReordered);
    }
    line += " errors " + Errors(f);
    // kernelDrops is a running total and dropsBefore its value to subtract: 12 now and 9 before
    // make 3. Nothing here moves dropsBefore on; the caller has to do so between intervals. The
    // subtraction is unsigned, so dropsBefore must not exceed the total.
    const std::uint64_t drops =
        final ? source.status.kernelDrops : source.status.kernelDrops - source.dropsBefore;
    // The count belongs to the source, so flows that share a source each show the same number.
    if (drops != 0) {
        line += " probe-dropped " + std::to_string(drops);
    }
    return line;
}

// Writes one JSON object on a line of its own, with the line end included, so records can be
// appended to a stream as they are.
std::string EventRecord(const LiveEvent& event, std::int64_t nowNs) {
    // An arrival of zero means that the event has none, and the current time stands in; both time
    // fields then come from the same value.
    const std::int64_t at = event.arrivalNs != 0 ? event.arrivalNs : nowNs;
    std::string out = "{\"type\":\"error\",\"time\":" + JsonString(UtcTime(at));
    out += ",\"time_ns\":" + std::to_string(at);
    // The name is held by pointer and may be null, which is written as an empty string.
    out += ",\"flow\":" + JsonString(event.name != nullptr ? *event.name : std::string());
    out += ",\"source\":" + JsonString(event.sender);
    out += ",\"destination\":" + JsonString(event.destination);
    out += ",\"indicator\":" + JsonString(event.indicator);
    out += ",\"pid\":";
    // The whole-stream marker is not a real PID, so it becomes null and cannot be mistaken for
    // one.
    out += event.pid == PCREvent::kWholeStream ? "null" : std::to_string(event.pid);
    out += ",\"value\":" + JsonNumber(event.value) + "}\n";
    return out;
}

// Uses the same keys as EventRecord, so one reader can take both. Sender, destination and PID are
// null because the drops are counted for the socket and cannot be laid to one flow.
std::string ProbeDropRecord(const MonitorSource& source, std::uint64_t dropped,
                            std::int64_t nowNs) {
    std::string out = "{\"type\":\"error\",\"time\":" + JsonString(UtcTime(nowNs));
    out += ",\"time_ns\":" + std::to_string(nowNs);
    out += ",\"flow\":" + JsonString(source.name);
    out += ",\"source\":null,\"destination\":null,\"indicator\":\"probe-drops\",\"pid\":null";
    out += ",\"value\":" + JsonNumber(dropped) + "}\n";
    return out;
}

// The record's time is that of the error that began the recording, not of its first datagram.
// Neither note.written nor note.error is looked at, so the caller has to sort out failed
// recordings beforehand.
std::string RecordingRecord(const RecordNote& note) {
    std::string out = "{\"type\":\"recording\",\"time\":" + JsonString(UtcTime(note.errorNs));
    out += ",\"time_ns\":" + std::to_string(note.errorNs);
    out += ",\"flow\":" + JsonString(note.flow);
    out += ",\"source\":" + JsonString(note.sender);
    out += ",\"destination\":" + JsonString(note.destination);
    out += ",\"file\":" + JsonString(note.file);
    out += ",\"datagrams\":" + JsonNumber(note.datagrams);
    out += ",\"first_ns\":" + std::to_string(note.firstNs);
    out += ",\"last_ns\":" + std::to_string(note.lastNs) + "}\n";
    return out;
}

// Gives one line for each flow of the report, and an empty string when there are none. Unlike in
// StatusLine, the final flag changes only the record's type: interval and total figures are both
// written either way.
std::string IntervalRecords(const LiveReport& report, const std::vector<MonitorSource>& sources,
                            bool final) {
    std::string out;
    for (const LiveFlowReport& f : report.flows) {
        // The flow holds an index, so sources must be in the order the report was made with and
        // cover every index in it.
        const MonitorSource& s = sources[f.source];
        out += "{\"type\":";
        out += final ? "\"final\"" : "\"interval\"";
        out += ",\"time\":" + JsonString(UtcTime(report.endNs));
        out += ",\"start_ns\":" + std::to_string(report.startNs);
        out += ",\"end_ns\":" + std::to_string(report.endNs);
        out += ",\"flow\":" + JsonString(f.name) + ",\"url\":" + JsonString(s.status.url);
        out += ",\"source\":" + JsonString(f.sender);
        out += ",\"destination\":" + JsonString(f.destination);
        out += ",\"transport\":" + JsonString(f.transport);
        out += ",\"media_rate_bps\":" + JsonNumber(f.mediaRateBps);
        out += ",\"interval\":";
        AppendFigures(out, f.interval);
        out += ",\"total\":";
        AppendFigures(out, f.total);
        // These figures describe the socket and repeat in each flow of the same source; adding
        // them up over flows would count drops more than once. A single hardware stamp is enough
        // for "card".
        out += ",\"probe\":{\"dropped\":" + JsonNumber(s.status.kernelDrops - s.dropsBefore) +
               ",\"dropped_total\":" + JsonNumber(s.status.kernelDrops) +
               ",\"receive_buffer_bytes\":" + JsonNumber(std::uint64_t{s.status.receiveBuffer}) +
               ",\"receive_buffer_capped\":" + (s.status.receiveBufferCapped ? "true" : "false") +
               ",\"timestamps\":" + (s.status.hardwareStamps != 0 ? "\"card\"" : "\"kernel\"") +
               "}";
        out += ",\"pids\":[";
        for (std::size_t i = 0; i < f.pids.size(); ++i) {
            const LivePidFigures& p = f.pids[i];
            out += i == 0 ? "{" : ",{";
            out += "\"pid\":";
            out += p.pid == PCREvent::kWholeStream ? "null" : std::to_string(p.pid);
            // In the PID entries each pair is the interval's value first, then the total's.
            out += ",\"pcr_jitter_max_ns\":[" + JsonNumber(p.pcrJitterMaxNs) + "," +
                   JsonNumber(p.pcrJitterTotalMaxNs) + "]";
            out += ",\"frequency_offset_hz\":[" + JsonNumber(p.frequencyOffsetHz) + "," +
                   JsonNumber(p.frequencyOffsetTotalHz) + "]";
            out += ",\"errors\":{";
            for (std::size_t k = 0; k < kPCREventKinds; ++k) {
                out += k == 0 ? "" : ",";
                out += JsonString(PCREventKindName(static_cast<PCREventKind>(k)));
                out += ":[" + JsonNumber(p.interval[k]) + "," + JsonNumber(p.total[k]) + "]";
            }
            // Here the indicators go into the same object as the event kinds, not into one of
            // their own as in AppendFigures. The comma can come first each time because the loop
            // above has already written entries.
            for (std::size_t k = 0; k < kStreamIndicatorCount; ++k) {
                out += "," + JsonString(kStreamIndicators[k].name);
                out += ":[" + JsonNumber(p.indicatorsInterval[k]) + "," +
                       JsonNumber(p.indicatorsTotal[k]) + "]";
            }
            out += "}}";
        }
        out += "]}\n";
    }
    return out;
}

// Builds the whole page anew from one report. Counters are taken from the flows' totals, so they
// do not start again with each interval; the per-flow gauges describe the latest state.
std::string MetricsPage(const LiveReport& report, const std::vector<MonitorSource>& sources,
                        double intervalS) {
    std::string page;
    // Only a guess at the size to spare reallocations; a longer page still grows as needed.
    page.reserve(4096 + report.flows.size() * 4096);
    struct Counter {
        const char* name;
        const char* help;
        // Lambdas without captures convert to plain function pointers, so a new counter needs only
        // a row in the table below.
        std::uint64_t (*value)(const LiveFigures&);
    };
    const Counter counters[] = {
        {"quendle_datagrams_total", "UDP datagrams of the flow judged.",
         [](const LiveFigures& f) { return f.datagrams; }},
        {"quendle_transport_packets_total", "Transport stream packets of the flow judged.",
         [](const LiveFigures& f) { return f.packets; }},
        {"quendle_transport_bytes_total", "Bytes of transport stream packets judged.",
         [](const LiveFigures& f) { return f.bytes; }},
        {"quendle_media_lost_packets_total",
         "Transport packets lost or out of order (the media loss of the delivery index).",
         [](const LiveFigures& f) { return f.mediaLoss; }},
        {"quendle_rtp_lost_datagrams_total", "RTP datagrams expected but never received.",
         [](const LiveFigures& f) {
             // Held at zero before the cast, since a negative count would turn into a huge
             // unsigned number.
             return f.rtpLost > 0 ? static_cast<std::uint64_t>(f.rtpLost) : std::uint64_t{0};
         }},
        {"quendle_rtp_duplicate_datagrams_total", "RTP datagrams received twice.",
         [](const LiveFigures& f) { return f.rtpDuplicates; }},
        {"quendle_rtp_reordered_datagrams_total", "RTP datagrams received out of order.",
         [](const LiveFigures& f) { return f.rtpReordered; }},
    };
    // Families form the outer loop and flows the inner one, because the format wants all samples
    // of a family together under one header.
    for (const Counter& c : counters) {
        Family family(page, c.name, "counter", c.help);
        for (const LiveFlowReport& f : report.flows) {
            family.Sample(FlowLabels(f), static_cast<double>(c.value(f.total)));
        }
    }
    {
        Family family(page, "quendle_errors_total", "counter",
                      "Errors of the clock check and of the whole stream check (TR 101 290) by "
                      "indicator, over every PID of the flow.");
        for (const LiveFlowReport& f : report.flows) {
            // Kinds without errors get a sample of 0 too, so a series is there before its first
            // error and the step from 0 to 1 can be seen. The kind names go in unescaped and so
            // must hold no quotes.
            for (std::size_t k = 0; k < kPCREventKinds; ++k) {
                family.Sample(FlowLabels(f) + ",indicator=\"" +
                                  PCREventKindName(static_cast<PCREventKind>(k)) + "\"",
                              static_cast<double>(f.total.errors[k]));
            }
            for (std::size_t k = 0; k < kStreamIndicatorCount; ++k) {
                family.Sample(FlowLabels(f) + ",indicator=\"" + kStreamIndicators[k].name + "\"",
                              static_cast<double>(f.total.indicators[k]));
            }
        }
    }
    {
        Family family(page, "quendle_pid_errors_total", "counter",
                      "Errors of the stream check by PID and indicator, once a PID has one.");
        for (const LiveFlowReport& f : report.flows) {
            for (const LivePidFigures& p : f.pids) {
                // Errors of the stream as a whole get an empty pid label, where the JSON records
                // have null.
                const std::string pid =
                    p.pid == PCREvent::kWholeStream ? "" : std::to_string(p.pid);
                for (std::size_t k = 0; k < kPCREventKinds; ++k) {
                    // Tests the total and not the interval, so a series does not vanish from the
                    // page after a quiet interval.
                    if (p.total[k] != 0) {
                        family.Sample(FlowLabels(f) + ",pid=\"" + pid + "\",indicator=\"" +
                                          PCREventKindName(static_cast<PCREventKind>(k)) + "\"",
                                      static_cast<double>(p.total[k]));
                    }
                }
                for (std::size_t k = 0; k < kStreamIndicatorCount; ++k) {
                    if (p.indicatorsTotal[k] != 0) {
                        family.Sample(FlowLabels(f) + ",pid=\"" + pid + "\",indicator=\"" +
                                          kStreamIndicators[k].name + "\"",
                                      static_cast<double>(p.indicatorsTotal[k]));
                    }
                }
            }
        }
    }
    {
        Family family(page, "quendle_delay_factor_seconds", "gauge",
                      "The highest delay factor (RFC 4445) of a second in the last interval.");
        for (const LiveFlowReport& f : report.flows) {
            // Milliseconds to seconds, 25 to 0.025. A value that is not finite is still written,
            // as NaN or an infinity, while the two PCR gauges below leave such samples out.
            family.Sample(FlowLabels(f), f.interval.delayFactorMaxMs / 1e3);
        }
    }
    {
        Family family(page, "quendle_media_loss_max_packets", "gauge",
                      "The most transport packets lost in a second of the last interval (MLR).");
        for (const LiveFlowReport& f : report.flows) {
            family.Sample(FlowLabels(f), static_cast<double>(f.interval.mediaLossMax));
        }
    }
    {
        Family family(page, "quendle_media_rate_bytes_per_second", "gauge",
                      "The transport rate measured from the PCRs.");
        for (const LiveFlowReport& f : report.flows) {
            // Bits to bytes: 8'000'000 bit/s are given as 1'000'000.
            family.Sample(FlowLabels(f), f.mediaRateBps / 8.0);
        }
    }
    {
        Family family(page, "quendle_pcr_jitter_seconds", "gauge",
                      "The farthest PCR from its clock fitted against arrival time over the "
                      "last interval.");
        for (const LiveFlowReport& f : report.flows) {
            for (const LivePidFigures& p : f.pids) {
                // A PID without a finite figure for the interval gets no sample. Nanoseconds
                // become seconds, so 500 ns are 5e-07.
                if (std::isfinite(p.pcrJitterMaxNs)) {
                    family.Sample(FlowLabels(f) + ",pid=\"" + std::to_string(p.pid) + "\"",
                                  p.pcrJitterMaxNs / 1e9);
                }
            }
        }
    }
    {
        Family family(page, "quendle_pcr_frequency_offset_hertz", "gauge",
                      "The program clock's frequency offset against arrival time, fitted over "
                      "the last interval's PCRs.");
        for (const LiveFlowReport& f : report.flows) {
            for (const LivePidFigures& p : f.pids) {
                if (std::isfinite(p.frequencyOffsetHz)) {
                    family.Sample(FlowLabels(f) + ",pid=\"" + std::to_string(p.pid) + "\"",
                                  p.frequencyOffsetHz);
                }
            }
        }
    }
    struct SourceGauge {
        const char* name;
        // Kept in each row because this table mixes counters and gauges, unlike the one for flows.
        const char* type;
        const char* help;
        double (*value)(const LiveSourceStatus&);
    };
    const SourceGauge perSource[] = {
        {"quendle_probe_dropped_datagrams_total", "counter",
         "Datagrams the kernel dropped on the probe's socket, its buffer full: the probe's own "
         "loss, not the stream's.",
         [](const LiveSourceStatus& s) { return static_cast<double>(s.kernelDrops); }},
        {"quendle_received_datagrams_total", "counter", "Datagrams received on the socket.",
         [](const LiveSourceStatus& s) { return static_cast<double>(s.datagrams); }},
        {"quendle_received_bytes_total", "counter", "UDP payload bytes received on the socket.",
         [](const LiveSourceStatus& s) { return static_cast<double>(s.bytes); }},
        {"quendle_receive_buffer_bytes", "gauge", "The receive buffer the system granted.",
         [](const LiveSourceStatus& s) { return static_cast<double>(s.receiveBuffer); }},
        {"quendle_receive_buffer_capped", "gauge",
         "1 when the system granted less receive buffer than asked.",
         [](const LiveSourceStatus& s) { return s.receiveBufferCapped ? 1.0 : 0.0; }},
        {"quendle_hardware_timestamps_total", "counter",
         "Datagrams stamped by the network card rather than the kernel.",
         [](const LiveSourceStatus& s) { return static_cast<double>(s.hardwareStamps); }},
    };
    for (const SourceGauge& g : perSource) {
        Family family(page, g.name, g.type, g.help);
        // Goes over the sources and not the report's flows, so a source from which nothing has
        // arrived still shows its socket's figures.
        for (const MonitorSource& s : sources) {
            family.Sample(
                "flow=\"" + LabelValue(s.name) + "\",url=\"" + LabelValue(s.status.url) + "\"",
                g.value(s.status));
        }
    }
    // The temporary writes its header and its one sample within the same statement; with no labels
    // the sample has no braces.
    Family(page, "quendle_interval_seconds", "gauge", "The reporting interval.")
        .Sample("", intervalS);
    // Lets a reader tell an old page from a fresh one. Nanoseconds become seconds with a fraction,
    // 1'500'000'000 giving 1.5.
    Family(page, "quendle_report_timestamp_seconds", "gauge",
           "When the figures of this page were taken, in seconds since 1970.")
        .Sample("", static_cast<double>(report.endNs) / 1e9);
    return page;
}

}  // namespace Quendle::tool
