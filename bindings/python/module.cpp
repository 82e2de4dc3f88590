// SPDX-License-Identifier: MIT
// The Python extension module quendle._quendle: the library's classes and checks for the
// Python package `quendle`, which gives them their Pythonic faces.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <quendle/CCaptureCheck.h>
#include <quendle/CLiveCheck.h>
#include <quendle/CLiveSource.h>
#include <quendle/CPCRAnalyser.h>
#include <quendle/CPacket.h>
#include <quendle/CPacketSplitter.h>
#include <quendle/CQuendle.h>
#include <quendle/CScriptCheck.h>
#include <quendle/CStreamCheck.h>
#include <quendle/ClockCheckReport.h>
#include <quendle/PacketInput.h>
#include <quendle/StreamClock.h>
#include <quendle/StreamFlowChecks.h>
#include <quendle/StreamInput.h>
#include <quendle/Version.h>
#include <quendle/detail/FileHandle.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using Path = std::filesystem::path;

// Binds the library's converter, checks, PCR listing and live probe to Python, turning results
// into lists, dicts, NumPy arrays and JSON text. The stream and PCR functions share one path:
// ReadSource pushes the input through in blocks with the GIL released, SourceKind decides on the
// first block whether it is a capture, and from then on either the capture parser or the plain
// stream parser is fed. That parser must be finished before its results are read. Callbacks run
// during the feeding, so they collect plain C++ rows, which become Python objects only afterwards.
struct PCRRow {
    std::uint64_t packet;
    std::uint16_t pid;
    double pcr_ms;
};

// A PCR of a capture: with the number of its flow and its arrival time.
struct CapturePCRRow {
    std::uint64_t packet;
    std::uint16_t pid;
    double pcr_ms;
    std::uint32_t flow;
    std::int64_t arrival_ns;
};

// Raises OSError(error, its message, name).
[[noreturn]] void ThrowOsError(int error, const Path& name) {
    // The exception is built from errno, so an unknown cause (0) is reported as a general
    // input/output error instead of as no error at all.
    errno = error != 0 ? error : EIO;
    // The name as the file system gave it: bytes that are not UTF-8 come back as the
    // surrogates os.fsdecode would make of them.
    const py::object filename =
        py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(name.c_str()));
    // A failed decode has already set a Python error; that one is passed on.
    if (!filename) {
        throw py::error_already_set();
    }
    // Python picks the subclass of OSError from errno, so ENOENT arrives as FileNotFoundError.
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    throw py::error_already_set();
}

// A contiguous view of a bytes-like object: a strided or reversed view is refused with
// BufferError rather than read wrongly.
class ContiguousBytes {
public:
    // Takes a simple byte view and holds it for the object's lifetime, which also keeps a
    // bytearray from being resized meanwhile. Needs the GIL. When it throws, no view was obtained
    // and the destructor does not run, so each successful get is paired with one release.
    explicit ContiguousBytes(const py::handle& object) {
        if (PyObject_GetBuffer(object.ptr(), &m_view, PyBUF_SIMPLE) == 0) {
            return;
        }
        // NumPy says ValueError for an array that is not contiguous; both mean the same.
        if (PyErr_ExceptionMatches(PyExc_BufferError) || PyErr_ExceptionMatches(PyExc_ValueError)) {
            PyErr_Clear();
            PyErr_SetString(PyExc_BufferError,
                            "the buffer is not contiguous: pass bytes(view) or a contiguous copy");
        }
        // Other errors, such as the TypeError for an object without a buffer, go through
        // unchanged.
        throw py::error_already_set();
    }
    // Needs the GIL too, so a view has to be declared outside the blocks that release it.
    ~ContiguousBytes() { PyBuffer_Release(&m_view); }
    ContiguousBytes(const ContiguousBytes&) = delete;
    ContiguousBytes& operator=(const ContiguousBytes&) = delete;
    [[nodiscard]] const std::uint8_t* Data() const noexcept {
        return static_cast<const std::uint8_t*>(m_view.buf);
    }
    [[nodiscard]] std::size_t Size() const noexcept { return static_cast<std::size_t>(m_view.len); }

private:
    Py_buffer m_view{};
};

