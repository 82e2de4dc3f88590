// SPDX-License-Identifier: MIT
#include <quendle/PacketInput.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "transport/BigEndian.h"
#include "transport/CaptureFlows.h"
#include "transport/FlowAddress.h"
#include "transport/MediaDelivery.h"
#include "transport/RtpReorder.h"

namespace Quendle {

namespace {

// Turns a transport stream, a capture or single UDP datagrams into 188-byte packets for a sink,
// each with its place and, where known, its arrival. Unless the options fix the format, the first
// 4 bytes choose the path: stream bytes go through the splitter and DrainStream(), captured
// datagrams through Take(), which sorts them into flows and has RTP put back in order before
// Deliver(). Both paths share one State, whose format is not chosen again once set. Finish() must
// come last, since it lets out what the splitter and the reorder buffers still hold.
constexpr std::size_t kTsPacket = 188;

// "ADDR:PORT", or "SOURCE->DESTINATION" with both endpoints.
struct FlowChoice {
    // Stays true for an empty choice, and then the endpoints below are not looked at.
    bool any = true;
    bool bySource = false;
    detail::FlowEndpoint source;
    detail::FlowEndpoint destination;

    [[nodiscard]] bool Chooses(const detail::CaptureFlows& flows,
                               const detail::CaptureFlow& flow) const noexcept {
        if (any) {
            return true;
        }
        if (!(flows.Destination(flow) == destination)) {
            return false;
        }
        return !bySource || flows.Source(flow) == source;
    }
};

// Throws std::invalid_argument on text that does not parse, which makes the constructor of
// CPacketInput throw too. With an arrow, both ends must be of the same IP version, as no datagram
// could match a mixed pair.
FlowChoice ParseChoice(const std::string& text) {
    FlowChoice choice;
    if (text.empty()) {
        return choice;
    }
    choice.any = false;
    const std::size_t arrow = text.find("->");
    const bool ok =
        arrow == std::string::npos
            ? detail::ParseEndpoint(text, choice.destination)
            : detail::ParseEndpoint(std::string_view(text).substr(0, arrow), choice.source) &&
                  detail::ParseEndpoint(std::string_view(text).substr(arrow + 2),
                                        choice.destination) &&
                  choice.source.ipv6 == choice.destination.ipv6;
    if (!ok) {
        throw std::invalid_argument("not a flow (ADDR:PORT, [ADDR]:PORT or SOURCE->DESTINATION): " +
                                    text);
    }
    choice.bySource = arrow != std::string::npos;
    return choice;
}

// What a flow whose packets are handed on needs: its place in its stream and, for RTP, the
// datagrams waiting for those before them.
struct FlowFeed {
    // The flow's index among all flows, as the sink is told it; the feed's own index in `feeds` is
    // the tracked number, which counts delivered flows only.
    std::size_t flow = 0;
    bool rtp = false;
    // Turns missing RTP datagrams into missing transport packets.
    std::size_t perDatagram = 0;
    std::uint64_t position = 0;  // transport bytes so far, those lost included
    std::uint64_t badStamps = 0;
    detail::RtpReorder reorder;
    // A datagram far from the others, held until the next says whether the source
    // started again there (it is then the new run's first) or it was a stray.
    bool holdsStray = false;
    detail::RtpReorder::Datagram stray;
    // Owns what `stray.packets` points to, since the input's bytes may be gone when the next
    // datagram comes.
    std::vector<std::uint8_t> strayBytes;
};

// The splitter's reports of skipped bytes, to the sink.
CPacketSplitter::ResyncHandler ResyncTo(PacketSink& sink) {
    return [&sink](std::uint64_t lostAt, std::uint64_t foundAt) { sink.OnResync(lostAt, foundAt); };
}

}  // namespace

// With no bytes the input is Unknown; whatever is not recognised as a capture is taken for a
// transport stream.
InputFormat DetectInput(const std::uint8_t* head, std::size_t size) noexcept {
    const char* capture = CCaptureReader::FormatOf(head, size);
    if (capture == nullptr) {
        return size == 0 ? InputFormat::Unknown : InputFormat::TransportStream;
    }
    // The fifth character tells the names apart: 'n' in "pcapng", the terminating zero in "pcap".
    return capture[4] == 'n' ? InputFormat::Pcapng : InputFormat::Pcap;
}

PacketSink::~PacketSink() = default;
// The empty bodies let a sink override only the reports it wants.
void PacketSink::OnSync(const InputSync&) {
}
void PacketSink::OnResync(std::uint64_t, std::uint64_t) {
}
void PacketSink::OnDatagram(const InputDatagram&) {
}
void PacketSink::OnLoss(std::size_t, std::uint64_t, std::uint64_t) {
}
void PacketSink::OnFlow(std::size_t) {
}

// Hidden, as are the handlers it makes: nothing of it belongs to the library's interface.
struct QUENDLE_NO_EXPORT CPacketInput::State {
    // The members are initialised in the order they are declared: `options` must precede `choice`,
    // which parses its text, and `sink` must precede `splitter`. The handler given to `flows`
    // captures `this`, so a State must stay where it was made.
    State(PacketSink& s, PacketInputOptions o)
        : sink(s),
          options(std::move(o)),
          choice(ParseChoice(options.flow)),
          splitter(ResyncTo(sink)),
          flows([this](const detail::CaptureFlow& flow) { return Tracks(flow); }) {}

