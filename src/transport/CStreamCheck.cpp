// SPDX-License-Identifier: MIT
#include <quendle/CStreamCheck.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <quendle/PacketInput.h>
#include <quendle/detail/PCRField.h>

#include "platform/Inlining.h"
#include "transport/ClockIndicators.h"
#include "transport/PidIndicators.h"
#include "transport/ProgramClocks.h"
#include "transport/ReferenceClock.h"
#include "transport/StreamCheckClock.h"
#include "transport/StreamCheckParts.h"
#include "transport/TableIndicators.h"

namespace Quendle {

namespace {

StreamCheckOptions Checked(StreamCheckOptions options) {
    for (const double limit :
         {options.maxPcrIntervalMs, options.maxPidGapMs, options.maxPtsIntervalMs}) {
        if (!(limit > 0.0) || !std::isfinite(limit)) {
            throw std::invalid_argument("a limit of the stream check must be a positive number");
        }
    }
    return options;
}

}  // namespace

const char* StreamClockName(StreamClockKind kind) noexcept {
    switch (kind) {
        case StreamClockKind::PCR:
            return "pcr";
        case StreamClockKind::Arrival:
            return "arrival";
        case StreamClockKind::None:
            break;
    }
    return "none";
}

// Hidden, as is everything nested in it: no part of the library's interface.
struct QUENDLE_NO_EXPORT CStreamCheck::State {
    // The bytes handed to Feed() come back from the input layer as packets.
    struct Sink final : PacketSink {
        explicit Sink(State& s) : state(s) {}
        void OnPacket(const InputPacket& p) override {
            // Only 192-byte packets of a stream come with an arrival; while some are held,
            // every packet waits behind them.
            if (p.hasArrival || !state.held.empty()) {
                state.TakePrefixed(p);
            } else {
                state.Take(p.bytes, p.place, nullptr, state.Lasting(p.bytes));
            }
        }
        void OnSync(const InputSync& sync) override {
            if (state.held.empty()) {
                state.clockPart.TakeSync(sync, state.last);
            } else {
                state.held.back().sync = sync;
            }
        }
        void OnResync(std::uint64_t lostAt, std::uint64_t foundAt) override {
            if (state.onResync) {
                state.onResync(lostAt, foundAt);
            }
        }
        State& state;
    };

    static PacketInputOptions StreamOnly() {
        PacketInputOptions o;
        o.streamOnly = true;  // Feed() takes stream bytes, whatever their first bytes look like
        return o;
    }

    explicit State(const StreamCheckOptions& options)
        : analyser(options.maxPcrIntervalMs),
          programClocks(clock),
          ledger(result, onEvent),
          context{result.options, ledger, model, clock.Start(), programClocks},
          clockPart(context, analyser),
          tables(context, onVersion, result),
          pids(context),
          pts(context) {
        result.options = options;
        analyser.JudgeArrival();
        model.RebuildRoles();
    }

    StreamCheckResult result;
    EventHandler onEvent;
    VersionHandler onVersion;
    // Its handler stays, so that one set at any time takes effect at once.
    CPacketSplitter::ResyncHandler onResync;
    CPCRAnalyser analyser;
    detail::ReferenceClock clock;
    detail::ProgramClocks programClocks;
    std::uint64_t programsOf = 0;  // the generation of the model they were built from
    detail::StreamModel model;
    detail::IndicatorLedger ledger;
    detail::PartContext context;
    detail::ClockIndicators clockPart;
    detail::TableIndicators tables;
    detail::PidIndicators pids;
    detail::PtsIndicators pts;
    // 192-byte packets held, with what the input layer met after each, until the trial
    // tells whether their prefixes are an arrival clock; at most kMostHeld.
    struct Held {
        std::array<std::uint8_t, 188> bytes;
        PacketPlace place;
        bool hasArrival;
        PacketArrival arrival;
        std::optional<InputSync> sync;
    };
    static constexpr std::size_t kMostHeld = 4096;
    detail::PrefixTrial trial;
    std::vector<Held> held;
    Sink sink{*this};
    CPacketInput input{sink, StreamOnly()};
    std::uint64_t packets = 0;
    StreamPlace last;
    bool finished = false;
    bool fedBytes = false;
    // The piece handed to Feed() last: the packets in it stay valid until it is drained.
    const std::uint8_t* pieceBegin = nullptr;
    const std::uint8_t* pieceEnd = nullptr;

