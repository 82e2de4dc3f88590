// SPDX-License-Identifier: MIT
#include <quendle/CPCRAnalyser.h>
#include <quendle/PacketInput.h>
#include <quendle/detail/PCRField.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/Inlining.h"
#include "transport/ArrivalFit.h"
#include "transport/ClockSegment.h"
#include "transport/LastPackets.h"
#include "transport/MediaDelivery.h"
#include "transport/PacketSteps.h"
#include "transport/PrefixClock.h"

namespace Quendle {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kPidCount = 8192;
constexpr unsigned kNullPID = 0x1FFF;

// An interval between two PCRs is their difference modulo the PCR's range, taken as
// negative in its upper half, so that a wrap of the base is an ordinary step.
using detail::kPCRRange;
constexpr double kTicksPerMs = detail::kTicksPerMillisecond;
constexpr double kNsPerTick = 1000.0 / 27.0;
constexpr double kAccuracyLimitTicks = CPCRAnalyser::kAccuracyLimitNs / kNsPerTick;
constexpr double kBitsPerByteAtClock = 8.0 * 27'000'000.0;  // bits per second / ticks per byte

std::int64_t Interval(std::int64_t from, std::int64_t to) noexcept {
    const std::int64_t step = detail::ForwardTicks(from, to);
    return step > kPCRRange / 2 ? step - kPCRRange : step;
}

// The continuity_counter of one PID, in a byte: the counter in the low four bits, and
// whether one was seen and whether the last packet repeated the one before.
constexpr std::uint8_t kCounterSeen = 0x10;
constexpr std::uint8_t kCounterRepeated = 0x20;

// The events of one PID, or of the stream, by kind: how many were found.
using KindCounts = std::array<std::uint64_t, kPCREventKinds>;

// When a PCR of a segment arrived, if that is known.
struct ArrivalSample {
    std::int64_t ns;
    std::uint32_t packetsAfter;
    bool known;
};

// A PID's clock against arrival time: the arrival of each point of the segment from
// `from` on, and the figures.
struct PIDArrival {
    std::vector<ArrivalSample> samples;
    std::uint64_t from = 0;
    PCRArrivalReport report;
    PCRArrivalPrecision precision;
    std::uint64_t longestSegment = 0;
    detail::JitterHistogram jitter;
};

// What is known of one PID.
struct PIDClock {
    explicit PIDClock(std::uint16_t pidValue) : pid(pidValue) {}

    std::uint16_t pid;
    std::uint64_t pcrs = 0;
    std::int64_t lastValue = 0;      // the last PCR, in ticks modulo the range
    std::int64_t lastUnwrapped = 0;  // the same, counted from its segment's first PCR
    std::uint64_t segmentStart = 0;  // stream offset of the segment's first PCR packet
    std::uint64_t gapsSeen = 0;      // the stream's gap count at the last PCR
    bool discontinuityDeclared = false;

    std::uint64_t intervals = 0;
    double intervalTicks = 0.0;  // their sum: exact up to 2^53 ticks, ten years of stream
    std::int64_t minInterval = 0;
    std::int64_t maxInterval = 0;
    std::uint64_t repetitionErrors = 0;
    std::uint64_t discontinuityErrors = 0;
    std::uint64_t declaredDiscontinuities = 0;

    detail::ClockSegment segment;
    std::uint64_t longestSegment = 0;
    double longestRate = kNaN;  // bytes per tick
    std::optional<bool> longestConstant;
    std::uint64_t accuracyPcrs = 0;
    double accuracyMaxAbsNs = kNaN;
    std::uint64_t accuracyErrors = 0;

    std::uint64_t continuityErrors = 0;
    std::uint64_t transportErrors = 0;
    std::uint64_t packetSteps = 0;
    std::uint64_t packetsMissing = 0;
    std::uint64_t packetsInserted = 0;
    std::uint64_t uncountedSteps = 0;

    // Against arrival time, from the first PCR with its arrival on.
    std::unique_ptr<PIDArrival> arrival;

    KindCounts events{};
    std::uint64_t eventsDropped = 0;
};

}  // namespace

const char* PCREventKindName(PCREventKind kind) noexcept {
    switch (kind) {
        case PCREventKind::Repetition:
            return "repetition";
        case PCREventKind::Discontinuity:
            return "discontinuity";
        case PCREventKind::Accuracy:
            return "accuracy";
        case PCREventKind::DeclaredDiscontinuity:
            return "declared-discontinuity";
        case PCREventKind::SyncLoss:
            return "sync-loss";
        case PCREventKind::SyncByte:
            return "sync-byte";
        case PCREventKind::Continuity:
            return "continuity";
        case PCREventKind::TransportError:
            return "transport-error";
        case PCREventKind::FrequencyOffset:
            return "frequency-offset";
        case PCREventKind::DriftRate:
            return "drift-rate";
        case PCREventKind::Jitter:
            return "jitter";
        case PCREventKind::PacketStep:
            return "packet-step";
    }
    return "unknown";
}

// Hidden, as is everything nested in it: no part of the library's interface.
constexpr const char* kNoClock = detail::kPrefixesNotAClock;

