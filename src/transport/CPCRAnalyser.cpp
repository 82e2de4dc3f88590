#include <quendle/CPCRAnalyser.h>
#include <quendle/detail/PcrField.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "transport/ClockSegment.h"

namespace Quendle {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kPidCount = 8192;

// A PCR counts ticks of 27 MHz modulo 2^33 x 300: its base has 33 bits and the extension
// runs from 0 to 299. An interval is the difference modulo that range, taken as negative in
// its upper half, so that a wrap of the base is an ordinary step.
constexpr std::int64_t kPcrRange = (std::int64_t{1} << 33) * 300;
constexpr double kTicksPerMs = detail::kTicksPerMillisecond;
constexpr double kNsPerTick = 1000.0 / 27.0;
constexpr double kBitsPerByteAtClock = 8.0 * 27'000'000.0;  // bits per second / ticks per byte

std::int64_t Interval(std::int64_t from, std::int64_t to) noexcept {
    std::int64_t step = (to - from) % kPcrRange;
    if (step < 0) {
        step += kPcrRange;
    }
    return step > kPcrRange / 2 ? step - kPcrRange : step;
}

// What is known of the clock of one PID.
struct PidClock {
    explicit PidClock(std::uint16_t pidValue) : pid(pidValue) {}

    std::uint16_t pid;
    std::uint64_t pcrs = 0;
    std::int64_t lastValue = 0;      // the last PCR, in ticks modulo the range
    std::int64_t lastUnwrapped = 0;  // the same, counted from its segment's first PCR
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
    double longestSlope = kNaN;  // ticks per byte
    std::uint64_t accuracyPcrs = 0;
    double accuracyMaxAbsNs = kNaN;
    std::uint64_t accuracyErrors = 0;
};

}  // namespace

struct CPCRAnalyser::State {
    double maxIntervalMs;
    EventHandler onEvent;
    CPacketSplitter splitter;
    std::uint64_t packets = 0;
    bool finished = false;
    // PID -> 1 + index in clocks, or 0 while the PID has shown no PCR.
    std::array<std::uint16_t, kPidCount> clockOf{};
    std::vector<PidClock> clocks;

    explicit State(double limit) : maxIntervalMs(limit) {}

    void Emit(std::uint64_t packet, std::uint16_t pid, PCREventKind kind, double value) const {
        if (onEvent) {
            onEvent(PCREvent{packet, pid, kind, value});
        }
    }

    void Take(const std::uint8_t* packet) {
        const std::uint64_t number = packets++;
        if (!detail::HasAdaptationField(packet)) {
            return;
        }
        const bool declared = detail::DeclaresDiscontinuity(packet);
        const bool carriesPcr = detail::CarriesPcr(packet);
        if (!declared && !carriesPcr) {
            return;
        }
        const auto pid = static_cast<std::uint16_t>(detail::PacketPid(packet));
        std::uint16_t& index = clockOf[pid];
        if (index == 0) {
            if (!carriesPcr) {
                return;  // before the PID's first PCR there is no interval to break
            }
            clocks.emplace_back(pid);
            index = static_cast<std::uint16_t>(clocks.size());
        }
        PidClock& clock = clocks[index - 1U];
        clock.discontinuityDeclared = clock.discontinuityDeclared || declared;
        if (carriesPcr) {
            const auto value =
                static_cast<std::int64_t>(detail::DecodePcrTicks(packet + detail::kPcrFieldOffset) %
                                          static_cast<std::uint64_t>(kPcrRange));
            TakePcr(clock, number, value);
        }
    }

