// SPDX-License-Identifier: MIT
#include <quendle/CCaptureCheck.h>
#include <quendle/detail/JsonText.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "transport/ClockCheckParts.h"

namespace Quendle {

namespace {

using detail::AppendJsonNumber;
using detail::AppendJsonString;

// Turns the results of a capture check into a JSON text, a list of destinations that several
// senders share, a readable message for each of these, and a pass or fail answer. The JSON grows
// in one string handed from helper to helper, so the order of the calls is the order of the
// output. CaptureCheckJson writes the capture's counts, then the shared destinations, then each
// flow through AppendFlow, which calls AppendDelivery for a flow with a clock. AppendField starts
// with a comma, so it may only follow a member already written in the same object.
// CaptureCheckFailed reads the same flow reports on its own, and its answer is not in the JSON.
template <class Number>
void AppendField(std::string& out, const char* name, Number value) {
    // The name goes between the quotes unescaped, so pass only text that needs no JSON escaping.
    out += ", \"";
    out += name;
    out += "\": ";
    AppendJsonNumber(out, value);
}

// Needs a flow whose figures are worth showing: AppendFlow calls it only when the flow has a
// clock. The interval length is a fixed 1 in the text, not read from the flow.
void AppendDelivery(std::string& out, const CaptureFlowReport& flow) {
    const MediaDeliverySummary& s = flow.delivery;
    out += "{\"interval_s\": 1, \"delay_factor_ms\": {\"min\": ";
    AppendJsonNumber(out, s.delayFactorMinMs);
    AppendField(out, "mean", s.delayFactorMeanMs);
    AppendField(out, "max", s.delayFactorMaxMs);
    out += "}, \"media_loss_rate\": {\"max\": ";
    AppendJsonNumber(out, s.lossMax);
    AppendField(out, "total", s.lossTotal);
    out += ", \"lower_bound\": ";
    out += flow.lossLowerBound ? "true" : "false";
    out += "}, \"errors\": {\"delay_factor\": ";
    AppendJsonNumber(out, s.delayFactorErrors);
    out += "}, \"intervals\": [";
    for (std::size_t i = 0; i < flow.mdi.size(); ++i) {
        out += i == 0 ? "{\"start_s\": " : ", {\"start_s\": ";
        AppendJsonNumber(out, flow.mdi[i].startS);
        AppendField(out, "df_ms", flow.mdi[i].delayFactorMs);
        AppendField(out, "mlr", flow.mdi[i].lost);
        out += '}';
    }
    out += "]}";
}

// The keys written here appear for every flow. What a flow lacks becomes null, or an empty list
// for the PIDs, so a reader of the JSON need not test whether a key exists.
void AppendFlow(std::string& out, const CaptureFlowReport& flow) {
    out += "{\"destination\": ";
    AppendJsonString(out, flow.destination);
    out += ", \"source\": ";
    AppendJsonString(out, flow.source);
    out += ", \"transport\": ";
    AppendJsonString(out, flow.transport);
    out += ", \"ssrc\": ";
    // Tests presence, not value: an SSRC of 0 is still written as a number.
    if (flow.ssrc) {
        AppendJsonNumber(out, std::uint64_t{*flow.ssrc});
    } else {
        out += "null";
    }
    AppendField(out, "datagrams", flow.datagrams);
    AppendField(out, "contradicting_datagrams", flow.contradictingDatagrams);
    AppendField(out, "ts_per_datagram", std::uint64_t{flow.tsPerDatagram});
    AppendField(out, "sources", std::uint64_t{flow.sources});
    AppendField(out, "bad_stamps", flow.badStamps);
    out += ", \"judged\": ";
    out += flow.judged ? "true" : "false";
    out += ", \"rtp\": ";
    if (flow.rtp) {
        out += "{\"lost\": ";
        if (flow.rtpLost < 0) {
            out += '-';  // more datagrams than a source's count expects: never for a sound one
        }
        // The sign is already written, so only the magnitude follows: -3 comes out as '-' and then
        // 3.
        AppendJsonNumber(
            out, static_cast<std::uint64_t>(flow.rtpLost < 0 ? -flow.rtpLost : flow.rtpLost));
        AppendField(out, "duplicates", flow.rtpDuplicates);
        AppendField(out, "reordered", flow.rtpReordered);
        out += '}';
    } else {
        out += "null";
    }
    AppendField(out, "media_rate_bps", flow.mediaRateBps);
    out += ", \"mdi\": ";
    // Without a clock the answer is null, since zeros would read as measured values.
    if (flow.clock != nullptr) {
        AppendDelivery(out, flow);
    } else {
        out += "null";
    }
    AppendField(out, "packets", flow.packets);
    out += ", ";
    if (flow.clock != nullptr) {
        // A named local keeps the events alive, and both iterators in the same vector, until
        // AppendClockPids returns.
        const std::vector<PCREvent> events = flow.clock->KeptEvents();
        auto event = events.cbegin();
        detail::AppendClockPids(out, *flow.clock, "capture", event, events.cend());
    } else {
        // The comma before this member is already written, so this branch must write a member too.
        out += "\"pids\": []";
    }
    out += '}';
}

}  // namespace

// Without a file name the "file" key is left out altogether, not set to null. Each flow starts on
// a line of its own, and the text ends with a newline.
std::string CaptureCheckJson(const CCaptureCheck& check, std::optional<std::string_view> file) {
    const CCaptureReader& reader = check.Reader();
    const CaptureCounts counts = reader.Counts();
    std::string out = "{";
    if (file) {
        out += "\"file\": ";
        AppendJsonString(out, *file);
        out += ", ";
    }
    out += "\"capture\": {\"format\": ";
    AppendJsonString(out, reader.Format());
    out += ", \"link_types\": [";
    for (std::size_t i = 0; i < reader.LinkTypes().size(); ++i) {
        out += i == 0 ? "" : ", ";
        AppendJsonNumber(out, std::uint64_t{reader.LinkTypes()[i]});
    }
    out += ']';
    AppendField(out, "records", counts.records);
    AppendField(out, "datagrams", counts.datagrams);
    AppendField(out, "skipped_records", counts.skippedRecords);
    AppendField(out, "truncated_records", counts.truncatedRecords);
    AppendField(out, "fragments", counts.fragments);
    out += ", \"error\": ";
    // A reader's error is reported as a member among the others; the flows are still listed after
    // it.
    if (reader.Error().empty()) {
        out += "null";
    } else {
        AppendJsonString(out, reader.Error());
    }
    out += "}, \"unjudged_flows\": ";
    AppendJsonNumber(out, check.UnjudgedFlows());
    out += ", \"shared_destinations\": [";
    const std::vector<SharedDestination> shared = SharedDestinations(check);
    for (std::size_t i = 0; i < shared.size(); ++i) {
        out += i == 0 ? "{\"destination\": " : ", {\"destination\": ";
        AppendJsonString(out, shared[i].destination);
        out += ", \"message\": ";
        AppendJsonString(out, SharedDestinationMessage(shared[i]));
        out += ", \"sources\": [";
        for (std::size_t k = 0; k < shared[i].sources.size(); ++k) {
            out += k == 0 ? "{\"source\": " : ", {\"source\": ";
            AppendJsonString(out, shared[i].sources[k].name);
            AppendField(out, "datagrams", shared[i].sources[k].datagrams);
            out += '}';
        }
        out += "]}";
    }
    out += "], \"flows\": [";
    const std::size_t flows = check.FlowCount();
    for (std::size_t i = 0; i < flows; ++i) {
        out += i == 0 ? "\n " : ",\n ";
        AppendFlow(out, check.Flow(i));
    }
    out += "]}\n";
    return out;
}

// Works in two passes: the first picks the destinations, the second collects the senders of each
// in the order of the input's flows.
std::vector<SharedDestination> SharedDestinations(const CCaptureCheck& check) {
    // The destinations come from the listed flows; their senders from every flow of the
    // input, so that a flow named SOURCE->DESTINATION still shows who else sends there.
    std::vector<SharedDestination> shared;
    std::unordered_map<std::string, std::size_t> where;  // only destinations of several
    const std::size_t listed = check.FlowCount();
    for (std::size_t i = 0; i < listed; ++i) {
        const CaptureFlowReport flow = check.Flow(i);
        // The map holds each destination's index in the list. Emplace succeeds only the first
        // time, so listed flows to A, B and A again give A index 0, B index 1 and no third entry.
        // The size is read before the push, which makes it the index of the new entry.
        if (flow.sources >= 2 && where.emplace(flow.destination, shared.size()).second) {
            shared.push_back({flow.destination, {}});
        }
    }
    if (shared.empty()) {
        return shared;
    }
    const CPacketInput& input = check.Input();
    const std::size_t flows = input.FlowCount();
    for (std::size_t i = 0; i < flows; ++i) {
        const InputFlow flow = input.Flow(i);
        const auto at = flow.sources >= 2 ? where.find(flow.destination) : where.end();
        if (at == where.end()) {
            continue;
        }
        std::string name = flow.source;
        if (flow.hasSsrc) {
            // The text takes 15 bytes with its terminator: six for " ssrc ", eight hex digits and
            // the null. An SSRC of 0x1a2b gives " ssrc 00001a2b", which keeps apart senders that
            // share a source address.
            char ssrc[24];
            std::snprintf(ssrc, sizeof ssrc, " ssrc %08" PRIx32, flow.ssrc);
            name += ssrc;
        }
        shared[at->second].sources.push_back({std::move(name), flow.datagrams});
    }
    return shared;
}

// Only the first sender's count carries the word "datagrams", as in "2 sources send to D: A (10
// datagrams), B (5)". The leading number counts all senders, named or not: with 20 of them, 16 are
// named and " and 4 more" follows.
std::string SharedDestinationMessage(const SharedDestination& shared) {
    std::string text =
        std::to_string(shared.sources.size()) + " sources send to " + shared.destination + ":";
    constexpr std::size_t kNamed = 16;  // a sender that changes its SSRC makes thousands
    for (std::size_t i = 0; i < shared.sources.size() && i < kNamed; ++i) {
        text += (i == 0 ? " " : ", ") + shared.sources[i].name + " (" +
                std::to_string(shared.sources[i].datagrams) + (i == 0 ? " datagrams)" : ")");
    }
    if (shared.sources.size() > kNamed) {
        text += " and " + std::to_string(shared.sources.size() - kNamed) + " more";
    }
    return text;
}

// One failing flow is enough, so the walk stops at the first.
bool CaptureCheckFailed(const CCaptureCheck& check) {
    if (check.UnjudgedFlows() != 0) {
        return true;  // what was not judged cannot be called clean
    }
    const std::size_t flows = check.FlowCount();
    for (std::size_t i = 0; i < flows; ++i) {
        const CaptureFlowReport flow = check.Flow(i);
        // Comes before the clock test, so that a destination with several senders fails even when
        // the flow has no clock.
        if (flow.sources > 1) {
            return true;
        }
        if (flow.clock == nullptr) {
            continue;
        }
        const MediaDeliverySummary& s = flow.delivery;
        // Only a positive RTP loss fails the flow; a negative count, which AppendFlow prints with
        // its sign, does not.
        if (detail::ClockFailed(*flow.clock) || s.lossTotal != 0 || s.delayFactorErrors != 0 ||
            flow.rtpLost > 0) {
            return true;
        }
    }
    return false;
}

}  // namespace Quendle