struct QUENDLE_NO_EXPORT CPCRAnalyser::State {
    // The bytes handed to Feed() come back from the input layer as packets.
    struct Sink final : PacketSink {
        explicit Sink(State& s) : state(s) {}
        void OnPacket(const InputPacket& p) override { state.TakeInput(p); }
        void OnSync(const InputSync& sync) override { state.TakeSyncEvents(sync); }
        void OnResync(std::uint64_t lostAt, std::uint64_t foundAt) override {
            if (state.onResync) {
                state.onResync(lostAt, foundAt);
            }
        }
        State& state;
    };

    double maxIntervalMs;
    std::uint64_t segmentLimit = 0;  // PCRs; 0 for none
    EventHandler onEvent;
    AccuracyHandler onAccuracy;
    PCRHandler onPCR;
    JitterHandler onJitter;
    bool judgeArrival = false;
    bool arrivalSeen = false;   // a packet came with its arrival time
    bool prefixStamps = false;  // the arrivals are 192-byte packets' prefixes, from Feed()
    PCRArrivalLimits arrivalLimits;
    std::vector<detail::ArrivalPoint> arrivalPoints;  // of the segment being judged
    std::vector<std::uint64_t> arrivalIndex;          // their points in the segment
    // Feed()'s bytes: the input layer splits them (and reads 192-byte packets' stamps);
    // its handlers stay, so a handler set at any time takes effect at once.
    CPacketSplitter::ResyncHandler onResync;
    Sink sink{*this};
    CPacketInput input{sink, StreamOnly()};
    std::uint64_t packets = 0;
    std::uint64_t damagedPackets = 0;
    std::uint64_t gaps = 0;
    std::uint64_t nextPosition = 0;  // of a packet fed without its place
    bool finished = false;

    bool keepEvents = false;
    std::uint64_t eventLimit = 0;  // 0: all
    std::vector<PCREvent> kept;
    KindCounts streamEvents{};
    std::uint64_t streamEventsDropped = 0;

    // PID -> 1 + index in clocks, or 0 while nothing is known of the PID.
    std::array<std::uint16_t, kPidCount> clockOf{};
    std::array<std::uint8_t, kPidCount> counters{};
    detail::LastPackets lastPackets;  // to tell a duplicate from a counter merely repeated
    // The piece handed to Feed() last: packets in it stay valid until it is drained.
    const std::uint8_t* pieceBegin = nullptr;
    const std::uint8_t* pieceEnd = nullptr;
    std::vector<PIDClock> clocks;
    std::vector<double> scratch;

    // Where a continuity error says packets were lost: after packet `from` (the PID's
    // packet before) and before packet `to` (the one in error). Kept while a segment that
    // may hold the loss is open.
    struct LossMark {
        std::uint64_t from;
        std::uint64_t to;
    };
    std::vector<LossMark> losses;
    std::size_t lossesPruneAt = 1024;
    // The packet steps found lately, of any PID, so that the stream counts a loss once
    // however many PIDs' PCRs show it.
    struct StepSeen {
        std::uint64_t from;
        std::uint64_t to;
        std::int64_t packets;
    };
    std::vector<StepSeen> stepsSeen;
    std::uint64_t streamSteps = 0;
    std::uint64_t streamMissing = 0;
    std::uint64_t streamInserted = 0;
    std::uint64_t streamUncounted = 0;
    std::vector<detail::PacketStep> steps;  // of the segment being judged

    explicit State(double limit) : maxIntervalMs(limit) {}

    PIDClock& Clock(unsigned pid) {
        std::uint16_t& index = clockOf[pid];
        if (index == 0) {
            clocks.emplace_back(static_cast<std::uint16_t>(pid));
            index = static_cast<std::uint16_t>(clocks.size());
        }
        return clocks[index - 1U];
    }

    // Hands the event on, and keeps it while its PID and kind are within the limit.
    void Emit(KindCounts& counts, std::uint64_t& dropped, const PCREvent& event) {
        if (onEvent) {
            onEvent(event);
        }
        if (!keepEvents) {
            return;
        }
        std::uint64_t& count = counts[static_cast<std::size_t>(event.kind)];
        if (eventLimit == 0 || count < eventLimit) {
            kept.push_back(event);
        } else {
            ++dropped;
        }
        ++count;
    }
    void Emit(PIDClock& clock, std::uint64_t packet, PCREventKind kind, double value) {
        Emit(clock.events, clock.eventsDropped, PCREvent{packet, clock.pid, kind, value});
    }

    static PacketInputOptions StreamOnly() {
        PacketInputOptions o;
        o.streamOnly = true;  // the 1.0 meaning of Feed(): stream bytes, whatever they hold
        return o;
    }

    // Reports what the splitter met while finding the packet just taken.
    void TakeSyncEvents(const InputSync& sync) {
        const std::uint64_t number = packets == 0 ? 0 : packets - 1;
        for (std::uint64_t i = 0; i < sync.syncByteErrors; ++i) {
            const std::uint64_t place = sync.position + sync.stride * (1 + i);
            Emit(streamEvents, streamEventsDropped,
                 PCREvent{number, PCREvent::kWholeStream, PCREventKind::SyncByte,
                          static_cast<double>(place)});
        }
        if (sync.syncLost) {
            Emit(streamEvents, streamEventsDropped,
                 PCREvent{number, PCREvent::kWholeStream, PCREventKind::SyncLoss,
                          static_cast<double>(sync.position + sync.stride)});
        }
    }