// Raises KeyboardInterrupt (or whatever a signal handler raised) between blocks.
void CheckSignals() {
    // Python only notes a Ctrl-C when it arrives; the handler runs when this is called, with the
    // GIL held. Without it a long read could not be interrupted.
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

// Reads a file, a binary file object or a bytes-like object, handing its bytes to `take` in
// large pieces; the GIL is released whenever no Python object is touched, and signals are
// looked at between blocks. @return the first bytes read, for the message of an input
// without packets.
template <class Take>
std::string ReadSource(const py::object& source, Take&& take) {
    constexpr std::size_t kHead = 4096;
    std::string head;
    // Only str and path objects are taken as file names. A bytes object is data and ends up in the
    // last branch.
    if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
        const Path name = py::cast<Path>(source);
        Quendle::detail::FileHandle file;
        {
            py::gil_scoped_release released;
            file.reset(std::fopen(name.c_str(), "rb"));
        }
        if (!file) {
            ThrowOsError(errno, name);
        }
        Quendle::CBlockReader reader(file.get());
        for (;;) {
            std::size_t count = 0;
            {
                // `take` runs inside this block, so whatever a caller passes must not touch Python
                // objects. If it throws, the GIL is taken back while the stack unwinds.
                py::gil_scoped_release released;
                count = reader.Read();
                if (count != 0) {
                    take(reader.Data(), count);
                }
            }
            // A count of 0 means the end or a failed read; Error() after the loop tells the two
            // apart.
            if (count == 0) {
                break;
            }
            CheckSignals();
        }
        if (reader.Error() != 0) {
            ThrowOsError(reader.Error(), name);
        }
        return {reinterpret_cast<const char*>(reader.Head()), reader.HeadSize()};
    }
    if (py::hasattr(source, "readinto") || py::hasattr(source, "read")) {
        for (;;) {
            // A read may return fewer bytes than asked for; only an empty result ends the loop.
            // `chunk` and its view live until the end of the pass, so the memory stays put while
            // `take` works without the GIL.
            const py::object chunk = source.attr("read")(Quendle::CBlockReader::kBlockSize);
            const ContiguousBytes bytes(chunk);
            if (bytes.Size() == 0) {
                break;
            }
            // Fills the head across several short reads: after two chunks of 3000 bytes it holds
            // 3000 + 1096 = 4096.
            if (head.size() < kHead) {
                head.append(reinterpret_cast<const char*>(bytes.Data()),
                            std::min(kHead - head.size(), bytes.Size()));
            }
            {
                py::gil_scoped_release released;
                take(bytes.Data(), bytes.Size());
            }
            CheckSignals();
        }
        return head;
    }
    const ContiguousBytes bytes(source);
    head.assign(reinterpret_cast<const char*>(bytes.Data()), std::min(kHead, bytes.Size()));
    // The data is already in memory; it is cut into blocks only so that signals are looked at
    // between them and other threads get their turn. The last block takes what remains.
    for (std::size_t at = 0; at < bytes.Size();) {
        const std::size_t size = std::min(Quendle::CBlockReader::kBlockSize, bytes.Size() - at);
        {
            py::gil_scoped_release released;
            take(bytes.Data() + at, size);
        }
        at += size;
        CheckSignals();
    }
    return head;
}

// Hands the rows to NumPy without copying them. The vector moves to the heap and a capsule, set as
// the array's base, deletes it when the last array using the memory is gone. Row needs a dtype
// registered at module start, since NumPy reads the structs in place, sizeof(Row) bytes apart.
template <class Row>
py::array RowsToArray(std::vector<Row>&& rows) {
    auto* owned = new std::vector<Row>(std::move(rows));  // NOLINT: owned by the capsule
    const py::capsule free(owned, [](void* p) { delete static_cast<std::vector<Row>*>(p); });
    return py::array(py::dtype::of<Row>(), {static_cast<py::ssize_t>(owned->size())},
                     {static_cast<py::ssize_t>(sizeof(Row))}, owned->data(), free);
}

// Tells a capture from a stream by the source's first bytes.
class SourceKind {
public:
    // Only the first call decides; later blocks are not looked at, so the choice of parser cannot
    // change in the middle of a source. Before any call Capture() is false, and so an empty source
    // is treated as a stream.
    void See(const std::uint8_t* bytes, std::size_t size) noexcept {
        if (!m_known) {
            m_known = true;
            const Quendle::InputFormat format = Quendle::DetectInput(bytes, size);
            m_capture =
                format == Quendle::InputFormat::Pcap || format == Quendle::InputFormat::Pcapng;
        }
    }
    [[nodiscard]] bool Capture() const noexcept { return m_capture; }

private:
    bool m_known = false;
    bool m_capture = false;
};