    PacketSink& sink;
    PacketInputOptions options;
    FlowChoice choice;
    InputFormat format = InputFormat::Unknown;
    bool finished = false;
    std::uint8_t head[4] = {};  // the first bytes, until they tell what the input is
    std::size_t headSize = 0;

    // A stream.
    CPacketSplitter splitter;
    // DrainStream() reports the difference between these and the current totals.
    CPacketSplitter::Counts seen;  // the splitter's counts that have been reported
    detail::M2tsArrivalClock stamps;
    std::uint64_t packets = 0;

    // A capture.
    CCaptureReader reader;
    detail::CaptureFlows flows;
    std::vector<std::unique_ptr<FlowFeed>> feeds;  // by the flows' tracked number
    std::uint64_t undelivered = 0;

    // Decides whether a flow gets a feed. The choice is tested first, so `undelivered` counts only
    // flows that were wanted but came after `maxFlows` feeds existed.
    bool Tracks(const detail::CaptureFlow& flow) {
        if (!choice.Chooses(flows, flow)) {
            return false;
        }
        if (feeds.size() >= options.maxFlows) {
            ++undelivered;
            return false;
        }
        return true;
    }

    // The packets of a run of the splitter, handed on without asking it for each: the
    // splitter is told how many were handed on, the one the sink threw in included.
    void DrainRun(const CPacketSplitter::Run& run) {
        struct Taken {
            CPacketSplitter& splitter;
            const CPacketSplitter::Run& run;
            std::size_t count = 0;
            // Runs on a normal end and on an exception from the sink alike, so the splitter moves
            // past exactly the packets handed on and none is delivered twice.
            ~Taken() {
                if (count != 0) {
                    splitter.TakeRun(run, count);
                }
            }
        } taken{splitter, run};
        InputPacket packet;
        packet.place = PacketPlace{run.position, run.stride, false, false};
        const bool prefixed = run.stride == 192;
        for (std::size_t i = 0; i < run.count; ++i) {
            packet.bytes = run.first + i * run.stride;
            if (prefixed) {
                // The prefix of the first is the 4 bytes before it, which may lie in an earlier
                // piece; those of the others lie before them.
                const std::uint64_t at = packet.place.position;
                // A stream that begins right at a sync byte has its first packet at position 0,
                // with no 4 bytes before it and so no arrival.
                packet.hasArrival = i != 0 || at >= 4;
                if (packet.hasArrival) {
                    const std::uint32_t prefix =
                        i == 0 ? run.prefix : detail::Read32(packet.bytes - 4);
                    packet.arrival = PacketArrival{stamps.Next(prefix), 0};
                }
            }
            ++packets;
            // Counted before the sink is called, so that a packet the sink throws on counts as
            // taken.
            ++taken.count;
            sink.OnPacket(packet);
            packet.place.position += run.stride;
        }
    }