    // Forgets the counter of a PID whose packet cannot be used: the next packet starts the
    // count again, since the damage is reported already and a counter read from a damaged
    // packet proves nothing.
    void ForgetCounter(unsigned pid) noexcept {
        counters[pid] = 0;
        lastPackets.Forget(pid);
    }

    // `lasting`: the packet's bytes stay valid until the piece they came in is drained.
    // Most packets are sound, with payload and in order, and carry neither a PCR nor a
    // discontinuity_indicator: their way through here is kept short.
    void Take(const std::uint8_t* packet, const PacketPlace& place,
              const PacketArrival* arrival = nullptr, bool lasting = false) {
        const std::uint64_t number = packets++;
        if (place.afterGap) {
            ++gaps;
        }
        if (place.damaged || (packet[1] & 0x80U) != 0) {
            TakeUnsound(packet, place, number);
            return;
        }
        const unsigned pid = detail::PacketPID(packet);
        const bool declared = detail::DeclaresDiscontinuity(packet);
        if (pid != kNullPID && (packet[3] & 0x10U) != 0) {
            const unsigned counter = packet[3] & 0x0FU;
            std::uint8_t& state = counters[pid];
            if ((state & kCounterSeen) != 0 && counter != ((state + 1U) & 0x0FU) && !declared) {
                CounterOutOfOrder(pid, packet, number);
            } else {
                state = static_cast<std::uint8_t>(counter | kCounterSeen);
            }
            lastPackets.Note(pid, packet, number, lasting);
        }
        const bool carriesPCR = detail::CarriesPCR(packet);
        if (!declared && !carriesPCR) {
            return;
        }
        TakeClock(packet, pid, place, arrival, number, declared, carriesPCR);
    }

    // A damaged packet, or one with transport_error_indicator set.
    QUENDLE_OUT_OF_LINE void TakeUnsound(const std::uint8_t* packet, const PacketPlace& place,
                                         std::uint64_t number) {
        if (place.damaged) {
            ++damagedPackets;
            // With its own sync byte right, the packet is damaged because the next one's was
            // not in its place: its header was read in sync, only its end may be lost.
            if (packet[0] == CPacketSplitter::kSyncByte) {
                ForgetCounter(detail::PacketPID(packet));
            }
            return;
        }
        const unsigned pid = detail::PacketPID(packet);
        PIDClock& clock = Clock(pid);
        ++clock.transportErrors;
        Emit(clock, number, PCREventKind::TransportError, kNaN);
        ForgetCounter(pid);
    }

    // A packet with a PCR or a discontinuity_indicator.
    QUENDLE_OUT_OF_LINE void TakeClock(const std::uint8_t* packet, unsigned pid,
                                       const PacketPlace& place, const PacketArrival* arrival,
                                       std::uint64_t number, bool declared, bool carriesPCR) {
        if (clockOf[pid] == 0 && !carriesPCR) {
            return;  // before the PID's first PCR there is no interval to break
        }
        PIDClock& clock = Clock(pid);
        clock.discontinuityDeclared = clock.discontinuityDeclared || declared;
        if (carriesPCR) {
            const auto value =
                static_cast<std::int64_t>(detail::DecodePCRTicks(packet + detail::kPCRFieldOffset) %
                                          static_cast<std::uint64_t>(kPCRRange));
            if (onPCR) {
                onPCR(number, clock.pid, static_cast<std::uint64_t>(value));
            }
            TakePCR(clock, number, place, value);
            if (judgeArrival) {
                TakeArrival(clock, arrival);
            }
            if (segmentLimit != 0 && clock.segment.Size() >= segmentLimit) {
                // A full segment is judged; this PCR also begins the next one.
                CloseSegment(clock);
                StartSegment(clock, number, place, clock.lastValue);
                if (judgeArrival) {
                    TakeArrival(clock, arrival);
                }
            }
        }
    }

    // The arrival of the PCR just added to its segment. Times beyond +-2^62 ns (146 years
    // from the clock's origin) are not used, so that no difference of two overflows; and
    // nothing is kept for a segment until a PCR with its arrival comes.
    void TakeArrival(PIDClock& clock, const PacketArrival* arrival) {
        const bool known = arrival != nullptr && arrival->ns <= detail::kLatestArrivalNs &&
                           arrival->ns >= -detail::kLatestArrivalNs;
        arrivalSeen = arrivalSeen || known;
        if (!known && (!clock.arrival || clock.arrival->samples.empty())) {
            return;
        }
        if (!clock.arrival) {
            clock.arrival = std::make_unique<PIDArrival>();
        }
        std::vector<ArrivalSample>& samples = clock.arrival->samples;
        if (samples.empty()) {
            clock.arrival->from = clock.segment.Size() - 1;
        }
        samples.push_back(known ? ArrivalSample{arrival->ns, arrival->packetsAfter, true}
                                : ArrivalSample{0, 0, false});
    }