    // @return whether a packet's bytes lie in the piece being fed; a packet cut by the end of
    //         a piece is the splitter's copy, valid until its next call only.
    [[nodiscard]] bool Lasting(const std::uint8_t* packet) const noexcept {
        return !std::less<const std::uint8_t*>()(packet, pieceBegin) &&
               !std::less<const std::uint8_t*>()(pieceEnd, packet + 188);
    }

    // `lasting`: the packet's bytes stay valid until the piece they came in is drained.
    QUENDLE_ALWAYS_INLINE void Take(const std::uint8_t* packet, const PacketPlace& place,
                                    const PacketArrival* arrival, bool lasting) {
        const unsigned pid = detail::PacketPID(packet);
        detail::PacketContext sound;
        StreamPlace& at = sound.place;
        at.packet = packets++;
        at.position = place.position;
        at.clockMs =
            place.damaged ? clock.Last() : clock.Take(packet, pid, place.position, arrival);
        const bool broken = clockPart.TakeAny(packet, place, arrival, at, lasting);
        last = at;
        if (result.options.live) {
            tables.Watch(at);
        }
        if (place.damaged) {
            ++result.damagedPackets;
            return;
        }
        if ((packet[1] & 0x80U) != 0) {
            pids.Count(pid);
            return;
        }
        detail::ReadPacketHeader(packet, pid, sound);
        sound.continuityBroken = broken;
        sound.programMs = programClocks.Take(packet, sound.pid, place.position, at.clockMs);
        tables.Take(sound);
        if (model.generation != programsOf) {
            programsOf = model.generation;
            programClocks.Rebuild(model);
        }
        pids.Take(sound);
        pts.Take(sound);
    }

    // A packet of the stream with its prefix's arrival: judged at once when the prefixes are
    // known to be a clock or not, else held until the trial tells.
    void TakePrefixed(const InputPacket& p) {
        using Verdict = detail::PrefixTrial::Verdict;
        Verdict verdict = trial.Result();
        if (verdict == Verdict::Open) {
            if (held.empty()) {
                held.reserve(kMostHeld);
            }
            Held& h = held.emplace_back();
            std::copy(p.bytes, p.bytes + 188, h.bytes.begin());
            h.place = p.place;
            h.hasArrival = p.hasArrival;
            h.arrival = p.arrival;
            if (p.hasArrival && !p.place.damaged) {
                verdict = trial.Take(p.bytes, p.arrival);
            }
            if (verdict == Verdict::Open && held.size() == kMostHeld) {
                verdict = trial.Close();
            }
            if (verdict != Verdict::Open) {
                TakeHeld();
            }
            return;
        }
        Take(p.bytes, p.place, verdict == Verdict::Clock && p.hasArrival ? &p.arrival : nullptr,
             Lasting(p.bytes));
    }

    // The held packets, on the trial's verdict.
    void TakeHeld() {
        const bool clocked = trial.Close() == detail::PrefixTrial::Verdict::Clock;
        result.prefixesNotAClock = !clocked;
        std::vector<Held> taken;
        taken.swap(held);  // their memory is given back when they are judged
        for (const Held& h : taken) {
            Take(h.bytes.data(), h.place, clocked && h.hasArrival ? &h.arrival : nullptr, false);
            if (h.sync) {
                clockPart.TakeSync(*h.sync, last);
            }
        }
    }