// The names of a capture check's flows, by number: the destination, or SOURCE->DESTINATION
// where several sources send to it.
py::list FlowNames(const Quendle::CCaptureCheck& check) {
    py::list names;
    const std::size_t flows = check.FlowCount();
    for (std::size_t i = 0; i < flows; ++i) {
        names.append(check.FlowName(i));
    }
    return names;
}

// A capture without transport packets, or one that could not be read to its end.
void ThrowCaptureTrouble(const Quendle::CCaptureCheck& check) {
    // Tested before the packet count, so a capture that breaks off raises the reader's error even
    // when packets were found before the break.
    if (!check.Error().empty()) {
        throw py::value_error(check.Error());
    }
    if (check.Packets() == 0) {
        throw py::value_error(std::string("no transport stream packets found (a ") +
                              check.Reader().Format() + " capture, none in its UDP datagrams)");
    }
}

[[noreturn]] void ThrowNoPackets(const std::string& head) {
    throw py::value_error(
        Quendle::NoPacketsMessage(reinterpret_cast<const std::uint8_t*>(head.data()), head.size()));
}

// The PCR of a packet the splitter found sound, as `quendle pcr` lists them.
void ListPCR(const Quendle::CPacketSplitter& splitter, const std::uint8_t* packet,
             std::uint64_t index, std::vector<PCRRow>& rows) {
    // The top bit of byte 1 is the transport error indicator: its sender declares the packet
    // corrupt, so its PCR is not listed.
    if (!splitter.Damaged() && (packet[1] & 0x80U) == 0 && Quendle::CarriesPCR(packet)) {
        rows.push_back({index, static_cast<std::uint16_t>(Quendle::PacketPID(packet)),
                        Quendle::StreamPCR(packet)});
    }
}

// The PCRs of a stream; of a capture, with their flows' numbers and names.
py::tuple ReadPCRs(const py::object& source, const std::string& flow) {
    std::vector<PCRRow> rows;
    std::vector<CapturePCRRow> captured;
    Quendle::CPacketSplitter splitter;
    // Takes out every packet that is complete so far. Next() has already counted the packet it
    // returns, hence the - 1 for a number that starts at 0.
    const auto drain = [&] {
        while (const std::uint8_t* packet = splitter.Next()) {
            ListPCR(splitter, packet, splitter.Packets() - 1, rows);
        }
    };
    Quendle::CaptureCheckOptions options;
    options.flow = flow;
    Quendle::CCaptureCheck check(options);
    // Called from within Feed while the GIL is released, so it only appends to a vector. Dividing
    // ticks of 27 MHz by 27000 gives milliseconds: 2700000 ticks are 100 ms.
    check.OnPCR([&](std::size_t number, std::uint64_t packet, std::uint16_t pid,
                    std::uint64_t ticks, std::int64_t arrivalNs) {
        captured.push_back({packet, pid, static_cast<double>(ticks) / 27000.0,
                            static_cast<std::uint32_t>(number), arrivalNs});
    });
    SourceKind kind;
    const std::string head = ReadSource(source, [&](const std::uint8_t* bytes, std::size_t size) {
        // Has to come before Capture() is asked, or the first block of a capture would go to the
        // splitter.
        kind.See(bytes, size);
        if (kind.Capture()) {
            check.Feed(bytes, size);
        } else {
            splitter.Feed(bytes, size);
            drain();
        }
    });
    if (kind.Capture()) {
        check.Finish();
        ThrowCaptureTrouble(check);
        return py::make_tuple(RowsToArray(std::move(captured)), FlowNames(check));
    }
    // Finishing can free packets that the splitter was still holding back, so it is drained once
    // more before the count is judged.
    splitter.Finish();
    drain();
    if (splitter.Packets() == 0) {
        ThrowNoPackets(head);
    }
    return py::make_tuple(RowsToArray(std::move(rows)), py::none());
}

// Rows of per-PCR figures as columns: flow (0 for a stream), packet, PID, and a value in
// ns, with the arrival time in ns for the jitter.
struct FigureRows {
    // Parallel columns: the same index in each vector belongs to the same PCR. Add appends to all
    // five, which keeps their lengths equal.
    std::vector<std::uint32_t> flow;
    std::vector<std::uint64_t> packet;
    std::vector<std::uint16_t> pid;
    std::vector<std::int64_t> arrival;
    std::vector<double> ns;