    // Runs are tried first, as they cost least; Next() gives the single packets between them,
    // those after a gap or with damage among them. It ends when neither has a packet left.
    void DrainStream() {
        CPacketSplitter::Found found;
        CPacketSplitter::Run run;
        for (;;) {
            if (splitter.PeekRun(run)) {
                DrainRun(run);
                continue;
            }
            const std::uint8_t* bytes = splitter.Next(found);
            if (bytes == nullptr) {
                break;
            }
            InputPacket packet;
            packet.bytes = bytes;
            packet.place = PacketPlace{found.position, found.stride, found.afterGap, found.damaged};
            if (found.stride == 192) {
                if (const std::optional<std::uint32_t> prefix = splitter.Prefix()) {
                    packet.hasArrival = true;
                    packet.arrival = PacketArrival{stamps.Next(*prefix), 0};
                }
            }
            // The packet's number from 0, kept because OnSync() names the packet after OnPacket()
            // has been called for it.
            const std::uint64_t number = packets++;
            sink.OnPacket(packet);
            if (found.syncTrouble) {
                const CPacketSplitter::Counts now = splitter.Totals();
                InputSync sync;
                sync.packet = number;
                sync.position = found.position;
                sync.stride = found.stride;
                // The totals only tell sums: with 5 errors now and 3 already reported, this
                // packet's report says 2.
                sync.syncByteErrors = now.syncByteErrors - seen.syncByteErrors;
                sync.syncLost = now.syncLosses != seen.syncLosses;
                // Updated before the call, so a sink that throws from OnSync() does not get the
                // same errors again.
                seen = now;
                sink.OnSync(sync);
            }
        }
    }

    static bool Holds(std::int64_t ns) noexcept {
        return ns <= detail::kLatestArrivalNs && ns >= -detail::kLatestArrivalNs;
    }

    // Hands on one datagram's packets, after `missing` datagrams that never came. Raw UDP has no
    // sequence numbers, so Take() passes 0 for it.
    void Deliver(FlowFeed& feed, const detail::RtpReorder::Datagram& d, std::uint16_t missing) {
        if (missing != 0) {
            // An estimate that takes each lost datagram to be as full as the flow's usual one: 3
            // missing at 7 packets each are 21 packets, and the position moves on by 21 * 188 =
            // 3948 bytes. Later packets thus keep their place in the stream as sent.
            const std::uint64_t lost = std::uint64_t{missing} * feed.perDatagram;
            feed.position += lost * kTsPacket;
            sink.OnLoss(feed.flow, missing, lost);
        }
        InputPacket packet;
        packet.flow = feed.flow;
        packet.hasArrival = Holds(d.arrivalNs);
        for (std::size_t j = 0; j < d.count; ++j) {
            packet.bytes = d.packets + j * kTsPacket;
            packet.place = PacketPlace{feed.position, kTsPacket, false, false};
            // The second value is the number of packets after this one in the datagram: with 7
            // packets the first gets 6 and the last 0. The datagram's time is that of its last
            // packet.
            packet.arrival =
                PacketArrival{d.arrivalNs, static_cast<std::uint32_t>(d.count - 1 - j)};
            sink.OnPacket(packet);
            feed.position += kTsPacket;
        }
    }