    void End() {
        if (fedBytes) {
            input.Finish();
            result.packetSize = input.Stride();
            if (!held.empty()) {
                TakeHeld();
            }
        }
        StreamPlace end = last;
        end.clockMs = clock.Last();
        clockPart.Finish(end);
        tables.Finish(end);
        pids.Finish(end);
        pts.Finish(end);
        result.clock = clock.Kind();
        result.clockPid = clock.Pid();
        result.durationMs = clock.Last() - clock.Start();
        result.packets = packets;
        pids.SetDuration(result.durationMs);
        tables.Report(result);
        pids.Report(result);
        pts.Report(result);
        result.failed = false;
        for (std::size_t i = 0; i < kStreamIndicatorCount; ++i) {
            const StreamIndicatorInfo& row = kStreamIndicators[i];
            const bool counts = row.priority < 3 || result.options.dvb;
            result.failed = result.failed || (counts && result.indicators[i].errors != 0);
        }
        finished = true;
    }
};

CStreamCheck::CStreamCheck(StreamCheckOptions options)
    : m_state(std::make_unique<State>(Checked(options))) {
}

CStreamCheck::~CStreamCheck() = default;
CStreamCheck::CStreamCheck(CStreamCheck&&) noexcept = default;
CStreamCheck& CStreamCheck::operator=(CStreamCheck&&) noexcept = default;

void CStreamCheck::OnEvent(EventHandler onEvent) {
    m_state->onEvent = std::move(onEvent);
}

void CStreamCheck::OnVersion(VersionHandler onVersion) {
    m_state->onVersion = std::move(onVersion);
}

void CStreamCheck::OnResync(CPacketSplitter::ResyncHandler onResync) {
    m_state->onResync = std::move(onResync);
}

void CStreamCheck::Feed(const std::uint8_t* bytes, std::size_t size) {
    State& state = *m_state;
    if (state.finished) {
        throw std::logic_error("stream bytes fed after the end of the stream");
    }
    if (bytes == nullptr && size != 0) {
        throw std::invalid_argument("bytes are null");
    }
    state.fedBytes = true;
    // However the feed ends, nothing keeps the piece's bytes by address after it.
    struct Settle {
        State& state;
        ~Settle() {
            state.pieceBegin = state.pieceEnd = nullptr;
            state.clockPart.Settle();
        }
    } settle{state};
    state.pieceBegin = bytes;
    state.pieceEnd = bytes + size;
    state.input.Feed(bytes, size);
}

void CStreamCheck::FeedPacket(const std::uint8_t* packet, const PacketPlace& place,
                              const PacketArrival* arrival) {
    if (packet == nullptr) {
        throw std::invalid_argument("packet is null");
    }
    if (m_state->finished) {
        throw std::logic_error("packet fed after the end of the stream");
    }
    m_state->result.packetSize = place.stride;
    m_state->Take(packet, place, arrival, false);
}

void CStreamCheck::LimitSegments(std::uint64_t pcrs) {
    m_state->analyser.LimitSegments(pcrs);
}

void CStreamCheck::Finish() {
    if (!m_state->finished) {
        m_state->End();
    }
}

const StreamCheckResult& CStreamCheck::Result() const {
    return m_state->result;
}

const CPCRAnalyser& CStreamCheck::Clock() const noexcept {
    return m_state->analyser;
}

std::size_t CStreamCheck::TrailingBytes() const noexcept {
    return m_state->fedBytes ? m_state->input.TrailingBytes() : 0;
}

namespace detail {

CPCRAnalyser& StreamCheckClock::Of(CStreamCheck& check) noexcept {
    return check.m_state->analyser;
}

void StreamCheckClock::Tap(CStreamCheck& check, CPCRAnalyser::EventHandler tap) {
    check.m_state->clockPart.Tap(std::move(tap));
}

}  // namespace detail

}  // namespace Quendle