    void Add(std::size_t f, std::uint64_t p, std::uint16_t id, std::int64_t at, double value) {
        flow.push_back(static_cast<std::uint32_t>(f));
        packet.push_back(p);
        pid.push_back(id);
        arrival.push_back(at);
        ns.push_back(value);
    }

    // These arrays are made without a base object, so pybind11 copies the data and the rows may go
    // away afterwards, unlike those given to RowsToArray.
    [[nodiscard]] py::tuple Columns() const {
        return py::make_tuple(
            py::array_t<std::uint32_t>(static_cast<py::ssize_t>(flow.size()), flow.data()),
            py::array_t<std::uint64_t>(static_cast<py::ssize_t>(packet.size()), packet.data()),
            py::array_t<std::uint16_t>(static_cast<py::ssize_t>(pid.size()), pid.data()),
            py::array_t<std::int64_t>(static_cast<py::ssize_t>(arrival.size()), arrival.data()),
            py::array_t<double>(static_cast<py::ssize_t>(ns.size()), ns.data()));
    }
};

// Filled from a braced list in the binding of check_pcr, by position. A change in the order of the
// fields has to be made there too, as swapped doubles would still compile.
struct ClockCheckLimits {
    double maxIntervalMs;
    std::uint64_t maxEvents;
    double maxJitterNs;
    double mediaRateBps;
    double maxDelayFactorMs;
    std::string flow;
};

// The clock check of a source: its JSON document (that of `quendle pcr --check --json`
// without the file name), the PCRs used, the accuracy of every PCR judged and the overall
// jitter of every PCR judged against arrival time; whether it was a capture, and its flows.
py::tuple CheckPCR(const py::object& source, const ClockCheckLimits& limits) {
    // The analyser serves plain streams and the capture check further down serves captures. Which
    // one is needed is known only once bytes arrive, so both are set up first, with the same
    // interval, event and jitter limits.
    Quendle::CPCRAnalyser analyser(limits.maxIntervalMs);
    analyser.KeepEvents(limits.maxEvents);
    Quendle::PCRArrivalLimits arrivalLimits;
    arrivalLimits.maxJitterNs = limits.maxJitterNs;
    analyser.JudgeArrival(arrivalLimits);
    std::vector<PCRRow> rows;
    FigureRows accuracy;
    FigureRows jitter;
    analyser.OnPCR([&](std::uint64_t packet, std::uint16_t pid, std::uint64_t ticks) {
        rows.push_back({packet, pid, static_cast<double>(ticks) / 27000.0});
    });
    // A plain stream has one flow, numbered 0, and accuracy has no arrival time, so 0 stands in
    // that column. The capture check gets no such callback, which leaves the accuracy columns
    // empty for a capture.
    analyser.OnAccuracy([&](std::uint64_t packet, std::uint16_t pid, double ns) {
        accuracy.Add(0, packet, pid, 0, ns);
    });
    analyser.OnJitter([&](std::uint64_t packet, std::uint16_t pid, std::int64_t at, double ns) {
        jitter.Add(0, packet, pid, at, ns);
    });
    // Media rate, delay factor and flow choice reach only the capture check; for a plain stream
    // they have no effect.
    Quendle::CaptureCheckOptions options;
    options.maxIntervalMs = limits.maxIntervalMs;
    options.keepEvents = limits.maxEvents;
    options.arrival = arrivalLimits;
    options.mediaRateBps = limits.mediaRateBps;
    options.maxDelayFactorMs = limits.maxDelayFactorMs;
    options.flow = limits.flow;
    Quendle::CCaptureCheck check(options);
    std::vector<CapturePCRRow> captured;
    check.OnPCR([&](std::size_t flow, std::uint64_t packet, std::uint16_t pid, std::uint64_t ticks,
                    std::int64_t arrivalNs) {
        captured.push_back({packet, pid, static_cast<double>(ticks) / 27000.0,
                            static_cast<std::uint32_t>(flow), arrivalNs});
    });
    check.OnJitter([&](std::size_t flow, std::uint64_t packet, std::uint16_t pid, std::int64_t at,
                       double ns) { jitter.Add(flow, packet, pid, at, ns); });
    SourceKind kind;
    const std::string head = ReadSource(source, [&](const std::uint8_t* bytes, std::size_t size) {
        kind.See(bytes, size);
        if (kind.Capture()) {
            check.Feed(bytes, size);
        } else {
            analyser.Feed(bytes, size);
        }
    });
    if (kind.Capture()) {
        check.Finish();
        ThrowCaptureTrouble(check);
        // Both returns keep the same five places: document, PCR rows, accuracy, jitter, flows. The
        // last is a list for a capture and None for a stream, which is how the caller tells them
        // apart.
        return py::make_tuple(Quendle::CaptureCheckJson(check, std::nullopt),
                              RowsToArray(std::move(captured)), accuracy.Columns(),
                              jitter.Columns(), FlowNames(check));
    }
    analyser.Finish();
    if (analyser.Packets() == 0) {
        ThrowNoPackets(head);
    }
    return py::make_tuple(Quendle::ClockCheckJson(analyser, std::nullopt),
                          RowsToArray(std::move(rows)), accuracy.Columns(), jitter.Columns(),
                          py::none());
}

