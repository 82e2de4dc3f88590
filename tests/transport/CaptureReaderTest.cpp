// SPDX-License-Identifier: MIT
// The capture reader against captures written here, field by field from the pcap and pcapng
// layouts: every datagram must come back with the addresses, ports, payload and arrival
// time it was written with, whatever the container, byte order, time resolution, link type
// or the size of the pieces the capture is fed in.
#include <gtest/gtest.h>

#include <quendle/CCaptureReader.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Quendle {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- the generator -------------------------------------------------------------------

void Put16Big(Bytes& b, std::uint32_t v) {
    // The casts keep only the low 16 bits of v, so a caller may pass a wider value; 0x0800 goes
    // out as 08 00.
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void Put32Big(Bytes& b, std::uint32_t v) {
    // The upper half is pushed first, and the second call masks off the half already written.
    Put16Big(b, v >> 16);
    Put16Big(b, v & 0xFFFFU);
}
// Integers of a capture's own headers, in the byte order the capture was written in.
struct Writer {
    // Initialisers such as Writer{big, {}} fill the fields by position, so the byte order has to
    // stay the first field.
    bool big = false;
    Bytes bytes;
    void U16(std::uint32_t v) {
        if (big) {
            Put16Big(bytes, v);
        } else {
            bytes.push_back(static_cast<std::uint8_t>(v));
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    void U32(std::uint32_t v) {
        if (big) {
            Put32Big(bytes, v);
        } else {
            // With big false, U16 also writes its low byte first, so the two halves in this order
            // give a full little-endian word: 0xA1B2C3D4 becomes D4 C3 B2 A1.
            U16(v & 0xFFFFU);
            U16(v >> 16);
        }
    }
    void U64(std::uint64_t v) {
        if (big) {
            U32(static_cast<std::uint32_t>(v >> 32));
            U32(static_cast<std::uint32_t>(v));
        } else {
            U32(static_cast<std::uint32_t>(v));
            U32(static_cast<std::uint32_t>(v >> 32));
        }
    }
    void Append(const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }
    // The padding is counted from the start of this buffer, so it aligns a block body only when
    // the buffer holds that body alone, as in Block.
    void Pad() {
        while (bytes.size() % 4 != 0) {
            bytes.push_back(0);
        }
    }
};

// What one datagram was built from, kept as the expectation for what comes back. An IPv4 address
// uses the first four bytes of its array and leaves the other twelve zero, which matters because
// ExpectSame compares all sixteen.
struct Sent {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> source{};
    std::array<std::uint8_t, 16> destination{};
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    Bytes payload;
    std::int64_t ns = 0;  // the arrival time written into the record
};

Sent MakeSent(int i, bool ipv6, std::int64_t ns, std::size_t size = std::size_t{7} * 188) {
    Sent s;
    s.ipv6 = ipv6;
    for (std::size_t k = 0; k < (ipv6 ? 16U : 4U); ++k) {
        s.source[k] = static_cast<std::uint8_t>(10 + k + static_cast<std::size_t>(i));
        s.destination[k] = static_cast<std::uint8_t>(239 - k);
    }
    s.sourcePort = static_cast<std::uint16_t>(40000 + i);
    s.destinationPort = 1234;
    for (std::size_t k = 0; k < size; ++k) {
        // The pattern repeats only every 256 bytes, because 7 and 256 share no factor. Pieces
        // joined in the wrong order or shifted, by 1480 bytes for example, therefore don't compare
        // equal.
        s.payload.push_back(static_cast<std::uint8_t>(k * 7 + static_cast<std::size_t>(i)));
    }
    s.ns = ns;
    return s;
}

Bytes Udp(const Sent& s) {
    Bytes b;
    Put16Big(b, s.sourcePort);
    Put16Big(b, s.destinationPort);
    // The UDP length counts its own 8-byte header: 1324 for the default payload of 1316 bytes.
    Put16Big(b, static_cast<std::uint32_t>(8 + s.payload.size()));
    Put16Big(b, 0);  // no checksum
    b.insert(b.end(), s.payload.begin(), s.payload.end());
    return b;
}

// An IPv4 header of 24 bytes (one option word, so that its length is read, not assumed).
Bytes IPv4(const Sent& s, std::uint8_t protocol, const Bytes& body, std::uint16_t id = 1,
           std::size_t offset = 0, bool more = false) {
    // The low half of 0x46 is the header length in 32-bit words: 6 * 4 = 24 bytes.
    Bytes b{0x46, 0};
    // The total length covers this header and the body of this one fragment, not the whole
    // datagram that was split.
    Put16Big(b, static_cast<std::uint32_t>(24 + body.size()));
    Put16Big(b, id);
    // The offset field counts units of 8 bytes, so offset has to be a multiple of 8 or the
    // division loses the rest: 1480 is written as 185. The 0x2000 bit says that more fragments
    // follow.
    Put16Big(b, static_cast<std::uint32_t>((more ? 0x2000U : 0U) | (offset / 8)));
    b.push_back(64);
    b.push_back(protocol);
    Put16Big(b, 0);
    b.insert(b.end(), s.source.begin(), s.source.begin() + 4);
    b.insert(b.end(), s.destination.begin(), s.destination.begin() + 4);
    Put32Big(b, 0x01010100);  // no-operation options
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// An IPv6 header, then Hop-by-Hop, Routing and Destination options headers when asked.
Bytes IPv6(const Sent& s, const Bytes& udp, bool extensions, std::uint8_t last = 17) {
    Bytes chain;
    // Each header names the type of the one after it. Without extensions the fixed header names
    // the final protocol itself; with them it names Hop-by-Hop, which is 0, and the last extension
    // names the final protocol.
    std::uint8_t first = last;
    if (extensions) {
        first = 0;
        const std::uint8_t nexts[] = {43, 60, last};
        const std::uint8_t units[] = {0, 1, 0};  // 8, 16 and 8 bytes long
        for (int h = 0; h < 3; ++h) {
            chain.push_back(nexts[h]);
            chain.push_back(units[h]);
            // Two bytes are already written, so 6 more complete the first 8 and each unit adds
            // another 8. The length byte of an extension header leaves the first 8 bytes out, and
            // the three headers come to 32 bytes.
            chain.resize(chain.size() + 6 + std::size_t{units[h]} * 8, 0);
        }
    }
    Bytes b{0x60, 0, 0, 0};
    // The IPv6 payload length includes the extension headers but not the fixed 40 bytes: 32 + 1324
    // = 1356 for a default datagram.
    Put16Big(b, static_cast<std::uint32_t>(chain.size() + udp.size()));
    b.push_back(first);
    b.push_back(64);
    b.insert(b.end(), s.source.begin(), s.source.end());
    b.insert(b.end(), s.destination.begin(), s.destination.end());
    b.insert(b.end(), chain.begin(), chain.end());
    b.insert(b.end(), udp.begin(), udp.end());
    return b;
}

// Both versions get a header longer than the minimum, options for IPv4 and a chain for IPv6, so a
// reader that assumes a fixed header length finds the UDP header in the wrong place.
Bytes IpPacket(const Sent& s) {
    return s.ipv6 ? IPv6(s, Udp(s), true) : IPv4(s, 17, Udp(s));
}

// The link layer of each link type in the table below around an IP packet.
struct Link {
    const char* name;
    std::uint32_t type;
    Bytes (*wrap)(const Bytes& ip, bool ipv6);
};

// Each tag puts four bytes between the addresses and the EtherType of the IP packet, so with two
// tags that type sits at offset 20 instead of 12. The tags are written in the order given,
// outermost first.
Bytes Ethernet(const Bytes& ip, bool ipv6, const std::vector<std::uint16_t>& tags) {
    Bytes b(12, 0x02);
    for (const std::uint16_t tag : tags) {
        Put16Big(b, tag);
        Put16Big(b, 100);  // the VLAN id
    }
    Put16Big(b, ipv6 ? 0x86DD : 0x0800);
    b.insert(b.end(), ip.begin(), ip.end());
    b.resize(std::max<std::size_t>(b.size(), 60), 0);  // padded to Ethernet's least frame
    return b;
}

// Some tests pick entries by index, 0 for plain Ethernet, 4 for SLL2 and 5 for raw 101, so
// reordering the table or inserting before these changes what they write.
const Link kLinks[] = {
    {"Ethernet", 1, [](const Bytes& ip, bool v6) { return Ethernet(ip, v6, {}); }},
    {"Ethernet 802.1ad+802.1Q", 1,
     [](const Bytes& ip, bool v6) {
         return Ethernet(ip, v6, {0x88A8, 0x8100});
     }},
    {"Ethernet 0x9100", 1, [](const Bytes& ip, bool v6) { return Ethernet(ip, v6, {0x9100}); }},
    {"SLL", 113,
     [](const Bytes& ip, bool v6) {
         // These 14 bytes and the protocol after them make the 16-byte SLL header, where the
         // protocol is the last field.
         Bytes b{0, 0, 0, 1, 0, 6, 2, 2, 2, 2, 2, 2, 0, 0};
         Put16Big(b, v6 ? 0x86DD : 0x0800);
         b.insert(b.end(), ip.begin(), ip.end());
         return b;
     }},
    {"SLL2", 276,
     [](const Bytes& ip, bool v6) {
         Bytes b;
         // In SLL2 the protocol comes first instead, and the header is 20 bytes long: 2 + 2 + 4 +
         // 12.
         Put16Big(b, v6 ? 0x86DD : 0x0800);
         Put16Big(b, 0);
         Put32Big(b, 3);  // interface index
         b.insert(b.end(), {0, 1, 0, 6, 2, 2, 2, 2, 2, 2, 0, 0});
         b.insert(b.end(), ip.begin(), ip.end());
         return b;
     }},
    {"raw 101", 101, [](const Bytes& ip, bool) { return ip; }},
    {"raw 12", 12, [](const Bytes& ip, bool) { return ip; }},
    {"raw 14", 14, [](const Bytes& ip, bool) { return ip; }},
    {"NULL", 0,
     [](const Bytes& ip, bool v6) {
         // This address family stays little-endian even inside a big-endian container, so its byte
         // order can't be taken from the capture's own headers.
         Bytes b{static_cast<std::uint8_t>(v6 ? 30 : 2), 0, 0, 0};  // written little-endian
         b.insert(b.end(), ip.begin(), ip.end());
         return b;
     }},
    {"LOOP", 108,
     [](const Bytes& ip, bool v6) {
         // Here the family is big-endian, its value in the last of the four bytes, whatever the
         // order of the container.
         Bytes b{0, 0, 0, static_cast<std::uint8_t>(v6 ? 24 : 2)};
         b.insert(b.end(), ip.begin(), ip.end());
         return b;
     }},
};

// One captured frame before it is put into a container. Pcap ignores interfaceId, while
// PcapngSection uses it as an index into its interfaces, so there it must be below their number.
struct Record {
    std::uint32_t interfaceId = 0;
    std::int64_t ns = 0;
    Bytes frame;
    std::size_t snap = 65535;  // bytes of the frame kept
};

constexpr std::int64_t kBillion = 1'000'000'000;

Bytes Pcap(bool big, bool nano, std::uint32_t linkType, const std::vector<Record>& records) {
    Writer w{big, {}};
    // The magic number tells the reader two things at once: its value gives the unit of the time
    // fraction, and the order of its bytes gives the byte order of all the header fields after it.
    w.U32(nano ? 0xA1B23C4D : 0xA1B2C3D4);
    w.U16(2);
    w.U16(4);
    w.U32(0);
    w.U32(0);
    w.U32(65535);
    w.U32(linkType);
    for (const Record& r : records) {
        const std::size_t kept = std::min(r.snap, r.frame.size());
        w.U32(static_cast<std::uint32_t>(r.ns / kBillion));
        // The microsecond form drops the last three digits, so a time survives it only when it is
        // a whole number of microseconds. One kStep is 15,625,000 ns, written as 15625.
        w.U32(static_cast<std::uint32_t>(nano ? r.ns % kBillion : r.ns % kBillion / 1000));
        w.U32(static_cast<std::uint32_t>(kept));
        // The full frame length is written even when fewer bytes are kept; the difference is what
        // shows that a frame was cut.
        w.U32(static_cast<std::uint32_t>(r.frame.size()));
        w.bytes.insert(w.bytes.end(), r.frame.begin(),
                       r.frame.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    return w.bytes;
}

struct PcapngInterface {
    std::uint32_t linkType = 1;
    int resolution = -1;  // the if_tsresol byte; -1 leaves it out (microseconds)
    std::int64_t offsetSeconds = 0;
};

// The ticks of an interface's resolution in a time; the tests pick times it holds exactly.
std::uint64_t Ticks(std::int64_t ns, const PcapngInterface& in) {
    if (in.resolution < 0) {
        return static_cast<std::uint64_t>(ns / 1000);
    }
    // The low seven bits are the exponent and the top bit selects powers of two instead of ten, so
    // 9 means 10^-9 s and 0x80 | 10 means 2^-10 s.
    const int n = in.resolution & 0x7F;
    if ((in.resolution & 0x80) != 0) {
        // Whole seconds and the fraction are converted apart, so that the multiplication by 2^n
        // stays within 64 bits. The fraction is below 2^n and fits under the shifted seconds: with
        // n = 10, 15,625,000 ns gives 15,625,000 * 1024 / 10^9 = 16 ticks.
        return static_cast<std::uint64_t>(ns / kBillion) << n |
               static_cast<std::uint64_t>((ns % kBillion) << n) / kBillion;
    }
    // The scale becomes the nanoseconds in one tick, 10^(9 - n): 1 for n = 9 and 1000 for n = 6.
    // It holds for n up to 9.
    std::int64_t scale = 1;
    for (int i = n; i < 9; ++i) {
        scale *= 10;
    }
    return static_cast<std::uint64_t>(ns / scale);
}

// The block length counts the type, both copies of the length and the padding, and stands before
// and after the body. A 16-byte body therefore makes a block of 28 bytes. The body is padded in a
// copy, which leaves the caller's bytes as they were.
void Block(Writer& w, std::uint32_t type, const Bytes& body) {
    Writer b{w.big, body};
    b.Pad();
    w.U32(type);
    w.U32(static_cast<std::uint32_t>(12 + b.bytes.size()));
    w.Append(b.bytes);
    w.U32(static_cast<std::uint32_t>(12 + b.bytes.size()));
}

// A pcapng section: its header, its interfaces, and enhanced packet blocks (the obsolete
// packet block for interface 1 of a section with `obsolete`).
Bytes PcapngSection(bool big, const std::vector<PcapngInterface>& interfaces,
                    const std::vector<Record>& records, bool obsolete = false) {
    Writer w{big, {}};
    Writer shb{big, {}};
    // The block type 0x0A0D0D0A reads the same in both byte orders, so this word is what tells the
    // reader the order of the section, including that of the length before it.
    shb.U32(0x1A2B3C4D);
    shb.U16(1);
    shb.U16(0);
    shb.U64(~std::uint64_t{0});  // section length unknown
    Block(w, 0x0A0D0D0A, shb.bytes);
    for (const PcapngInterface& in : interfaces) {
        Writer idb{big, {}};
        idb.U16(in.linkType);
        idb.U16(0);
        idb.U32(65535);
        idb.U16(2);  // if_name, an option the reader passes over
        // An option's length leaves out its padding: the name has 3 bytes and a zero brings it to
        // 4. The same goes for the one-byte resolution below.
        idb.U16(3);
        idb.bytes.insert(idb.bytes.end(), {'e', 't', 'h', 0});
        if (in.resolution >= 0) {
            idb.U16(9);
            idb.U16(1);
            idb.bytes.insert(idb.bytes.end(), {static_cast<std::uint8_t>(in.resolution), 0, 0, 0});
        }
        if (in.offsetSeconds != 0) {
            idb.U16(14);
            idb.U16(8);
            idb.U64(static_cast<std::uint64_t>(in.offsetSeconds));
        }
        idb.U32(0);  // opt_endofopt
        Block(w, 1, idb.bytes);
    }
    Block(w, 5, Bytes(16, 0));  // interface statistics: passed over
    for (const Record& r : records) {
        const PcapngInterface& in = interfaces[r.interfaceId];
        // The interface's offset is taken off before the conversion, and the reader has to add it
        // back. With an offset of 1,700,000,000 s, kStart is written as 66,000,000 s in ticks.
        const std::uint64_t ticks = Ticks(r.ns - in.offsetSeconds * kBillion, in);
        const std::size_t kept = std::min(r.snap, r.frame.size());
        Writer epb{big, {}};
        if (obsolete && r.interfaceId == 1) {
            // A 16-bit interface number and a 16-bit drop count take the place of the 32-bit
            // number, so the fields after them keep their offsets in both block types.
            epb.U16(r.interfaceId);
            epb.U16(0);
        } else {
            epb.U32(r.interfaceId);
        }
        // The upper word of the time comes first in either byte order. U64 would put the lower
        // word first in a little-endian section, so the halves are written separately.
        epb.U32(static_cast<std::uint32_t>(ticks >> 32));
        epb.U32(static_cast<std::uint32_t>(ticks));
        epb.U32(static_cast<std::uint32_t>(kept));
        epb.U32(static_cast<std::uint32_t>(r.frame.size()));
        epb.bytes.insert(epb.bytes.end(), r.frame.begin(),
                         r.frame.begin() + static_cast<std::ptrdiff_t>(kept));
        Block(w, obsolete && r.interfaceId == 1 ? 2 : 6, epb.bytes);
    }
    return w.bytes;
}

// ---- reading back --------------------------------------------------------------------

struct Got {
    // The payload is copied while the datagram is current, because the reader is local to Read and
    // is gone when a test compares the bytes. The pointer inside this datagram must not be
    // followed after that.
    CaptureDatagram datagram;
    Bytes payload;
};

struct Reading {
    std::vector<Got> datagrams;
    CaptureCounts counts;
    std::string error;
    std::string format;
};

// Feeds the capture in pieces and takes out all ready datagrams after each one, as a live caller
// would. The piece must not be 0, or the loop would not advance. An empty capture skips Feed
// altogether and reaches Finish with nothing given.
Reading Read(const Bytes& capture, std::size_t piece) {
    CCaptureReader reader;
    Reading out;
    auto drain = [&] {
        while (const CaptureDatagram* d = reader.Next()) {
            out.datagrams.push_back({*d, Bytes(d->payload, d->payload + d->size)});
        }
    };
    for (std::size_t at = 0; at < capture.size(); at += piece) {
        reader.Feed(capture.data() + at, std::min(piece, capture.size() - at));
        drain();
    }
    reader.Finish();
    // Finish may still leave datagrams to take, so the queue is emptied once more before the
    // counts and the error are read.
    drain();
    out.counts = reader.Counts();
    out.error = reader.Error();
    out.format = reader.Format();
    return out;
}

// These are non-fatal checks, so one wrong datagram shows all its differing fields at once. The
// interface defaults to 0, the only number a pcap capture or a section with one interface can
// give.
void ExpectSame(const Sent& sent, const Got& got, std::uint32_t interfaceId = 0) {
    EXPECT_EQ(got.datagram.arrivalNs, sent.ns);
    EXPECT_EQ(got.datagram.interfaceId, interfaceId);
    EXPECT_EQ(got.datagram.ipv6, sent.ipv6);
    EXPECT_EQ(got.datagram.source, sent.source);
    EXPECT_EQ(got.datagram.destination, sent.destination);
    EXPECT_EQ(got.datagram.sourcePort, sent.sourcePort);
    EXPECT_EQ(got.datagram.destinationPort, sent.destinationPort);
    EXPECT_EQ(got.payload, sent.payload);
}

// Times every resolution below holds exactly: whole multiples of 1/64 s.
constexpr std::int64_t kStart = 1'766'000'000 * kBillion;
// One step is 15,625,000 ns, which is 15,625 microseconds or 16 ticks of 2^-10 s, so no container
// rounds it.
constexpr std::int64_t kStep = kBillion / 64;

std::vector<Sent> Stream() {
    std::vector<Sent> sent;
    for (int i = 0; i < 6; ++i) {
        // Datagrams 2 and 5 are IPv6 and the rest IPv4, so both versions pass through one capture
        // and one reader.
        sent.push_back(MakeSent(i, i % 3 == 2, kStart + i * kStep));
    }
    return sent;
}

// ---- the cases -----------------------------------------------------------------------

TEST(CaptureReader, EveryContainerAndLinkTypeGivesTheDatagramsWritten) {
    struct Container {
        const char* name;
        const char* format;
        // A plain function pointer is enough because the lambdas capture nothing; each has its
        // byte order and resolution fixed in its body and takes only the link type and the
        // records.
        Bytes (*write)(std::uint32_t linkType, const std::vector<Record>& records);
    };
    const Container containers[] = {
        {"pcap us LE", "pcap", [](auto l, const auto& r) { return Pcap(false, false, l, r); }},
        {"pcap us BE", "pcap", [](auto l, const auto& r) { return Pcap(true, false, l, r); }},
        {"pcap ns LE", "pcap", [](auto l, const auto& r) { return Pcap(false, true, l, r); }},
        {"pcap ns BE", "pcap", [](auto l, const auto& r) { return Pcap(true, true, l, r); }},
        {"pcapng us LE", "pcapng",
         [](auto l, const auto& r) {
             return PcapngSection(false, {{l, -1, 0}}, r);
         }},
        {"pcapng 10^-9 BE", "pcapng",
         [](auto l, const auto& r) {
             return PcapngSection(true, {{l, 9, 0}}, r);
         }},
        {"pcapng 2^-10 LE", "pcapng",
         [](auto l, const auto& r) {
             return PcapngSection(false, {{l, 0x80 | 10, 0}}, r);
         }},
        {"pcapng 10^-6 + offset BE", "pcapng",
         [](auto l, const auto& r) {
             return PcapngSection(true, {{l, 6, 1'700'000'000}}, r);
         }},
    };
    const std::vector<Sent> sent = Stream();
    for (const Container& container : containers) {
        for (const Link& link : kLinks) {
            std::vector<Record> records;
            for (const Sent& s : sent) {
                records.push_back({0, s.ns, link.wrap(IpPacket(s), s.ipv6)});
            }
            const Bytes capture = container.write(link.type, records);
            ASSERT_TRUE(CCaptureReader::IsCapture(capture.data(), capture.size()));
            // Single bytes split every header field, 1000 bytes end inside frames of 1362 bytes or
            // more, and the full size gives everything in one call.
            for (const std::size_t piece : {std::size_t{1}, std::size_t{1000}, capture.size()}) {
                SCOPED_TRACE(std::string(container.name) + ", " + link.name + ", pieces of " +
                             std::to_string(piece));
                const Reading r = Read(capture, piece);
                EXPECT_EQ(r.error, "");
                EXPECT_EQ(r.format, container.format);
                // This one is fatal because the loop below indexes the datagrams by the number
                // sent.
                ASSERT_EQ(r.datagrams.size(), sent.size());
                for (std::size_t i = 0; i < sent.size(); ++i) {
                    ExpectSame(sent[i], r.datagrams[i]);
                }
                EXPECT_EQ(r.counts.records, sent.size());
                EXPECT_EQ(r.counts.datagrams, sent.size());
                EXPECT_EQ(r.counts.skippedRecords + r.counts.truncatedRecords, 0U);
            }
        }
    }
}

TEST(CaptureReader, PcapngInterfacesAndSectionsEachKeepTheirOwnClockAndLinkType) {
    const std::vector<Sent> sent = Stream();
    // Section 1, little-endian: interface 0 Ethernet in ns, interface 1 raw IP in us, its
    // packets in the obsolete packet block. Section 2, big-endian, numbers its interfaces
    // anew: interface 0 is SLL2 at 2^-20 s.
    const std::vector<PcapngInterface> first = {{1, 9, 0}, {101, 6, 0}};
    const std::vector<PcapngInterface> second = {{276, 0x80 | 20, 0}};
    std::vector<Record> one;
    std::vector<Record> two;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const Sent& s = sent[i];
        if (i < 4) {
            const std::uint32_t in = i % 2;
            // The link layer has to match the interface's entry in `first`: Ethernet for interface
            // 0 and raw IP, type 101, for interface 1.
            one.push_back({in, s.ns, kLinks[in == 0 ? 0 : 5].wrap(IpPacket(s), s.ipv6)});
        } else {
            // Interface 0 is used again with another link type and clock, so a reader that kept
            // the first section's table would take these SLL2 frames for Ethernet timed in
            // nanoseconds.
            two.push_back({0, s.ns, kLinks[4].wrap(IpPacket(s), s.ipv6)});
        }
    }
    Bytes capture = PcapngSection(false, first, one, true);
    const Bytes next = PcapngSection(true, second, two);
    capture.insert(capture.end(), next.begin(), next.end());
    const Reading r = Read(capture, 333);
    EXPECT_EQ(r.error, "");
    ASSERT_EQ(r.datagrams.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        // The expected interface numbers are 0, 1, 0, 1 from the first section and 0, 0 from the
        // second.
        ExpectSame(sent[i], r.datagrams[i], i < 4 ? static_cast<std::uint32_t>(i % 2) : 0U);
    }
}

TEST(CaptureReader, IPv4FragmentsAreJoinedByTheirDatagramAndTimedByTheLastToArrive) {
    // Two datagrams of 3000 bytes with the same IP id from different sources, their
    // fragments interleaved and out of order: only source, destination, id and protocol
    // together say which fragment belongs to which.
    const Sent a = MakeSent(1, false, 0, 3000);
    const Sent b = MakeSent(2, false, 0, 3000);
    struct Piece {
        const Sent* sent;
        std::size_t offset;
        std::int64_t ns;
    };
    // Each UDP datagram is 3008 bytes with its header, so it splits at 1480 and 2960 into parts of
    // 1480, 1480 and 48 bytes. The first is completed by its opening fragment and the second by
    // its middle one, so neither can be finished on seeing the last fragment.
    const Piece order[] = {{&a, 1480, 1000}, {&b, 0, 2000}, {&a, 2960, 3000},
                           {&b, 2960, 4000}, {&a, 0, 5000}, {&b, 1480, 6000}};
    std::vector<Record> records;
    for (const Piece& p : order) {
        const Bytes udp = Udp(*p.sent);
        // Only the part at 2960 reaches the end of the datagram, at 3008, and so goes out without
        // the more-fragments bit.
        const std::size_t end = std::min(udp.size(), p.offset + 1480);
        const Bytes part(udp.begin() + static_cast<std::ptrdiff_t>(p.offset),
                         udp.begin() + static_cast<std::ptrdiff_t>(end));
        records.push_back(
            {0, p.ns,
             kLinks[0].wrap(IPv4(*p.sent, 17, part, 77, p.offset, end < udp.size()), false)});
    }
    const Reading r = Read(Pcap(false, true, 1, records), 4096);
    ASSERT_EQ(r.datagrams.size(), 2U);
    // The expected time is that of the fragment that completed the datagram, not of the one with
    // the lowest offset or the earliest arrival.
    Sent aAt = a;
    aAt.ns = 5000;
    Sent bAt = b;
    bAt.ns = 6000;
    ExpectSame(aAt, r.datagrams[0]);
    ExpectSame(bAt, r.datagrams[1]);
    EXPECT_EQ(r.counts.records, 6U);
    EXPECT_EQ(r.counts.fragments, 4U);  // held until the one that made each whole
    EXPECT_EQ(r.counts.skippedRecords, 0U);
}

TEST(CaptureReader, WhatCarriesNoWholeUdpDatagramIsCountedAndPassedOver) {
    const Sent s = MakeSent(0, false, kStart);
    const Sent v6 = MakeSent(1, true, kStart);
    Bytes arp = kLinks[0].wrap(IpPacket(s), false);
    // Only the EtherType is changed to ARP; a whole UDP packet still follows it, so a reader that
    // ignored the type would return a datagram here.
    arp[12] = 0x08;
    arp[13] = 0x06;
    std::vector<Record> records = {
        {0, kStart, kLinks[0].wrap(IPv4(s, 6, Bytes(40, 0)), false)},     // TCP
        {0, kStart, arp},                                                 // ARP
        {0, kStart, kLinks[0].wrap(IPv6(v6, Udp(v6), false, 44), true)},  // IPv6 fragment
        {0, kStart, kLinks[0].wrap(IpPacket(s), false), 200},             // cut by snap
        {0, kStart + kStep, kLinks[0].wrap(IpPacket(v6), true)},          // whole
    };
    const Reading r = Read(Pcap(true, false, 1, records), 64);
    EXPECT_EQ(r.error, "");
    ASSERT_EQ(r.datagrams.size(), 1U);
    Sent last = v6;
    last.ns = kStart + kStep;
    ExpectSame(last, r.datagrams[0]);
    // The five records add up: three skipped, one truncated and one returned as a datagram.
    EXPECT_EQ(r.counts.records, 5U);
    EXPECT_EQ(r.counts.skippedRecords, 3U);
    EXPECT_EQ(r.counts.truncatedRecords, 1U);

    // A link type the reader does not know: every record passed over, none misread.
    const Reading other = Read(Pcap(false, false, 147, {records.back()}), 64);
    // The frame is the whole one that was read above, so the link type in the header is the only
    // reason for passing it over.
    EXPECT_EQ(other.datagrams.size(), 0U);
    EXPECT_EQ(other.counts.skippedRecords, 1U);
}

TEST(CaptureReader, DamagedCapturesGiveAClearErrorOrACountNeverAMisreading) {
    const std::vector<Sent> sent = Stream();
    std::vector<Record> records;
    for (const Sent& s : sent) {
        records.push_back({0, s.ns, kLinks[0].wrap(IpPacket(s), s.ipv6)});
    }
    const Bytes pcap = Pcap(false, true, 1, records);
    const Bytes pcapng = PcapngSection(true, {{1, 9, 0}}, records);

    // Cut inside the last record: the others read, the cut one counted.
    for (const Bytes* whole : {&pcap, &pcapng}) {
        // The last frame is 1410 bytes long, so taking 100 bytes off the end cuts into its payload
        // in both containers and leaves the record's header whole.
        const Bytes cut(whole->begin(), whole->end() - 100);
        const Reading r = Read(cut, 500);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.datagrams.size(), sent.size() - 1);
        EXPECT_EQ(r.counts.truncatedRecords, 1U);
    }

    struct Case {
        const char* name;
        Bytes capture;
        const char* error;
    };
    Bytes hugeRecord = pcap;
    // The file header takes 24 bytes, and the captured length follows 8 bytes of time. In
    // little-endian its top byte is the fourth, so the length becomes 0x7F000000 plus the real
    // frame size.
    hugeRecord[24 + 8 + 3] = 0x7F;  // the first record's captured length
    // The text is kept in a named string because Case holds only a pointer, which must stay valid
    // until the loop below has run.
    const std::string hugeError = "a record of " +
                                  std::to_string(0x7F000000U + records[0].frame.size()) +
                                  " bytes: the capture is damaged";
    Bytes badBlock = pcapng;
    // The section header block takes 28 bytes, and the length of the next block is its second
    // big-endian word. Its upper three bytes are zero, so setting the last one makes the length
    // exactly 13.
    badBlock[28 + 7] = 13;  // the interface block's length, not a multiple of 4
    Bytes noByteOrder = pcapng;
    // This clears the top byte of the byte-order magic, so the word matches in neither order.
    noByteOrder[8] = 0;
    const Case cases[] = {
        {"empty", {}, "the capture is empty"},
        {"a transport stream", Bytes(std::size_t{188} * 3, 0x47), "not a pcap or pcapng capture"},
        {"three bytes", {0xD4, 0xC3, 0xB2}, "not a pcap or pcapng capture"},
        {"header cut", Bytes(pcap.begin(), pcap.begin() + 20),
         "the capture ends inside its header"},
        {"huge record", hugeRecord, hugeError.c_str()},
        {"bad block length", badBlock, "a pcapng block of 13 bytes: the capture is damaged"},
        {"no byte-order magic", noByteOrder, "a pcapng section without its byte-order magic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pieces of 7 bytes spread the file headers over several calls, so the errors have to come
        // out the same when a header is incomplete at first.
        const Reading r = Read(c.capture, 7);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.datagrams.size(), 0U);
    }
}

TEST(CaptureReader, MisuseIsRefused) {
    CCaptureReader reader;
    EXPECT_THROW(reader.Feed(nullptr, 1), std::invalid_argument);
    // A null pointer is refused only together with a size; with size 0 the call must pass without
    // throwing.
    reader.Feed(nullptr, 0);
    reader.Finish();
    const std::uint8_t byte = 0;
    // The pointer and size are valid here, so it is the earlier Finish that makes the call an
    // error, of another exception type than a bad argument.
    EXPECT_THROW(reader.Feed(&byte, 1), std::logic_error);
    EXPECT_EQ(reader.Next(), nullptr);
    EXPECT_FALSE(CCaptureReader::IsCapture(nullptr, 4));
    const std::uint8_t ts[] = {0x47, 0x40, 0x00, 0x10};
    EXPECT_FALSE(CCaptureReader::IsCapture(ts, sizeof ts));
}

}  // namespace
}  // namespace Quendle