    // Places a datagram in its flow, then acts on the verdict of the flow's RTP sequence.
    // OnDatagram() is called in order of arrival, while the packets of RTP flows reach the sink
    // through the reorder buffer, in order of sequence and perhaps later.
    void Take(const CaptureDatagram& d) {
        const std::size_t before = feeds.size();
        const detail::CaptureFlows::Placed placed = flows.Add(d);
        const detail::CaptureFlow& flow = *placed.flow;
        // flows.Add() may just have tracked the flow through Tracks(). Tracked numbers index
        // `feeds`, so a number not yet covered means the feed has to be made now.
        if (flow.tracked != detail::CaptureFlow::kUntracked && flow.tracked >= feeds.size()) {
            auto feed = std::make_unique<FlowFeed>();
            feed->flow = placed.index;
            feed->rtp = flow.transport == detail::MediaPayload::Kind::Rtp;
            feed->perDatagram = flow.tsPerDatagram;
            feeds.push_back(std::move(feed));
        }
        if (!placed.ofFlowTransport || flow.tracked == detail::CaptureFlow::kUntracked) {
            return;
        }
        FlowFeed& feed = *feeds[flow.tracked];
        // The feed was made in this very call, so the sink hears of the flow before its first
        // datagram or packet.
        if (feeds.size() != before) {
            sink.OnFlow(feed.flow);
        }
        // Stamps the capture cannot hold are no arrival, but the packets are still the flow's.
        const bool stamped = Holds(d.arrivalNs);
        // Counted before the verdict is looked at, so duplicates and strays with such stamps count
        // as well.
        feed.badStamps += stamped ? 0 : 1;
        const std::size_t count = placed.media.packets;
        const detail::RtpReorder::Datagram datagram{placed.media.sequence, d.arrivalNs,
                                                    d.payload + placed.media.offset, count};
        if (!feed.rtp) {
            sink.OnDatagram(InputDatagram{feed.flow, d.arrivalNs, count, 0, stamped});
            Deliver(feed, datagram, 0);
            return;
        }
        const detail::RtpVerdict verdict = placed.step.verdict;
        if (verdict == detail::RtpVerdict::Stray) {
            feed.holdsStray = true;
            // The payload is copied and the pointer then set to the copy, as the capture's bytes
            // do not last beyond this call. A second stray replaces the first.
            feed.strayBytes.assign(datagram.packets, datagram.packets + count * kTsPacket);
            feed.stray = datagram;
            feed.stray.packets = feed.strayBytes.data();
            return;
        }
        // Any verdict but Stray ends the wait. Unless it is a Restart that the held datagram leads
        // into, that datagram is dropped and the sink never hears of it.
        const bool heldStray = std::exchange(feed.holdsStray, false);
        if (verdict == detail::RtpVerdict::Duplicate || verdict == detail::RtpVerdict::TooLate) {
            return;
        }
        // Only a datagram that moves the sequence forward can skip numbers; a late one fills a gap
        // already reported.
        const std::uint64_t skipped = verdict == detail::RtpVerdict::Next ? placed.step.skipped : 0;
        const auto deliver = [&](const detail::RtpReorder::Datagram& next, std::uint16_t missing) {
            Deliver(feed, next, missing);
        };
        if (verdict == detail::RtpVerdict::Restart) {
            // The old run is closed before anything of the new one is added, so their sequence
            // numbers do not mix.
            feed.reorder.Restart(deliver);
            // The held datagram belongs to the new run only if it comes directly before this one.
            // The cast makes that work at the wrap: 0 - 1 becomes 65535.
            if (heldStray &&
                feed.stray.sequence == static_cast<std::uint16_t>(datagram.sequence - 1U)) {
                sink.OnDatagram(InputDatagram{feed.flow, feed.stray.arrivalNs, feed.stray.count, 0,
                                              Holds(feed.stray.arrivalNs)});
                feed.reorder.Add(feed.stray, deliver);
            }
        }
        sink.OnDatagram(InputDatagram{feed.flow, d.arrivalNs, count, skipped, stamped});
        feed.reorder.Add(datagram, deliver);
    }

    // Bytes of the input, once its format is known.
    void Read(const std::uint8_t* bytes, std::size_t size) {
        if (format == InputFormat::TransportStream) {
            splitter.Feed(bytes, size);
            DrainStream();
        } else {
            // Each datagram is done with before the next: the bytes need no copy.
            reader.ReadNow(
                bytes, size,
                [](void* state, const CaptureDatagram& d) { static_cast<State*>(state)->Take(d); },
                this);
        }
    }