// The whole stream check of a source: the JSON document of `quendle ts --check --json`
// without the file name; of a capture, flow by flow.
std::string CheckStream(const py::object& source, const Quendle::StreamCheckOptions& options) {
    Quendle::CStreamCheck check(options);
    Quendle::CStreamFlowChecks flows(options);
    // The capture input passes the packets it finds on to `flows`, which is declared first and so
    // outlives it.
    Quendle::CPacketInput capture(flows);
    SourceKind kind;
    const std::string head = ReadSource(source, [&](const std::uint8_t* bytes, std::size_t size) {
        kind.See(bytes, size);
        if (kind.Capture()) {
            capture.Feed(bytes, size);
        } else {
            check.Feed(bytes, size);
        }
    });
    if (kind.Capture()) {
        // The order matters: the input is finished first, so that its last packets reach the flows
        // before those are closed.
        capture.Finish();
        flows.Finish();
        if (!capture.Error().empty()) {
            throw py::value_error(capture.Error());
        }
        // A flow can be numbered and yet have no check (a null pointer). The capture counts as
        // empty only if that holds for every flow.
        bool any = false;
        for (std::size_t flow = 0; flow < flows.Flows(); ++flow) {
            any = any || flows.Check(flow) != nullptr;
        }
        if (!any) {
            throw py::value_error(std::string("no transport stream packets found (a ") +
                                  capture.Capture().Format() +
                                  " capture, none in its UDP datagrams)");
        }
        return Quendle::StreamCaptureJson(capture, flows, std::nullopt);
    }
    check.Finish();
    if (check.Result().packets == 0) {
        ThrowNoPackets(head);
    }
    return Quendle::StreamCheckJson(check.Result(), std::nullopt);
}

// Converts in the form given (the package checks the names of the forms); on failure
// raises OSError with the library's errno and the failing file's name.
void Convert(const Path& script, const Path& target, bool echo, bool srtLineBreaks, bool webVtt) {
    Quendle::CQuendle::Failure failure = Quendle::CQuendle::Failure::None;
    Quendle::ConversionOptions options;
    options.echo = echo;
    options.lineBreaks = srtLineBreaks ? Quendle::LineBreaks::Srt : Quendle::LineBreaks::Separator;
    options.format = webVtt ? Quendle::CueFormat::WebVtt : Quendle::CueFormat::Srt;
    bool converted = false;
    int error = 0;
    {
        py::gil_scoped_release released;
        // Cleared so that a failure which sets no errno does not report a value left from an
        // earlier call; ThrowOsError then turns the 0 into EIO.
        errno = 0;
        converted = Quendle::CQuendle().Conv(script, target, options, failure);
        // Saved at once, because the flush on the next line may change errno.
        error = errno;
        // C's stdout buffer is separate from Python's sys.stdout. Flushing it here puts text
        // written during the conversion ahead of what Python prints and flushes later.
        std::fflush(stdout);
    }
    if (!converted) {
        // Only Failure::Script blames the script; any other value names the target.
        ThrowOsError(error, failure == Quendle::CQuendle::Failure::Script ? script : target);
    }
}

py::list CheckScript(const Path& script, const Quendle::CheckRules& rules) {
    // Findings are gathered without the GIL, so they are held as plain C++ values first. The rule
    // and message are copied into strings of their own, so they do not depend on the finding after
    // the callback returns.
    struct Row {
        std::string rule;
        Quendle::CheckLevel level;
        std::uint64_t line;
        std::uint64_t column;
        std::uint64_t cue;
        std::string message;
    };
    std::vector<Row> found;
    bool read = false;
    int error = 0;
    {
        py::gil_scoped_release released;
        errno = 0;
        read = Quendle::CScriptCheck().Check(script, rules, [&](const Quendle::CheckFinding& f) {
            found.push_back(
                {std::string(f.rule), f.level, f.line, f.column, f.cue, std::string(f.message)});
        });
        error = errno;
    }
    if (!read) {
        ThrowOsError(error, script);
    }
    py::list out;
    for (const Row& r : found) {
        // Each tuple is (rule, level, line, column, cue, message). Cue 0 stands for a finding that
        // belongs to no cue and becomes None.
        out.append(py::make_tuple(
            r.rule, r.level == Quendle::CheckLevel::Error ? "error" : "warning", r.line, r.column,
            r.cue == 0 ? py::object(py::none()) : py::object(py::int_(r.cue)), r.message));
    }
    return out;
}

}  // namespace

