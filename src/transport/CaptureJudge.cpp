// SPDX-License-Identifier: MIT
#include "transport/CaptureJudge.h"

#include <quendle/detail/PCRField.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "transport/StreamCheckClock.h"

namespace Quendle::detail {

namespace {

constexpr std::size_t kTsPacket = 188;

PacketInputOptions InputOptions(const CaptureCheckOptions& o) {
    PacketInputOptions i;
    i.maxFlows = o.maxFlows;
    i.flow = o.flow;
    i.captureOnly = true;  // the reader tells what is not a capture
    return i;
}

// Losses are summed over all intervals, delay factors only over those that have a finite one.
// Delay factors of 4, NaN and 10 ms against a limit of 9 give a minimum of 4, a maximum of 10, a
// mean of 7 and one error.
MediaDeliverySummary Summarise(const std::vector<MediaDeliveryInterval>& intervals,
                               double limitMs) {
    MediaDeliverySummary s;
    double sum = 0.0;
    std::uint64_t judged = 0;
    for (const MediaDeliveryInterval& i : intervals) {
        s.lossMax = std::max(s.lossMax, i.lost);
        s.lossTotal += i.lost;
        if (!std::isfinite(i.delayFactorMs)) {
            continue;
        }
        // The first judged value replaces the initial one instead of being compared with it, so
        // the summary's starting value can't pass for a measured minimum or maximum.
        s.delayFactorMinMs =
            judged == 0 ? i.delayFactorMs : std::min(s.delayFactorMinMs, i.delayFactorMs);
        s.delayFactorMaxMs =
            judged == 0 ? i.delayFactorMs : std::max(s.delayFactorMaxMs, i.delayFactorMs);
        sum += i.delayFactorMs;
        ++judged;
        s.delayFactorErrors += i.delayFactorMs > limitMs ? 1 : 0;
    }
    if (judged != 0) {
        s.delayFactorMeanMs = sum / static_cast<double>(judged);
    }
    return s;
}

// The loss of an interval: RTP's from the sequence numbers; a raw flow's from its clock
// line while it runs at a constant bitrate, else from its counters.
std::uint64_t Lost(const FlowJudge& check, const MediaDeliveryIndex::Interval& i) noexcept {
    // The clock line and the counters see the same gaps, so one of them is used and never their
    // sum. The choice rests on the rate as it stands at the call: an interval handed to onDelivery
    // early may show another loss in a later Report().
    const bool steps = !check.rtp && check.rate.Constant();
    return i.lost + (check.rtp ? 0 : steps ? i.lostSteps : i.lostCounters);
}

// A raw flow's loss, as far as the continuity counters tell: the counters skipped where
// the clock check found a continuity error.
void CountContinuityLoss(FlowJudge& check, const std::uint8_t* packet) {
    const unsigned pid = PacketPID(packet);
    // A packet flagged with a transport error has a header that can't be relied on, and a packet
    // without payload does not advance the counter. Neither may touch the stored value.
    if ((packet[1] & 0x80U) != 0 || (packet[3] & 0x10U) == 0) {
        return;
    }
    const unsigned counter = packet[3] & 0x0FU;
    std::uint8_t& last = check.counters[pid];
    // lossSeen was set while this same packet was judged, so this has to run after Judge(). 0xFF
    // marks a PID not seen yet, and an equal counter is left out because the formula would turn a
    // repeat into 15 lost packets.
    if (check.lossSeen && last != 0xFF && counter != last) {
        // Counts the values skipped, modulo 16: from 14 to 2 gives (2 - 14 - 1) & 15 = 3, for the
        // missing 15, 0 and 1.
        check.mdi.AddCounterLoss((counter - last - 1U) & 0x0FU);
    }
    last = static_cast<std::uint8_t>(counter);
}

}  // namespace

FlowJudge::FlowJudge(const CaptureCheckOptions& options,
                     const std::optional<StreamCheckOptions>& streamOptions)
    : mdi(options.mediaRateBps), fixedRate(options.mediaRateBps) {
    // `clock` points either at the clock inside the stream check or at the flow's own, so the rest
    // of the code can set up and read it the same way in both cases.
    if (streamOptions) {
        stream = std::make_unique<CStreamCheck>(*streamOptions);
        clock = &StreamCheckClock::Of(*stream);
    } else {
        // The pointer leads into this very object, so a FlowJudge must not be moved or copied once
        // built; CaptureJudge keeps each behind a unique_ptr.
        clock = &ownClock.emplace(options.maxIntervalMs);
    }
}

void FlowJudge::Judge(const InputPacket& p) {
    // With a stream check the packet goes to that alone. Its clock is not fed here as well, or it
    // would get the packet twice.
    if (stream) {
        stream->FeedPacket(p.bytes, p.place, p.hasArrival ? &p.arrival : nullptr);
    } else if (p.hasArrival) {
        clock->FeedPacket(p.bytes, p.place, p.arrival);
    } else {
        clock->FeedPacket(p.bytes, p.place);
    }
}

void FlowJudge::Finish() {
    if (stream) {
        stream->Finish();
    } else {
        clock->Finish();
    }
}

// `input` is built from the member, as the parameter has been moved from by then. This needs
// `options` to be declared before `input` in the class.
CaptureJudge::CaptureJudge(CaptureCheckOptions o)
    : options(std::move(o)), input(*this, InputOptions(options)) {
}

void CaptureJudge::WithStreamChecks(StreamCheckOptions stream) {
    // The capture's own PCR limit replaces the one passed in, so both kinds of check judge by the
    // same interval. The options reach flows that OnFlow() sets up afterwards, not those already
    // being checked.
    stream.maxPcrIntervalMs = options.maxIntervalMs;
    streamOptions = stream;
}

void CaptureJudge::ScanTo(std::size_t end) const {
    // m_scanned keeps its place between calls, so each flow is asked about once however often the
    // list is needed, and m_chosen stays in ascending order.
    for (; m_scanned < end; ++m_scanned) {
        if (input.Chosen(m_scanned)) {
            m_chosen.push_back(m_scanned);
        }
    }
}

// Turns a number in the list of chosen flows into the flow's index in the input. With flows 1 and
// 4 chosen out of five, number 1 gives 4, and number 2 gives 5, one past the last flow.
std::size_t CaptureJudge::IndexOf(std::size_t number) const {
    if (options.flow.empty()) {
        return number;
    }
    if (number >= m_chosen.size()) {
        ScanTo(input.FlowCount());
    }
    return number < m_chosen.size() ? m_chosen[number] : input.FlowCount();
}

std::size_t CaptureJudge::Listed() const {
    if (options.flow.empty()) {
        return input.FlowCount();
    }
    ScanTo(input.FlowCount());
    return m_chosen.size();
}

// Hands the flow's findings on to the handlers, which stay where they are.
void CaptureJudge::Connect(FlowJudge& check) {
    CPCRAnalyser::EventHandler onClockEvent = [this, &check](const PCREvent& event) {
        if (event.kind == PCREventKind::Continuity) {
            // Noted whether or not an event handler is set, since CountContinuityLoss() depends on
            // it.
            check.lossSeen = true;
        }
        if (onEvent) {
            onEvent(check.flow, event);
        }
    };
    if (check.stream) {
        StreamCheckClock::Tap(*check.stream, std::move(onClockEvent));
        check.stream->OnEvent([this, &check](const StreamCheckEvent& event) {
            if (onStreamEvent) {
                onStreamEvent(check.flow, event);
            }
        });
    } else {
        check.clock->OnEvent(std::move(onClockEvent));
    }
    check.clock->OnPCR(
        [this, &check](std::uint64_t packet, std::uint16_t pid, std::uint64_t ticks) {
            // The order matters: the new clock value goes into the rate first, then the packets it
            // shows missing are taken, and the delivery index and the arrival time below use the
            // updated rate. RTP flows skip the missing packets because their sequence numbers
            // already tell the loss.
            check.rate.Add(pid, check.position, static_cast<std::int64_t>(ticks));
            if (!check.rtp) {
                check.mdi.AddStepLoss(check.rate.TakeMissing());
            }
            check.mdi.SetMediaRate(check.Rate());
            if (onPCR) {
                onPCR(check.flow, packet, pid, ticks,
                      PacketArrivalNs(check.datagramNs, check.indexInDatagram, check.inDatagram,
                                      check.Rate()));
            }
        });
    // Always through the handler, which may be set at any time.
    check.clock->OnJitter(
        [this, &check](std::uint64_t packet, std::uint16_t pid, std::int64_t arrivalNs, double ns) {
            if (onJitter) {
                onJitter(check.flow, packet, pid, arrivalNs, ns);
            }
        });
}

void CaptureJudge::OnFlow(std::size_t flow) {
    // Flows that are never announced here leave empty entries, which is why the users of `checks`
    // have to expect null.
    if (checks.size() <= flow) {
        checks.resize(flow + 1);
    }
    checks[flow] = std::make_unique<FlowJudge>(options, streamOptions);
    FlowJudge& check = *checks[flow];
    // The handlers number the flows as Flows() lists them: the chosen ones only.
    if (options.flow.empty()) {
        check.flow = flow;
    } else {
        // The scan ends right behind this flow, which makes it the last one chosen. That holds as
        // long as no later flow has been scanned before.
        ScanTo(flow + 1);
        check.flow = m_chosen.size() - 1;
    }
    check.rtp = input.Flow(flow).transport == "rtp";
    if (!check.rtp) {
        // One entry for each value of a 13-bit PID, started at 0xFF, which a 4-bit counter can't
        // reach. For RTP the vector stays empty, and OnPacket() takes that as the sign not to
        // count.
        check.counters.assign(8192, 0xFF);
    }
    check.clock->JudgeArrival(options.arrival);
    if (segmentPcrs != 0) {
        check.clock->LimitSegments(segmentPcrs);
    }
    if (keepIntervals != 0) {
        check.mdi.KeepIntervals(keepIntervals);
    }
    if (options.keepEvents) {
        check.clock->KeepEvents(*options.keepEvents);
    }
    Connect(check);
}

void CaptureJudge::OnDatagram(const InputDatagram& d) {
    FlowJudge* check = CheckOf(d.flow);
    if (check == nullptr || !d.stamped) {
        return;
    }
    // Asked before Add(), which closes the interval: the rate has to be in place by then.
    if (check->mdi.Closes(d.arrivalNs)) {
        check->mdi.SetMediaRate(check->Rate());  // the interval is judged with it
    }
    const std::uint64_t closed = check->mdi.Closed();
    // The delay factor is about media, so the transport packets' bytes count and the headers
    // around them don't.
    check->mdi.Add(d.arrivalNs, d.packets * kTsPacket);
    // Delivered before the loss below is added, so a gap found by this datagram is not reported
    // with the interval it has just closed. Two datagrams skipped before one of 7 packets count as
    // 14 packets, taking the missing ones to be as full as this one.
    Deliver(*check, closed);
    // RFC 4445 counts the packets lost or out of order, as the sequence shows them.
    check->mdi.AddLoss(d.skipped * d.packets);
}

void CaptureJudge::OnPacket(const InputPacket& p) {
    FlowJudge* judging = CheckOf(p.flow);
    if (judging == nullptr) {
        return;
    }
    FlowJudge& check = *judging;
    // All of this is set before Judge(), because the handlers from Connect() read it while the
    // packet is judged. lossSeen is cleared for the same reason: it must speak of this packet
    // alone.
    check.position = p.place.position;
    check.datagramNs = p.arrival.ns;
    // The packet is placed as the first of those left in its datagram: with 4 packets after it, it
    // is number 0 of 5.
    check.indexInDatagram = 0;
    check.inDatagram = std::size_t{p.arrival.packetsAfter} + 1;
    check.lossSeen = false;
    check.Judge(p);
    if (!check.counters.empty()) {
        CountContinuityLoss(check, p.bytes);
    }
    ++check.packets;
    ++packets;
}

void CaptureJudge::Deliver(const FlowJudge& check, std::uint64_t closed) const {
    if (!onDelivery || check.mdi.Closed() == closed) {
        return;
    }
    const auto& intervals = check.mdi.Intervals();
    // `closed` is the count from before the step. The new intervals are found from the end of the
    // list, since Closed() goes on counting while the list may be limited: going from 12 to 14
    // with 10 kept delivers entries 8 and 9.
    const auto fresh = static_cast<std::size_t>(check.mdi.Closed() - closed);
    for (std::size_t i = intervals.size() - fresh; i < intervals.size(); ++i) {
        onDelivery(check.flow,
                   {intervals[i].startS, intervals[i].delayFactorMs, Lost(check, intervals[i])});
    }
}

void CaptureJudge::FeedDatagram(const CaptureDatagram& datagram) {
    if (finished) {
        throw std::logic_error("a datagram fed after the end of the capture");
    }
    input.FeedDatagram(datagram);
}

void CaptureJudge::Finish() {
    if (finished) {
        return;
    }
    finished = true;
    // The input ends first, so that anything it still hands over reaches the checks while they are
    // open.
    input.Finish();
    for (const std::unique_ptr<FlowJudge>& check : checks) {
        if (!check) {
            continue;
        }
        check->Finish();
        // The last interval is judged with the final rate, so the check has to finish before the
        // rate is read, and the rate be set before the index closes.
        check->mdi.SetMediaRate(check->Rate());
        const std::uint64_t closed = check->mdi.Closed();
        check->mdi.Finish();
        Deliver(*check, closed);
    }
}

// Takes the flow's index in the input, not its number in the list of chosen flows; IndexOf()
// converts one to the other. A flow without a check still gets its addresses and counts, but no
// intervals and no clock.
CaptureFlowReport CaptureJudge::Report(std::size_t index) const {
    const InputFlow flow = input.Flow(index);
    CaptureFlowReport r;
    r.destination = flow.destination;
    r.source = flow.source;
    r.transport = flow.transport;
    if (flow.hasSsrc) {
        r.ssrc = flow.ssrc;
    }
    r.datagrams = flow.datagrams;
    r.contradictingDatagrams = flow.contradictingDatagrams;
    r.tsPerDatagram = flow.tsPerDatagram;
    r.sources = flow.sources;
    r.badStamps = flow.badStamps;
    r.rtp = flow.transport == "rtp";
    // Flows without media count as judged, as they hold no transport packets that could have been
    // left out.
    r.judged = flow.delivered || flow.transport == "fec" || flow.transport == "other";
    if (r.rtp) {
        r.rtpLost = flow.rtpLost;
        r.rtpDuplicates = flow.rtpDuplicates;
        r.rtpReordered = flow.rtpReordered;
    }
    const FlowJudge* check = CheckOf(index);
    if (check != nullptr) {
        const double rate = check->Rate();
        // NaN stands for a rate not known, so that it can't be mistaken for a measured 0.
        r.mediaRateBps = rate > 0.0 ? rate : std::numeric_limits<double>::quiet_NaN();
        // A raw flow at a constant bitrate shows every packet lost in its clock line;
        // otherwise only its continuity counters tell, and not of every packet.
        const bool steps = !check->rtp && check->rate.Constant();
        for (const auto& i : check->mdi.Intervals()) {
            r.mdi.push_back({i.startS, i.delayFactorMs, Lost(*check, i)});
        }
        // Works on the list just built, so the totals agree with the intervals reported beside
        // them.
        r.delivery = Summarise(r.mdi, options.maxDelayFactorMs);
        r.lossLowerBound = !check->rtp && !steps;
        r.constantBitrate = steps || check->rate.Constant();
        r.packets = check->packets;
        // Borrowed from the flow's check: the report's clock is usable only while this
        // CaptureJudge lives.
        r.clock = check->clock;
    }
    return r;
}

}  // namespace Quendle::detail
