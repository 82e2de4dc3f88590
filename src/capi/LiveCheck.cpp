// SPDX-License-Identifier: MIT
// The C face of the live check: CLiveCheck fed with datagrams a host received itself.
#include <quendle/CLiveCheck.h>
#include <quendle/quendle.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "capi/StructSize.h"

// Wraps the live check in a handle that C callers create, feed with datagrams, close at the end of
// each interval and destroy. Feeding only passes data to the checker. Closing an interval stores
// its report in the handle, and the flow count and figures are read from that stored report, so
// they change only at a close. Figures leave through structs whose size member the caller sets
// beforehand, which lets a caller with a shorter struct keep working.
struct quendle_live_check {
    explicit quendle_live_check(std::vector<std::string> names) : check(std::move(names)) {}
    Quendle::CLiveCheck check;
    // Kept beside the checker so that a source index can be range-checked before it reaches Feed.
    std::size_t sources = 0;
    // Replaced whole at each close, so a flow index holds only until the next one.
    Quendle::LiveReport last;
};

namespace {

// The size check knows only the fields listed here, so a field added to the C struct needs a row
// as well.
constexpr std::size_t kFiguresFields[][2] = {
    QUENDLE_FIELD(quendle_live_figures, size),
    QUENDLE_FIELD(quendle_live_figures, datagrams),
    QUENDLE_FIELD(quendle_live_figures, transport_packets),
    QUENDLE_FIELD(quendle_live_figures, media_loss),
    QUENDLE_FIELD(quendle_live_figures, delay_factor_max_ms),
    QUENDLE_FIELD(quendle_live_figures, rtp_lost),
    QUENDLE_FIELD(quendle_live_figures, rtp_duplicates),
    QUENDLE_FIELD(quendle_live_figures, rtp_reordered),
    QUENDLE_FIELD(quendle_live_figures, clock_errors),
    QUENDLE_FIELD(quendle_live_figures, indicator_errors),
    QUENDLE_FIELD(quendle_live_figures, pcr_jitter_max_ns),
    QUENDLE_FIELD(quendle_live_figures, frequency_offset_hz),
};

// Null passes because the caller may leave out either set of figures. Otherwise the size must
// cover at least itself and must not cut a field in two.
bool Fits(const quendle_live_figures* f) noexcept {
    return f == nullptr || (f->size >= sizeof(std::size_t) &&
                            !Quendle::detail::EndsInsideField(f->size, kFiguresFields));
}

void Fill(const Quendle::LiveFigures& from, quendle_live_figures* to) noexcept {
    if (to == nullptr) {
        return;
    }
    quendle_live_figures full{};
    full.size = sizeof full;
    full.datagrams = from.datagrams;
    full.transport_packets = from.packets;
    full.media_loss = from.mediaLoss;
    full.delay_factor_max_ms = from.delayFactorMaxMs;
    full.rtp_lost = from.rtpLost;
    full.rtp_duplicates = from.rtpDuplicates;
    full.rtp_reordered = from.rtpReordered;
    // The C struct has one total where the library keeps several counts: counts of 2, 0 and 1 come
    // out as 3.
    for (const std::uint64_t e : from.errors) {
        full.clock_errors += e;
    }
    for (const std::uint64_t e : from.indicators) {
        full.indicator_errors += e;
    }
    full.pcr_jitter_max_ns = from.pcrJitterMaxNs;
    full.frequency_offset_hz = from.frequencyOffsetHz;
    // The copy overwrites the size member with the library's own size, so the caller's value is
    // saved first and put back. A size smaller than the full struct gets only that many bytes;
    // with a larger one the surplus bytes stay untouched.
    const std::size_t size = to->size;
    std::memcpy(to, &full, std::min(size, sizeof full));
    to->size = size;
}

}  // namespace

extern "C" {

quendle_live_check* QUENDLE_CALL quendle_live_check_create(size_t sources) {
    if (sources == 0) {
        errno = EINVAL;
        return nullptr;
    }
    try {
        std::vector<std::string> names;
        // Sources are named by their index, so 3 sources become "0", "1" and "2", matching the
        // index given to feed.
        for (std::size_t i = 0; i < sources; ++i) {
            names.push_back(std::to_string(i));
        }
        auto check = std::make_unique<quendle_live_check>(std::move(names));
        check->sources = sources;
        // Ownership passes to the caller, who gives it back through quendle_live_check_destroy.
        return check.release();
    } catch (...) {
        errno = ENOMEM;
        return nullptr;
    }
}

int QUENDLE_CALL quendle_live_check_feed(quendle_live_check* check, size_t source,
                                         int64_t arrival_ns, int ipv6, const uint8_t* sender,
                                         uint16_t sender_port, const uint8_t* destination,
                                         uint16_t destination_port, const uint8_t* payload,
                                         size_t size) {
    // A null payload is accepted only together with a size of zero.
    if (check == nullptr || sender == nullptr || destination == nullptr ||
        (payload == nullptr && size != 0)) {
        return QUENDLE_ERR_NULL;
    }
    if (source >= check->sources) {
        return QUENDLE_ERR_RANGE;
    }
    Quendle::CaptureDatagram d;
    d.arrivalNs = arrival_ns;
    d.ipv6 = ipv6 != 0;
    // Both addresses are read as 16 bytes whatever ipv6 says, so the caller's buffers must be that
    // long for IPv4 too.
    std::memcpy(d.source.data(), sender, 16);
    std::memcpy(d.destination.data(), destination, 16);
    d.sourcePort = sender_port;
    d.destinationPort = destination_port;
    // Only the pointer is stored here; the payload bytes are not copied into the datagram.
    d.payload = payload;
    d.size = size;
    try {
        check->check.Feed(source, d);
        return QUENDLE_OK;
    } catch (...) {
        return QUENDLE_ERR_INTERNAL;
    }
}

int QUENDLE_CALL quendle_live_check_close_interval(quendle_live_check* check, int64_t end_ns) {
    if (check == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    try {
        // If CloseInterval throws, the assignment is not reached and the previous report stays
        // readable.
        check->last = check->check.CloseInterval(end_ns);
        return QUENDLE_OK;
    } catch (...) {
        return QUENDLE_ERR_INTERNAL;
    }
}

size_t QUENDLE_CALL quendle_live_check_flow_count(const quendle_live_check* check) {
    return check == nullptr ? 0 : check->last.flows.size();
}

int QUENDLE_CALL quendle_live_check_flow(const quendle_live_check* check, size_t index,
                                         quendle_live_figures* interval,
                                         quendle_live_figures* total) {
    if (check == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (index >= check->last.flows.size()) {
        return QUENDLE_ERR_RANGE;
    }
    // Both structs are checked before either is filled, so a size error leaves both unchanged.
    if (!Fits(interval) || !Fits(total)) {
        return QUENDLE_ERR_SIZE;
    }
    Fill(check->last.flows[index].interval, interval);
    Fill(check->last.flows[index].total, total);
    return QUENDLE_OK;
}

void QUENDLE_CALL quendle_live_check_destroy(quendle_live_check* check) {
    // The destructor of the local owner frees the handle; null is harmless.
    const std::unique_ptr<quendle_live_check> owned(check);
}

}  // extern "C"