// A live probe as an iterator of interval reports: receiving goes on in the source's own
// thread, and the wait for the next datagrams releases the GIL.
class LiveMonitor {
public:
    LiveMonitor(const std::vector<std::string>& sources, const std::vector<std::string>& names,
                double intervalS, const std::string& interfaceName, std::size_t receiveBuffer,
                std::optional<double> durationS)
        : m_check(names), m_intervalNs(static_cast<std::int64_t>(intervalS * 1e9)) {
        // Written as a negated >= so that NaN, for which every comparison is false, is refused as
        // well; isfinite refuses infinity. pybind11 turns the exception into ValueError.
        if (!(intervalS >= Quendle::CLiveCheck::kShortestIntervalS) || !std::isfinite(intervalS)) {
            throw std::invalid_argument("the interval is out of range");
        }
        Quendle::LiveSourceOptions options;
        options.sources = sources;
        options.interfaceName = interfaceName;
        options.receiveBuffer = receiveBuffer;
        m_live = std::make_unique<Quendle::CLiveSource>(options);
        // The first interval is counted from here, after the source has been made, so the time
        // spent setting it up is not part of it.
        m_nextNs = Now() + m_intervalNs;
        if (durationS) {
            m_endNs = Now() + static_cast<std::int64_t>(*durationS * 1e9);
        }
    }

    // Feeds datagrams to the check until a report is due and returns that one report. With a
    // duration set, the last report is marked final and the call after it raises StopIteration;
    // without one the iteration goes on until an error or a signal ends it.
    py::dict Next() {
        if (m_done) {
            throw py::stop_iteration();
        }
        const auto feed = [this](std::size_t source, const Quendle::CaptureDatagram& d) {
            m_check.Feed(source, d);
        };
        for (;;) {
            {
                // The wait passed to Drain is kept short because signals, a failed source and the
                // clock are looked at only between two calls.
                const py::gil_scoped_release released;
                m_live->Drain(feed, 50);
            }
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
            if (m_live->Failed()) {
                throw std::runtime_error("receiving failed: " + m_live->Error());
            }
            const std::int64_t now = Now();
            // Tested before the interval's end, so when both fall due together there is one final
            // report and no ordinary one just ahead of it.
            const bool last = m_endNs != 0 && now >= m_endNs;
            if (last) {
                // Receiving is stopped first, then what is still queued is fed without waiting, so
                // that the final figures include it.
                m_live->Stop();
                m_live->Drain(feed, 0);
                m_done = true;
                return Report(m_check.Finish(now), true);
            }
            if (now >= m_nextNs) {
                // Moves on in whole intervals past the present, so a late call gives one report
                // rather than a burst and later ones keep the original rhythm. With 1 s intervals,
                // due at 10 s and called at 12.3 s, the next is due at 13 s.
                while (m_nextNs <= now) {
                    m_nextNs += m_intervalNs;
                }
                return Report(m_check.CloseInterval(now), false);
            }
        }
    }

private:
    // Wall-clock time in nanoseconds since the epoch. The end of the probe, the end of each
    // interval and the time handed to the check all come from it, so they can be compared
    // directly.
    static std::int64_t Now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // Used for both the interval and the running total, so the two dicts have the same keys.
    static py::dict Figures(const Quendle::LiveFigures& f) {
        py::dict d;
        d["datagrams"] = f.datagrams;
        d["transport_packets"] = f.packets;
        d["transport_bytes"] = f.bytes;
        d["media_loss"] = f.mediaLoss;
        d["media_loss_max_per_second"] = f.mediaLossMax;
        d["delay_factor_max_ms"] = f.delayFactorMaxMs;
        d["rtp_lost"] = f.rtpLost;
        d["rtp_duplicates"] = f.rtpDuplicates;
        d["rtp_reordered"] = f.rtpReordered;
        d["pcr_jitter_max_ns"] = f.pcrJitterMaxNs;
        d["frequency_offset_hz"] = f.frequencyOffsetHz;
        py::dict errors;
        // The keys come from the library's own names, so a kind added there shows up here without
        // a change.
        for (std::size_t k = 0; k < Quendle::kPCREventKinds; ++k) {
            errors[Quendle::PCREventKindName(static_cast<Quendle::PCREventKind>(k))] = f.errors[k];
        }
        d["errors"] = errors;
        py::dict indicators;
        for (std::size_t k = 0; k < Quendle::kStreamIndicatorCount; ++k) {
            indicators[Quendle::kStreamIndicators[k].name] = f.indicators[k];
        }
        d["indicators"] = indicators;
        return d;
    }