    void DrainCapture() {
        // Take() is done with each datagram before Next() is called again.
        while (const CaptureDatagram* d = reader.Next()) {
            Take(*d);
        }
    }
};

CPacketInput::CPacketInput(PacketSink& sink, PacketInputOptions options)
    : m_state(std::make_unique<State>(sink, std::move(options))) {
}

// Defined here, where State is complete, because the unique_ptr has to delete it.
CPacketInput::~CPacketInput() = default;

// The format is settled by the first 4 bytes, however they are cut into pieces. An empty piece
// changes nothing, but is still refused after Finish().
void CPacketInput::Feed(const std::uint8_t* bytes, std::size_t size) {
    State& state = *m_state;
    if (bytes == nullptr && size != 0) {
        throw std::invalid_argument("bytes is null");
    }
    if (state.finished) {
        throw std::logic_error("input fed after its end");
    }
    if (size == 0) {
        return;
    }
    if (state.format == InputFormat::Unknown) {
        // A fixed format needs no bytes held back. If both options are set, streamOnly wins;
        // captureOnly sets Pcap for either kind, and Format() asks the reader which it is.
        if (state.options.streamOnly || state.options.captureOnly) {
            state.format =
                state.options.streamOnly ? InputFormat::TransportStream : InputFormat::Pcap;
        } else {
            // 4 bytes tell a capture: pieces shorter than that are held until they come.
            const std::size_t take = std::min(size, sizeof state.head - state.headSize);
            std::copy(bytes, bytes + take, state.head + state.headSize);
            state.headSize += take;
            if (state.headSize < sizeof state.head) {
                return;
            }
            state.format = DetectInput(state.head, state.headSize);
            // Only bytes of earlier pieces are read from `head`; this piece is read whole below.
            // After pieces of 1 and 2 bytes, one of 5 gives `take` 1 and `held` 3, so 3 and then 5
            // bytes are read, none twice.
            const std::size_t held = state.headSize - take;
            if (held != 0) {
                state.Read(state.head, held);
            }
        }
    }
    state.Read(bytes, size);
}

// The first call fixes the format as Datagrams. An input that has already been recognised from
// bytes refuses datagrams.
void CPacketInput::FeedDatagram(const CaptureDatagram& datagram) {
    State& state = *m_state;
    if (state.finished) {
        throw std::logic_error("a datagram fed after the end of the input");
    }
    if (state.format == InputFormat::Unknown) {
        state.format = InputFormat::Datagrams;
    }
    if (state.format != InputFormat::Datagrams) {
        throw std::logic_error("a datagram fed to an input read from bytes");
    }
    state.Take(datagram);
}

void CPacketInput::Finish() {
    State& state = *m_state;
    if (state.finished) {
        return;
    }
    // Set before the work, so a second call does nothing even if the sink threw during the first.
    state.finished = true;
    if (state.format == InputFormat::Unknown && state.headSize != 0) {
        state.format = DetectInput(state.head, state.headSize);  // fewer than 4 bytes
        state.Read(state.head, state.headSize);
    }
    if (IsCapture()) {
        // Datagrams given directly never went through the reader, so it has nothing to finish.
        if (state.format != InputFormat::Datagrams) {
            state.reader.Finish();
            state.DrainCapture();
        }
        state.flows.Finish();
        // Last, because the datagrams drained above may still enter the reorder buffers. Flushing
        // hands on those still waiting, with the gaps before them reported as loss.
        for (const std::unique_ptr<FlowFeed>& feed : state.feeds) {
            feed->reorder.Flush(
                [&](const detail::RtpReorder::Datagram& next, std::uint16_t missing) {
                    state.Deliver(*feed, next, missing);
                });
        }
    } else {
        state.splitter.Finish();
        state.DrainStream();
    }
}

InputFormat CPacketInput::Format() const noexcept {
    const InputFormat format = m_state->format;
    if (format == InputFormat::Pcap || format == InputFormat::Pcapng) {
        // `format` may say Pcap merely because captureOnly was set, so the reader's own finding
        // decides. Its name is empty until it has one, hence the test of the first character
        // before the fifth is read.
        const char* read = m_state->reader.Format();
        return read[0] != '\0' && read[4] == 'n' ? InputFormat::Pcapng : InputFormat::Pcap;
    }
    return format;
}

const std::string& CPacketInput::Error() const noexcept {
    return m_state->reader.Error();
}

CPacketSplitter::Counts CPacketInput::StreamCounts() const noexcept {
    // The splitter is fed only by transport streams, so for captures and datagrams this and the
    // next two tell nothing about the input.
    return m_state->splitter.Totals();
}

std::size_t CPacketInput::Stride() const noexcept {
    return m_state->splitter.Stride();
}

std::size_t CPacketInput::TrailingBytes() const noexcept {
    return m_state->splitter.TrailingBytes();
}

const CCaptureReader& CPacketInput::Capture() const noexcept {
    return m_state->reader;
}

std::size_t CPacketInput::FlowCount() const noexcept {
    return m_state->flows.Count();
}

bool CPacketInput::Chosen(std::size_t flow) const noexcept {
    const detail::CaptureFlows& flows = m_state->flows;
    // The range is tested first, so an index past the last flow gives false.
    return flow < flows.Count() && m_state->choice.Chooses(flows, flows[flow]);
}

std::uint64_t CPacketInput::UndeliveredFlows() const noexcept {
    return m_state->undelivered;
}

InputFlow CPacketInput::Flow(std::size_t index) const {
    const State& state = *m_state;
    const detail::CaptureFlow& flow = state.flows.At(index);
    InputFlow r;
    r.destination = detail::FormatEndpoint(state.flows.Destination(flow));
    r.source = detail::FormatEndpoint(state.flows.Source(flow));
    switch (flow.transport) {
        case detail::MediaPayload::Kind::Rtp:
            r.transport = "rtp";
            break;
        case detail::MediaPayload::Kind::RawTs:
            r.transport = "udp";
            break;
        case detail::MediaPayload::Kind::None:
            r.transport = flow.fec ? "fec" : "other";
            break;
    }
    r.hasSsrc = flow.hasSsrc;
    r.ssrc = flow.ssrc;
    r.datagrams = state.flows.Datagrams(index);
    r.contradictingDatagrams = state.flows.Contradicting(index);
    r.tsPerDatagram = flow.tsPerDatagram;
    r.chosen = state.choice.Chooses(state.flows, flow);
    r.delivered = flow.tracked != detail::CaptureFlow::kUntracked;
    if (r.delivered) {
        // Only a tracked flow has a feed; kUntracked is no index into `feeds`.
        r.badStamps = state.feeds[flow.tracked]->badStamps;
    }
    r.sources = state.flows.Sources(flow);
    // Null for a flow without an RTP sequence, whose three counts then keep their defaults.
    if (const detail::RtpSequence* rtp = state.flows.Rtp(flow)) {
        r.rtpLost = rtp->Lost();
        r.rtpDuplicates = rtp->Duplicates();
        r.rtpReordered = rtp->Reordered();
    }
    return r;
}

// The destination alone names a flow while it has a single source and the choice named none.
// Otherwise the source goes in front, in the form ParseChoice() accepts, and the SSRC is added if
// there is one.
std::string CPacketInput::FlowName(std::size_t index) const {
    const detail::CaptureFlows& flows = m_state->flows;
    const detail::CaptureFlow& flow = flows.At(index);
    std::string name = detail::FormatEndpoint(flows.Destination(flow));
    if (m_state->flows.Sources(flow) < 2 && !m_state->choice.bySource) {
        return name;
    }
    name = detail::FormatEndpoint(flows.Source(flow)) + "->" + name;
    if (flow.hasSsrc) {
        char ssrc[24];
        // Eight hex digits with leading zeros: 0x1A2B gives " ssrc 00001a2b", 14 characters, which
        // fits the buffer with its end mark.
        std::snprintf(ssrc, sizeof ssrc, " ssrc %08" PRIx32, flow.ssrc);
        name += ssrc;
    }
    return name;
}

}  // namespace Quendle