    // A packet with payload whose continuity_counter does not follow its PID's last one, and
    // no discontinuity_indicator: a copy, or an error. Judged before the packet becomes its
    // PID's last.
    QUENDLE_OUT_OF_LINE void CounterOutOfOrder(unsigned pid, const std::uint8_t* packet,
                                               std::uint64_t number) {
        const unsigned counter = packet[3] & 0x0FU;
        std::uint8_t& state = counters[pid];
        const unsigned last = state & 0x0FU;
        std::uint8_t next = static_cast<std::uint8_t>(counter | kCounterSeen);
        // One copy of a packet is allowed; a copy repeats every byte, the PCR aside.
        if (counter == last && (state & kCounterRepeated) == 0 &&
            lastPackets.Repeats(pid, packet)) {
            next |= kCounterRepeated;
        } else {
            PIDClock& clock = Clock(pid);
            ++clock.continuityErrors;
            Emit(clock, number, PCREventKind::Continuity, static_cast<double>(counter));
            MarkLoss(lastPackets.NumberOf(pid).value_or(number), number);
        }
        state = next;
    }

    void MarkLoss(std::uint64_t from, std::uint64_t to) {
        if (losses.size() >= lossesPruneAt) {
            // No segment that is open reaches back before its first point.
            std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
            for (const PIDClock& clock : clocks) {
                if (clock.segment.Size() != 0) {
                    oldest = std::min(oldest, clock.segment.At(0).packet);
                }
            }
            losses.erase(std::remove_if(losses.begin(), losses.end(),
                                        [&](const LossMark& m) { return m.to < oldest; }),
                         losses.end());
            lossesPruneAt = std::max<std::size_t>(1024, 2 * losses.size());
        }
        losses.push_back({from, to});
    }

    // @return whether a continuity error shows packets lost between packets `from` and `to`.
    [[nodiscard]] bool Counted(std::uint64_t from, std::uint64_t to) const noexcept {
        return std::any_of(losses.begin(), losses.end(),
                           [&](const LossMark& m) { return m.from < to && m.to > from; });
    }

    // Counts the steps of whole packets just bridged in the PID's segment.
    void TakeSteps(PIDClock& clock) {
        const detail::ClockSegment& segment = clock.segment;
        for (const detail::PacketStep& step : steps) {
            const std::uint64_t from = segment.At(step.point - 1).packet;
            const std::uint64_t to = segment.At(step.point).packet;
            const bool counted = Counted(from, to);
            const std::uint64_t missing =
                step.packets > 0 ? static_cast<std::uint64_t>(step.packets) : 0;
            const std::uint64_t inserted =
                step.packets < 0 ? static_cast<std::uint64_t>(-step.packets) : 0;
            ++clock.packetSteps;
            clock.packetsMissing += missing;
            clock.packetsInserted += inserted;
            if (!counted) {
                ++clock.uncountedSteps;
                Emit(clock, to, PCREventKind::PacketStep, static_cast<double>(step.packets));
            }
            // Another PID's PCRs may show the same loss, between other packets around it.
            const std::size_t recent = stepsSeen.size() > 64 ? stepsSeen.size() - 64 : 0;
            const bool shownBefore =
                std::any_of(stepsSeen.begin() + static_cast<std::ptrdiff_t>(recent),
                            stepsSeen.end(), [&](const StepSeen& s) {
                                return s.packets == step.packets && s.from < to && s.to > from;
                            });
            if (!shownBefore) {
                ++streamSteps;
                streamMissing += missing;
                streamInserted += inserted;
                streamUncounted += counted ? 0 : 1;
                if (stepsSeen.size() >= 128) {
                    stepsSeen.erase(stepsSeen.begin(), stepsSeen.begin() + 64);
                }
                stepsSeen.push_back({from, to, step.packets});
            }
        }
    }

    void TakePCR(PIDClock& clock, std::uint64_t packet, const PacketPlace& place,
                 std::int64_t value) {
        const bool afterGap = clock.gapsSeen != gaps;
        clock.gapsSeen = gaps;
        if (clock.pcrs++ == 0) {
            StartSegment(clock, packet, place, value);
            return;
        }
        const std::int64_t step = Interval(clock.lastValue, value);
        if (clock.discontinuityDeclared) {
            ++clock.declaredDiscontinuities;
            CloseSegment(clock);
            StartSegment(clock, packet, place, value);
            Emit(clock, packet, PCREventKind::DeclaredDiscontinuity, kNaN);
            return;
        }
        const double ms = static_cast<double>(step) / kTicksPerMs;
        if (step >= 0) {
            clock.minInterval = clock.intervals == 0 ? step : std::min(clock.minInterval, step);
            clock.maxInterval = clock.intervals == 0 ? step : std::max(clock.maxInterval, step);
            clock.intervalTicks += static_cast<double>(step);
            ++clock.intervals;
        }
        const bool repetition = ms > maxIntervalMs;
        const bool discontinuity = step < 0 || ms > kDiscontinuityLimitMs;
        if (discontinuity || afterGap) {
            // Byte positions across skipped bytes say nothing about the clock.
            CloseSegment(clock);
            StartSegment(clock, packet, place, value);
        } else {
            clock.lastUnwrapped += step;
            clock.lastValue = value;
            clock.segment.Add({TransportBytes(clock, place), clock.lastUnwrapped, packet});
        }
        if (repetition) {
            ++clock.repetitionErrors;
            Emit(clock, packet, PCREventKind::Repetition, ms);
        }
        if (discontinuity) {
            ++clock.discontinuityErrors;
            Emit(clock, packet, PCREventKind::Discontinuity, ms);
        }
    }