    py::dict Report(const Quendle::LiveReport& report, bool final) {
        py::dict out;
        out["start_ns"] = report.startNs;
        out["end_ns"] = report.endNs;
        out["final"] = final;
        py::list flows;
        for (const Quendle::LiveFlowReport& f : report.flows) {
            // The status belongs to the source, not to the flow: flows arriving through the same
            // source repeat the same drop count and buffer size, and these must not be added up.
            const Quendle::LiveSourceStatus status = m_live->Status(f.source);
            py::dict flow;
            flow["name"] = f.name;
            flow["url"] = status.url;
            flow["source"] = f.sender;
            flow["destination"] = f.destination;
            flow["transport"] = f.transport;
            flow["media_rate_bps"] = f.mediaRateBps;
            flow["interval"] = Figures(f.interval);
            flow["total"] = Figures(f.total);
            py::dict probe;
            probe["dropped_total"] = status.kernelDrops;
            probe["receive_buffer_bytes"] = status.receiveBuffer;
            probe["receive_buffer_capped"] = status.receiveBufferCapped;
            // One hardware timestamp is enough for the whole source to be reported as "card".
            probe["timestamps"] = status.hardwareStamps != 0 ? "card" : "kernel";
            flow["probe"] = probe;
            flows.append(flow);
        }
        out["flows"] = flows;
        return out;
    }

    Quendle::CLiveCheck m_check;
    std::unique_ptr<Quendle::CLiveSource> m_live;
    std::int64_t m_intervalNs;
    std::int64_t m_nextNs = 0;
    // 0 means no end was asked for; Next tests for it before comparing with the clock.
    std::int64_t m_endNs = 0;
    bool m_done = false;
};

