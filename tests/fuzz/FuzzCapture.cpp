// SPDX-License-Identifier: MIT
// Fuzzes the capture reader on arbitrary bytes: it never reads outside what it was given,
// every datagram it hands out fits in a UDP datagram and the transport packets found in it
// lie inside it, and a capture fed in two pieces, cut anywhere, reads exactly as the
// capture fed whole; the capture check of it, flows, RTP order, delivery index and clock
// against arrival time, gives the same report however the capture was cut.
#include <quendle/CCaptureCheck.h>
#include <quendle/CCaptureReader.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Invariant.h"
#include "transport/RtpSequence.h"

namespace {

struct Reading {
    std::vector<std::string> datagrams;  // arrival, ports and payload of each
    Quendle::CaptureCounts counts;
    std::string error;
};

Reading Read(const std::uint8_t* data, std::size_t size, std::size_t cut) {
    Quendle::CCaptureReader reader;
    Reading out;
    auto drain = [&] {
        while (const Quendle::CaptureDatagram* d = reader.Next()) {
            if (d->size > 65535 - 8 || (d->size != 0 && d->payload == nullptr)) {
                Quendle::fuzz::Fail("a datagram larger than UDP allows");
            }
            const auto media = Quendle::detail::ClassifyPayload(d->payload, d->size);
            if (media.offset + media.packets * 188 > d->size) {
                Quendle::fuzz::Fail("transport packets found past the datagram's end");
            }
            std::string one = std::to_string(d->arrivalNs) + ' ' + std::to_string(d->interfaceId) +
                              ' ' + std::to_string(d->sourcePort) + ' ' +
                              std::to_string(d->destinationPort) + ' ';
            one.append(reinterpret_cast<const char*>(d->payload), d->size);
            out.datagrams.push_back(std::move(one));
        }
    };
    reader.Feed(data, cut);
    drain();
    reader.Feed(data + cut, size - cut);
    drain();
    reader.Finish();
    drain();
    out.counts = reader.Counts();
    out.error = reader.Error();
    return out;
}

std::string Check(const std::uint8_t* data, std::size_t size, std::size_t cut) {
    Quendle::CaptureCheckOptions options;
    options.keepEvents = 0;
    Quendle::CCaptureCheck check(options);
    check.Feed(data, cut);
    check.Feed(data + cut, size - cut);
    check.Finish();
    return Quendle::CaptureCheckJson(check, std::nullopt) +
           (Quendle::CaptureCheckFailed(check) ? "failed" : "passed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Reading whole = Read(data, size, size);
    const std::size_t cut = size == 0 ? 0 : (std::size_t{data[size - 1]} * 131) % size;
    const Reading split = Read(data, size, cut);
    if (whole.datagrams != split.datagrams || whole.error != split.error ||
        whole.counts.records != split.counts.records ||
        whole.counts.skippedRecords != split.counts.skippedRecords ||
        whole.counts.truncatedRecords != split.counts.truncatedRecords ||
        whole.counts.fragments != split.counts.fragments) {
        Quendle::fuzz::Fail("a capture read differently when fed in two pieces");
    }
    if (Check(data, size, size) != Check(data, size, cut)) {
        Quendle::fuzz::Fail("a capture judged differently when fed in two pieces");
    }
    return 0;
}