    // The packet's distance from the segment's first, in bytes of 188-byte packets, so that
    // the bitrate is the transport stream's whatever the framing.
    static std::uint64_t TransportBytes(const PIDClock& clock, const PacketPlace& place) {
        const std::uint64_t bytes = place.position - clock.segmentStart;
        const std::uint64_t stride = place.stride == 0 ? 188 : place.stride;
        return bytes / stride * 188 + bytes % stride * 188 / stride;
    }

    static void StartSegment(PIDClock& clock, std::uint64_t packet, const PacketPlace& place,
                             std::int64_t value) {
        clock.discontinuityDeclared = false;
        clock.lastValue = value;
        clock.lastUnwrapped = 0;
        clock.segmentStart = place.position;
        clock.segment.Clear();
        if (clock.arrival) {
            clock.arrival->samples.clear();
        }
        clock.segment.Add({0, 0, packet});
    }

    void CloseSegment(PIDClock& clock) {
        const detail::ClockSegment& segment = clock.segment;
        const std::uint64_t size = segment.Size();
        if (size < 2) {
            return;
        }
        double medianRate = kNaN;
        const bool constant = size >= 3 && segment.ConstantBitrate(scratch, &medianRate);
        // Steps are looked for only where most intervals already run at one rate: a bitrate
        // that varies would show as steps everywhere.
        steps.clear();
        if (constant) {
            detail::FindPacketSteps(segment, kAccuracyLimitTicks, medianRate, steps);
        }
        if (!steps.empty()) {
            detail::BridgePacketSteps(clock.segment, steps, 1);
            if (clock.segment.ConstantBitrate(scratch)) {
                TakeSteps(clock);
            } else {
                detail::BridgePacketSteps(clock.segment, steps, -1);
            }
        }
        if (clock.arrival) {
            JudgeArrival(clock);
        }
        if (size > clock.longestSegment) {
            clock.longestSegment = size;
            clock.longestRate = segment.MeanRate();
            clock.longestConstant = size >= 3 ? std::optional<bool>(constant) : std::nullopt;
        }
        if (!constant) {
            return;  // two points lie on their line whatever they hold; nor is a position a
                     // time at a varying bitrate
        }
        const detail::ClockSegment::Line line = segment.RobustFit(kAccuracyLimitTicks, scratch);
        for (std::uint64_t i = 0; i < size; ++i) {
            const detail::ClockSegment::Point& point = segment.At(i);
            const double ns = line.Residual(point) * kNsPerTick;
            ++clock.accuracyPcrs;
            const double magnitude = std::fabs(ns);
            if (!(magnitude <= clock.accuracyMaxAbsNs)) {  // also replaces the first NaN
                clock.accuracyMaxAbsNs = magnitude;
            }
            if (onAccuracy) {
                onAccuracy(point.packet, clock.pid, ns);
            }
            if (magnitude > kAccuracyLimitNs) {
                ++clock.accuracyErrors;
                Emit(clock, point.packet, PCREventKind::Accuracy, ns);
            }
        }
    }

    // The arrival points of the segment: each PCR's arrival less the time its successors in
    // the datagram took to send, `nsPerPacket` each.
    void ArrivalPoints(const PIDClock& clock, double nsPerPacket) {
        const detail::ClockSegment& segment = clock.segment;
        const PIDArrival& arrival = *clock.arrival;
        arrivalPoints.resize(arrival.samples.size());
        arrivalIndex.resize(arrival.samples.size());
        std::size_t used = 0;
        for (std::size_t k = 0; k < arrival.samples.size(); ++k) {
            const std::uint64_t i = arrival.from + k;
            const ArrivalSample& sample = arrival.samples[k];
            if (sample.known && i < segment.Size()) {
                const std::int64_t early = detail::PacketsTimeNs(sample.packetsAfter, nsPerPacket);
                arrivalPoints[used] = {sample.ns - early, segment.At(i).ticks};
                arrivalIndex[used] = i;
                ++used;
            }
        }
        arrivalPoints.resize(used);
        arrivalIndex.resize(used);
    }

    // The segment's clock against arrival time, each side of a step of the capture's clock
    // on its own. The sender sends at the transport rate of its own clock, which the PCRs
    // count; in the arrival clock's time a packet takes that time scaled by the frequency
    // offset, so the points are corrected with the rate from the PCRs first, then once more
    // with the offset that fit found.
    void JudgeArrival(PIDClock& clock) {
        const detail::ClockSegment& segment = clock.segment;
        const double bytesPerTick = segment.MeanRate();
        const double nsPerPacket = bytesPerTick > 0.0 ? 188.0 / bytesPerTick * kNsPerTick : 0.0;
        ArrivalPoints(clock, nsPerPacket);
        if (arrivalPoints.size() < 3) {
            return;
        }
        std::vector<std::size_t> cuts =
            detail::FindClockSteps(arrivalPoints.data(), arrivalPoints.size());
        PCRArrivalPrecision& precision = clock.arrival->precision;
        for (const std::size_t cut : cuts) {
            if (precision.clockSteps++ == 0) {
                const auto lead = [&](std::size_t i) {
                    return static_cast<double>(arrivalPoints[i].pcrTicks) * kNsPerTick -
                           static_cast<double>(arrivalPoints[i].arrivalNs);
                };
                precision.firstClockStepMs = (lead(cut - 1) - lead(cut)) / 1e6;
                precision.firstClockStepPacket = segment.At(arrivalIndex[cut]).packet;
            }
        }
        cuts.push_back(arrivalPoints.size());
        std::size_t begin = 0;
        for (const std::size_t end : cuts) {
            if (end - begin >= 3) {
                JudgeArrivalPart(clock, nsPerPacket, begin, end);
            }
            begin = end;
        }
    }