PYBIND11_MODULE(_quendle, m) {
    m.doc() = "The native part of the quendle package.";
    // Registers the struct's layout with NumPy; the field names become the array's column names.
    // RowsToArray relies on this for both row types.
    PYBIND11_NUMPY_DTYPE(PCRRow, packet, pid, pcr_ms);
    PYBIND11_NUMPY_DTYPE(CapturePCRRow, packet, pid, pcr_ms, flow, arrival_ns);

    m.def("version", &Quendle::Version);
    m.def("convert", &Convert, py::arg("script"), py::arg("target"), py::arg("echo") = true,
          py::arg("srt_line_breaks") = false, py::arg("webvtt") = false);

    py::class_<Quendle::CPacket>(m, "Packet",
                                 "One MPEG-2 transport-stream packet: whether its adaptation "
                                 "field signals a PCR, and what the PCR field reads.")
        .def(py::init([](const py::buffer& data) {
                 const ContiguousBytes bytes(data);
                 return Quendle::CPacket(bytes.Data(), bytes.Size());
             }),
             py::arg("data"))
        .def_property_readonly("has_pcr", &Quendle::CPacket::HasPCR,
                               "Whether bit 5 of byte 3 and bit 4 of byte 5 signal a PCR.")
        .def_property_readonly("pcr_ms", &Quendle::CPacket::GetPCR,
                               "The PCR field (bytes 6 to 11) in milliseconds, signalled or "
                               "not; IndexError for a packet shorter than 12 bytes.");

    // The limits, one attribute a quality rule of the catalogue, named after its option.
    py::class_<Quendle::CheckRules> rules(m, "CheckRules",
                                          "The limits of the script check's quality rules.");
    rules.def_static("profile", &Quendle::CheckRules::Profile, py::arg("name"),
                     "The limits of a profile: netflix, netflix-ja or none.");
    std::size_t count = 0;
    const Quendle::CheckRuleInfo* catalogue = Quendle::CScriptCheck::Rules(count);
    py::list listed;
    // One pass fills the catalogue and creates the attributes. A rule without a numeric limit is
    // listed with None as its option and gets no attribute.
    for (std::size_t i = 0; i < count; ++i) {
        const Quendle::CheckRuleInfo& rule = catalogue[i];
        const Quendle::CheckRuleLimit* limit = Quendle::CScriptCheck::Limit(i);
        listed.append(py::make_tuple(
            rule.id, rule.level == Quendle::CheckLevel::Error ? "error" : "warning", rule.summary,
            limit == nullptr ? py::object(py::none()) : py::object(py::str(limit->option))));
        if (limit == nullptr) {
            continue;
        }
        // Option names use hyphens, which a Python attribute cannot: an option a-b becomes the
        // attribute a_b.
        std::string name = limit->option;
        std::replace(name.begin(), name.end(), '-', '_');
        // A pointer to the member that holds this limit. The getter and setter capture it by
        // value, so each attribute keeps its own after the loop has moved on.
        const auto field = limit->limit;
        rules.def_property(
            name.c_str(), [field](const Quendle::CheckRules& r) { return r.*field; },
            [field](Quendle::CheckRules& r, double value) { r.*field = value; });
    }
    rules.def_readwrite("east_asian_widths", &Quendle::CheckRules::eastAsianWidths);
    m.attr("rules") = listed;

    m.def("check_script", &CheckScript, py::arg("script"), py::arg("rules"));
    m.def("read_pcrs", &ReadPCRs, py::arg("source"), py::arg("flow"));
    m.def(
        "check_stream",
        [](const py::object& source, bool dvb, double maxPcrIntervalMs, double maxPidGapMs,
           double maxPtsIntervalMs, std::uint64_t maxEvents) {
            // Python passes separate arguments; they are gathered here into the options that both
            // the stream check and the per-flow checks are built from.
            Quendle::StreamCheckOptions options;
            options.dvb = dvb;
            options.maxPcrIntervalMs = maxPcrIntervalMs;
            options.maxPidGapMs = maxPidGapMs;
            options.maxPtsIntervalMs = maxPtsIntervalMs;
            options.keepEvents = maxEvents;
            return CheckStream(source, options);
        },
        py::arg("source"), py::arg("dvb"), py::arg("max_pcr_interval_ms"),
        py::arg("max_pid_gap_ms"), py::arg("max_pts_interval_ms"), py::arg("max_events"));
    // The indicators' catalogue: (number, name, priority, dvb_only, finds, limit, unit,
    // option), in the order of their numbers.
    py::list indicators;
    for (const Quendle::StreamIndicatorInfo& row : Quendle::kStreamIndicators) {
        indicators.append(py::make_tuple(
            row.number, row.name, row.priority, row.dvbOnly, row.finds, row.limit, row.unit,
            row.option == nullptr ? py::object(py::none()) : py::object(py::str(row.option))));
    }
    m.attr("STREAM_INDICATORS") = indicators;
    // The report intervals a probe takes, for the package's argument checks.
    m.attr("_LIVE_SECONDS") =
        py::make_tuple(Quendle::CLiveCheck::kShortestIntervalS, Quendle::CLiveCheck::kLongestSpanS);
    m.def(
        "check_pcr",
        [](const py::object& source, double maxIntervalMs, std::uint64_t maxEvents,
           double maxJitterNs, double mediaRateBps, double maxDelayFactorMs,
           const std::string& flow) {
            return CheckPCR(source, {maxIntervalMs, maxEvents, maxJitterNs, mediaRateBps,
                                     maxDelayFactorMs, flow});
        },
        py::arg("source"), py::arg("max_interval_ms"), py::arg("max_events"),
        py::arg("max_jitter_ns"), py::arg("media_rate_bps"), py::arg("max_delay_factor_ms"),
        py::arg("flow"));
    // Returning itself from __iter__ makes the monitor a one-pass iterator: a second for loop
    // carries on where the first one stopped. A duration of None arrives as an empty optional,
    // meaning no end.
    py::class_<LiveMonitor>(m, "LiveMonitor")
        .def(py::init<const std::vector<std::string>&, const std::vector<std::string>&, double,
                      const std::string&, std::size_t, std::optional<double>>(),
             py::arg("sources"), py::arg("names"), py::arg("interval"), py::arg("interface"),
             py::arg("receive_buffer"), py::arg("duration"))
        .def("__iter__", [](LiveMonitor& self) -> LiveMonitor& { return self; })
        .def("__next__", &LiveMonitor::Next);
}