    void TakePcr(PidClock& clock, std::uint64_t packet, std::int64_t value) {
        if (clock.pcrs++ == 0) {
            StartSegment(clock, packet, value);
            return;
        }
        const std::int64_t step = Interval(clock.lastValue, value);
        if (clock.discontinuityDeclared) {
            ++clock.declaredDiscontinuities;
            CloseSegment(clock);
            StartSegment(clock, packet, value);
            Emit(packet, clock.pid, PCREventKind::DeclaredDiscontinuity, kNaN);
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
        if (discontinuity) {
            CloseSegment(clock);
            StartSegment(clock, packet, value);
        } else {
            clock.lastUnwrapped += step;
            clock.lastValue = value;
            clock.segment.Add(packet, clock.lastUnwrapped);
        }
        if (repetition) {
            ++clock.repetitionErrors;
            Emit(packet, clock.pid, PCREventKind::Repetition, ms);
        }
        if (discontinuity) {
            ++clock.discontinuityErrors;
            Emit(packet, clock.pid, PCREventKind::Discontinuity, ms);
        }
    }

    static void StartSegment(PidClock& clock, std::uint64_t packet, std::int64_t value) {
        clock.discontinuityDeclared = false;
        clock.lastValue = value;
        clock.lastUnwrapped = 0;
        clock.segment.Clear();
        clock.segment.Add(packet, 0);
    }

    void CloseSegment(PidClock& clock) const {
        const detail::ClockSegment& segment = clock.segment;
        if (segment.Size() < 2) {
            return;
        }
        const detail::ClockSegment::Line line = segment.Fit();
        if (segment.Size() > clock.longestSegment) {
            clock.longestSegment = segment.Size();
            clock.longestSlope = line.slope;
        }
        if (segment.Size() < 3) {
            return;  // two points lie on their line whatever they hold
        }
        segment.ForEachResidual(line, [&](std::uint64_t packet, double residual) {
            const double ns = residual * kNsPerTick;
            ++clock.accuracyPcrs;
            const double size = std::fabs(ns);
            if (!(size <= clock.accuracyMaxAbsNs)) {  // also replaces the first NaN
                clock.accuracyMaxAbsNs = size;
            }
            if (size > kAccuracyLimitNs) {
                ++clock.accuracyErrors;
                Emit(packet, clock.pid, PCREventKind::Accuracy, ns);
            }
        });
    }

    [[nodiscard]] static PCRPidReport Report(const PidClock& clock) {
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
            clock.longestSlope > 0.0 ? kBitsPerByteAtClock / clock.longestSlope : kNaN;
        report.accuracyPcrs = clock.accuracyPcrs;
        report.accuracyMaxAbsNs = clock.accuracyMaxAbsNs;
        report.accuracyErrors = clock.accuracyErrors;
        return report;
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
    m_state->splitter = CPacketSplitter(std::move(onResync));
}

void CPCRAnalyser::Feed(const std::uint8_t* bytes, std::size_t size) {
    State& state = *m_state;
    if (state.finished) {
        throw std::logic_error("stream bytes fed after the end of the stream");
    }
    state.splitter.Feed(bytes, size);
    while (const std::uint8_t* packet = state.splitter.Next()) {
        state.Take(packet);
    }
}

void CPCRAnalyser::FeedPacket(const std::uint8_t* packet) {
    if (packet == nullptr) {
        throw std::invalid_argument("packet is null");
    }
    if (m_state->finished) {
        throw std::logic_error("packet fed after the end of the stream");
    }
    m_state->Take(packet);
}

void CPCRAnalyser::Finish() {
    State& state = *m_state;
    if (state.finished) {
        return;
    }
    state.splitter.Finish();
    while (const std::uint8_t* packet = state.splitter.Next()) {
        state.Take(packet);
    }
    state.finished = true;
    for (PidClock& clock : state.clocks) {
        state.CloseSegment(clock);
        clock.segment.Clear();
    }
}

std::vector<PCRPidReport> CPCRAnalyser::Results() const {
    std::vector<PCRPidReport> reports;
    reports.reserve(m_state->clocks.size());
    for (const PidClock& clock : m_state->clocks) {
        reports.push_back(State::Report(clock));
    }
    std::sort(reports.begin(), reports.end(),
              [](const PCRPidReport& a, const PCRPidReport& b) { return a.pid < b.pid; });
    return reports;
}

std::uint64_t CPCRAnalyser::Packets() const noexcept {
    return m_state->packets;
}

std::size_t CPCRAnalyser::PacketSize() const noexcept {
    return m_state->splitter.Stride();
}

std::size_t CPCRAnalyser::TrailingBytes() const noexcept {
    return m_state->splitter.TrailingBytes();
}

}  // namespace Quendle