    // The arrival points from `begin` to `end` of the segment's, judged as a segment.
    void JudgeArrivalPart(PIDClock& clock, double nsPerPacket, std::size_t begin, std::size_t end) {
        const detail::ClockSegment& segment = clock.segment;
        ArrivalPoints(clock, nsPerPacket);
        const std::size_t size = end - begin;
        detail::ArrivalFigures figures = detail::FitArrival(arrivalPoints.data() + begin, size);
        if (nsPerPacket > 0.0 && figures.frequencyOffsetHz != 0.0) {
            const double scale = 1.0 / (1.0 + figures.frequencyOffsetHz / 27'000'000.0);
            ArrivalPoints(clock, nsPerPacket * scale);
            figures = detail::FitArrival(arrivalPoints.data() + begin, size);
        }
        // Prefixes that are no arrival clock (PrefixClock.h): none of their figures is judged.
        const bool noClock = prefixStamps && !detail::PrefixesAreAClock(figures.frequencyOffsetHz);
        // A limit is judged only where the figure is known well enough to be held to it.
        const bool offsetJudged = !noClock && figures.frequencyOffsetUncertaintyHz <
                                                  arrivalLimits.maxFrequencyOffsetHz / 4;
        const bool driftJudged =
            !noClock && figures.driftRateUncertaintyHzPerS &&
            *figures.driftRateUncertaintyHzPerS < arrivalLimits.maxDriftRateHzPerS / 4;
        PCRArrivalReport& report = clock.arrival->report;
        PCRArrivalPrecision& precision = clock.arrival->precision;
        report.pcrs += size;
        ++report.segments;
        precision.offSchedulePcrs += figures.excluded;
        if (size > clock.arrival->longestSegment) {
            clock.arrival->longestSegment = size;
            report.frequencyOffsetHz = figures.frequencyOffsetHz;
            report.driftRateHzPerS = figures.driftRateHzPerS.value_or(kNaN);
            precision.frequencyOffsetUncertaintyHz = figures.frequencyOffsetUncertaintyHz;
            precision.frequencyOffsetJudged = offsetJudged;
            precision.frequencyOffsetReason =
                noClock        ? kNoClock
                : offsetJudged ? nullptr
                               : "its uncertainty is not below a quarter of the limit";
            precision.driftRateUncertaintyHzPerS =
                figures.driftRateUncertaintyHzPerS.value_or(kNaN);
            precision.driftRateJudged = driftJudged;
            precision.driftRateReason = noClock       ? kNoClock
                                        : driftJudged ? nullptr
                                        : figures.driftRateHzPerS
                                            ? "its uncertainty is not below a quarter of the limit"
                                            : "the segment spans less than 30 s";
        }
        if (!(figures.maxAbsJitterNs <= report.jitterMaxAbsNs)) {
            report.jitterMaxAbsNs = figures.maxAbsJitterNs;
        }
        if (!(figures.peakToPeakJitterNs <= report.jitterPeakToPeakNs)) {
            report.jitterPeakToPeakNs = figures.peakToPeakJitterNs;
        }
        std::size_t farthest = 0;
        for (std::size_t i = 0; i < figures.jitterNs.size(); ++i) {
            const double ns = figures.jitterNs[i];
            clock.arrival->jitter.Add(std::fabs(ns));
            if (std::fabs(ns) > std::fabs(figures.jitterNs[farthest])) {
                farthest = i;
            }
            if (onJitter) {
                onJitter(segment.At(arrivalIndex[begin + i]).packet, clock.pid,
                         arrivalPoints[begin + i].arrivalNs, ns);
            }
        }
        const std::uint64_t firstPacket = segment.At(arrivalIndex[begin]).packet;
        if (offsetJudged &&
            std::fabs(figures.frequencyOffsetHz) > arrivalLimits.maxFrequencyOffsetHz) {
            ++report.frequencyOffsetErrors;
            Emit(clock, firstPacket, PCREventKind::FrequencyOffset, figures.frequencyOffsetHz);
        }
        if (driftJudged && std::fabs(*figures.driftRateHzPerS) > arrivalLimits.maxDriftRateHzPerS) {
            ++report.driftRateErrors;
            Emit(clock, firstPacket, PCREventKind::DriftRate, *figures.driftRateHzPerS);
        }
        if (!noClock && figures.maxAbsJitterNs > arrivalLimits.maxJitterNs) {
            ++report.jitterErrors;
            Emit(clock, segment.At(arrivalIndex[begin + farthest]).packet, PCREventKind::Jitter,
                 figures.jitterNs[farthest]);
        }
    }

    [[nodiscard]] static PCRPidReport Report(const PIDClock& clock) {
        PCRPidReport report;
        report.pid = clock.pid;
        report.pcrs = clock.pcrs;
        report.intervals = clock.intervals;
        if (clock.intervals == 0) {
            report.intervalMinMs = report.intervalMeanMs = report.intervalMaxMs = kNaN;
        } else {
            report.intervalMinMs = static_cast<double>(clock.minInterval) / kTicksPerMs;
            report.intervalMaxMs = static_cast<double>(clock.maxInterval) / kTicksPerMs;
            report.intervalMeanMs =
                clock.intervalTicks / static_cast<double>(clock.intervals) / kTicksPerMs;
        }
        report.repetitionErrors = clock.repetitionErrors;
        report.discontinuityErrors = clock.discontinuityErrors;
        report.declaredDiscontinuities = clock.declaredDiscontinuities;
        report.bitrateBps =
            clock.longestRate > 0.0 ? clock.longestRate * kBitsPerByteAtClock : kNaN;
        report.accuracyPcrs = clock.accuracyPcrs;
        report.accuracyMaxAbsNs = clock.accuracyMaxAbsNs;
        report.accuracyErrors = clock.accuracyErrors;
        report.constantBitrate = clock.longestConstant;
        report.continuityErrors = clock.continuityErrors;
        report.transportErrors = clock.transportErrors;
        report.eventsDropped = clock.eventsDropped;
        return report;
    }

    // A packet of Feed()'s bytes, from the input layer.
    void TakeInput(const InputPacket& p) {
        // A packet cut by the end of a piece is the splitter's copy, valid until the next
        // call only.
        const bool lasting = !std::less<const std::uint8_t*>()(p.bytes, pieceBegin) &&
                             !std::less<const std::uint8_t*>()(pieceEnd, p.bytes + 188);
        prefixStamps = prefixStamps || p.hasArrival;
        Take(p.bytes, p.place, judgeArrival && p.hasArrival ? &p.arrival : nullptr, lasting);
    }
};

CPCRAnalyser::CPCRAnalyser(double maxIntervalMs) {
    if (!(maxIntervalMs > 0.0) || !std::isfinite(maxIntervalMs)) {
        throw std::invalid_argument("the repetition limit must be a positive number of ms");
    }
    m_state = std::make_unique<State>(maxIntervalMs);
}

CPCRAnalyser::~CPCRAnalyser() = default;
CPCRAnalyser::CPCRAnalyser(CPCRAnalyser&&) noexcept = default;
CPCRAnalyser& CPCRAnalyser::operator=(CPCRAnalyser&&) noexcept = default;

void CPCRAnalyser::OnEvent(EventHandler onEvent) {
    m_state->onEvent = std::move(onEvent);
}

void CPCRAnalyser::OnResync(CPacketSplitter::ResyncHandler onResync) {
    m_state->onResync = std::move(onResync);
}

void CPCRAnalyser::OnAccuracy(AccuracyHandler onAccuracy) {
    m_state->onAccuracy = std::move(onAccuracy);
}

void CPCRAnalyser::OnPCR(PCRHandler onPCR) {
    m_state->onPCR = std::move(onPCR);
}

void CPCRAnalyser::OnJitter(JitterHandler onJitter) {
    m_state->onJitter = std::move(onJitter);
}

void CPCRAnalyser::JudgeArrival(const PCRArrivalLimits& limits) {
    m_state->judgeArrival = true;
    m_state->arrivalLimits = limits;
}

bool CPCRAnalyser::JudgesArrival() const noexcept {
    return m_state->judgeArrival && m_state->arrivalSeen;
}

void CPCRAnalyser::LimitSegments(std::uint64_t pcrs) {
    if (pcrs == 1 || pcrs == 2) {
        throw std::invalid_argument("a segment needs at least 3 PCRs to be judged");
    }
    m_state->segmentLimit = pcrs;
}

void CPCRAnalyser::KeepEvents(std::uint64_t perPidAndKind) {
    m_state->keepEvents = true;
    m_state->eventLimit = perPidAndKind;
}

void CPCRAnalyser::Feed(const std::uint8_t* bytes, std::size_t size) {
    State& state = *m_state;
    if (state.finished) {
        throw std::logic_error("stream bytes fed after the end of the stream");
    }
    state.pieceBegin = bytes;
    state.pieceEnd = bytes + size;
    state.input.Feed(bytes, size);
    state.lastPackets.Settle();
}

void CPCRAnalyser::FeedPacket(const std::uint8_t* packet) {
    FeedPacket(packet, PacketPlace{m_state->nextPosition, 188, false, false});
}

void CPCRAnalyser::FeedPacket(const std::uint8_t* packet, const PacketPlace& place) {
    if (packet == nullptr) {
        throw std::invalid_argument("packet is null");
    }
    if (m_state->finished) {
        throw std::logic_error("packet fed after the end of the stream");
    }
    m_state->nextPosition = place.position + (place.stride == 0 ? 188 : place.stride);
    m_state->Take(packet, place);
}

void CPCRAnalyser::FeedPacket(const std::uint8_t* packet, const PacketPlace& place,
                              const PacketArrival& arrival) {
    if (packet == nullptr) {
        throw std::invalid_argument("packet is null");
    }
    if (m_state->finished) {
        throw std::logic_error("packet fed after the end of the stream");
    }
    m_state->nextPosition = place.position + (place.stride == 0 ? 188 : place.stride);
    m_state->Take(packet, place, &arrival);
}

void CPCRAnalyser::TakePacket(const std::uint8_t* packet, const PacketPlace& place,
                              const PacketArrival* arrival, bool lasting) {
    m_state->Take(packet, place, arrival, lasting);
}

void CPCRAnalyser::SettlePackets() {
    m_state->lastPackets.Settle();
}

void CPCRAnalyser::Finish() {
    State& state = *m_state;
    if (state.finished) {
        return;
    }
    state.pieceBegin = state.pieceEnd = nullptr;
    state.input.Finish();
    state.lastPackets.Settle();
    state.finished = true;
    for (PIDClock& clock : state.clocks) {
        state.CloseSegment(clock);
        clock.segment.Clear();
        if (clock.arrival) {
            clock.arrival->samples = {};
        }
    }
}

std::vector<PCRPidReport> CPCRAnalyser::Results() const {
    std::vector<PCRPidReport> reports;
    reports.reserve(m_state->clocks.size());
    for (const PIDClock& clock : m_state->clocks) {
        reports.push_back(State::Report(clock));
    }
    std::sort(reports.begin(), reports.end(),
              [](const PCRPidReport& a, const PCRPidReport& b) { return a.pid < b.pid; });
    return reports;
}

std::vector<PCRArrivalReport> CPCRAnalyser::ArrivalResults() const {
    std::vector<PCRArrivalReport> reports;
    if (!JudgesArrival()) {
        return reports;
    }
    for (const PIDClock& clock : m_state->clocks) {
        if (clock.pcrs == 0) {
            continue;
        }
        PCRArrivalReport report;
        if (clock.arrival) {
            report = clock.arrival->report;
            report.jitterHistogramBinNs = clock.arrival->jitter.BinNs();
            report.jitterHistogram = clock.arrival->jitter.Counts();
        }
        report.pid = clock.pid;
        reports.push_back(std::move(report));
    }
    std::sort(reports.begin(), reports.end(),
              [](const PCRArrivalReport& a, const PCRArrivalReport& b) { return a.pid < b.pid; });
    return reports;
}

std::vector<PCRArrivalPrecision> CPCRAnalyser::ArrivalPrecision() const {
    std::vector<PCRArrivalPrecision> precision;
    if (!JudgesArrival()) {
        return precision;
    }
    for (const PIDClock& clock : m_state->clocks) {
        if (clock.pcrs == 0) {
            continue;
        }
        PCRArrivalPrecision each;
        if (clock.arrival && clock.arrival->longestSegment != 0) {
            each = clock.arrival->precision;
        } else {
            each.frequencyOffsetReason = "no segment of 3 PCRs with arrival times";
            each.driftRateReason = each.frequencyOffsetReason;
        }
        each.pid = clock.pid;
        precision.push_back(each);
    }
    std::sort(
        precision.begin(), precision.end(),
        [](const PCRArrivalPrecision& a, const PCRArrivalPrecision& b) { return a.pid < b.pid; });
    return precision;
}

PCRStreamReport CPCRAnalyser::Stream() const noexcept {
    const State& state = *m_state;
    const CPacketSplitter::Counts counts = state.input.StreamCounts();
    PCRStreamReport report;
    report.packets = state.packets;
    report.packetSize = state.input.Stride();
    report.damagedPackets = state.damagedPackets;
    report.skippedBytes = counts.skippedBytes;
    report.trailingBytes = state.input.TrailingBytes();
    report.syncLosses = counts.syncLosses;
    report.syncByteErrors = counts.syncByteErrors;
    report.eventsDropped = state.streamEventsDropped;
    return report;
}

std::vector<PCRPacketSteps> CPCRAnalyser::PacketSteps() const {
    std::vector<PCRPacketSteps> steps;
    steps.reserve(m_state->clocks.size());
    for (const PIDClock& clock : m_state->clocks) {
        steps.push_back({clock.pid, clock.packetSteps, clock.packetsMissing, clock.packetsInserted,
                         clock.uncountedSteps});
    }
    std::sort(steps.begin(), steps.end(),
              [](const PCRPacketSteps& a, const PCRPacketSteps& b) { return a.pid < b.pid; });
    return steps;
}

PCRPacketSteps CPCRAnalyser::StreamPacketSteps() const noexcept {
    const State& state = *m_state;
    return {PCREvent::kWholeStream, state.streamSteps, state.streamMissing, state.streamInserted,
            state.streamUncounted};
}

std::vector<PCREvent> CPCRAnalyser::KeptEvents() const {
    std::vector<PCREvent> events = m_state->kept;
    // The stream's own events first: their PID sorts as -1.
    const auto key = [](const PCREvent& e) {
        return e.pid == PCREvent::kWholeStream ? -1 : static_cast<int>(e.pid);
    };
    std::stable_sort(events.begin(), events.end(), [&](const PCREvent& a, const PCREvent& b) {
        return key(a) != key(b) ? key(a) < key(b) : a.packet < b.packet;
    });
    return events;
}

std::uint64_t CPCRAnalyser::Packets() const noexcept {
    return m_state->packets;
}

std::size_t CPCRAnalyser::PacketSize() const noexcept {
    return m_state->input.Stride();
}

std::size_t CPCRAnalyser::TrailingBytes() const noexcept {
    return m_state->input.TrailingBytes();
}

}  // namespace Quendle
