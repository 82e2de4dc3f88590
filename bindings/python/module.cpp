// The Python extension module quendle._quendle: the library's classes and checks for the
// Python package `quendle`, which gives them their Pythonic faces.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <quendle/CPCRAnalyser.h>
#include <quendle/CPacket.h>
#include <quendle/CPacketSplitter.h>
#include <quendle/CQuendle.h>
#include <quendle/CScriptCheck.h>
#include <quendle/StreamClock.h>
#include <quendle/Version.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using Path = std::filesystem::path;

struct PcrRow {
    std::uint64_t packet;
    std::uint16_t pid;
    double pcr_ms;
};

// Raises OSError(error, its message, name).
[[noreturn]] void ThrowOsError(int error, const Path& name) {
    errno = error != 0 ? error : EIO;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, py::str(name.u8string().c_str()).ptr());
    throw py::error_already_set();
}

// Reads a file, a binary file object or a bytes-like object, handing its bytes to `take` in
// large pieces; the GIL is released whenever no Python object is touched.
template <class Take>
void ReadSource(const py::object& source, Take&& take) {
    constexpr std::size_t kBlock = std::size_t{4} << 20;
    if (py::isinstance<py::str>(source) || py::hasattr(source, "__fspath__")) {
        const Path name = py::cast<Path>(source);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, &std::fclose);
        int error = 0;
        {
            py::gil_scoped_release released;
            file.reset(std::fopen(name.c_str(), "rb"));
            error = errno;
            if (file) {
                // Page-aligned: the kernel copies into an unaligned buffer several times slower.
                struct Free {
                    void operator()(std::uint8_t* p) const {
                        ::operator delete (p, std::align_val_t{4096});
                    }
                };
                std::unique_ptr<std::uint8_t, Free> block(
                    static_cast<std::uint8_t*>(::operator new (kBlock, std::align_val_t{4096})));
                for (;;) {
                    errno = 0;
                    const std::size_t count = std::fread(block.get(), 1, kBlock, file.get());
                    if (count != 0) {
                        take(block.get(), count);
                    }
                    if (count < kBlock) {
                        error = std::ferror(file.get()) != 0 ? (errno != 0 ? errno : EIO) : 0;
                        break;
                    }
                }
            }
        }
        if (!file || error != 0) {
            ThrowOsError(error, name);
        }
        return;
    }
    if (py::hasattr(source, "readinto") || py::hasattr(source, "read")) {
        for (;;) {
            const py::object chunk = source.attr("read")(kBlock);
            const py::buffer_info info = py::buffer(chunk).request();
            const auto size = static_cast<std::size_t>(info.size * info.itemsize);
            if (size == 0) {
                break;
            }
            py::gil_scoped_release released;
            take(static_cast<const std::uint8_t*>(info.ptr), size);
        }
        return;
    }
    const py::buffer_info info = py::buffer(source).request();
    const auto size = static_cast<std::size_t>(info.size * info.itemsize);
    py::gil_scoped_release released;
    take(static_cast<const std::uint8_t*>(info.ptr), size);
}

py::array RowsToArray(std::vector<PcrRow>&& rows) {
    auto* owned = new std::vector<PcrRow>(std::move(rows));  // NOLINT: owned by the capsule
    const py::capsule free(owned, [](void* p) { delete static_cast<std::vector<PcrRow>*>(p); });
    return py::array(py::dtype::of<PcrRow>(), {static_cast<py::ssize_t>(owned->size())},
                     {static_cast<py::ssize_t>(sizeof(PcrRow))}, owned->data(), free);
}

// Splits the source into packets and hands each, with its number, to `take`; also lists
// the PCRs, as `quendle pcr` does. @return the packet size found.
template <class Take>
std::size_t SplitSource(const py::object& source, std::vector<PcrRow>& rows, Take&& take) {
    Quendle::CPacketSplitter splitter;
    std::uint64_t index = 0;
    const auto drain = [&] {
        while (const std::uint8_t* packet = splitter.Next()) {
            if (Quendle::CarriesPCR(packet)) {
                rows.push_back({index, static_cast<std::uint16_t>(Quendle::PacketPID(packet)),
                                Quendle::StreamPCR(packet)});
            }
            take(packet);
            ++index;
        }
    };
    ReadSource(source, [&](const std::uint8_t* bytes, std::size_t size) {
        splitter.Feed(bytes, size);
        drain();
    });
    splitter.Finish();
    drain();
    return splitter.Stride();
}

py::array ReadPcrs(const py::object& source) {
    std::vector<PcrRow> rows;
    SplitSource(source, rows, [](const std::uint8_t*) {});
    return RowsToArray(std::move(rows));
}

py::object Figure(double value) {
    return std::isfinite(value) ? py::object(py::float_(value)) : py::object(py::none());
}

const char* KindName(Quendle::PCREventKind kind) {
    switch (kind) {
        case Quendle::PCREventKind::Repetition:
            return "repetition";
        case Quendle::PCREventKind::Discontinuity:
            return "discontinuity";
        case Quendle::PCREventKind::Accuracy:
            return "accuracy";
        case Quendle::PCREventKind::DeclaredDiscontinuity:
            return "declared-discontinuity";
    }
    return "unknown";
}

// The clock check of a source: the figures of `quendle pcr --check --json`, and the PCRs.
py::dict CheckPcr(const py::object& source, double maxIntervalMs) {
    Quendle::CPCRAnalyser analyser(maxIntervalMs);
    std::vector<Quendle::PCREvent> events;
    analyser.OnEvent([&](const Quendle::PCREvent& e) { events.push_back(e); });
    std::vector<PcrRow> rows;
    const std::size_t size =
        SplitSource(source, rows, [&](const std::uint8_t* packet) { analyser.FeedPacket(packet); });
    analyser.Finish();
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return a.pid != b.pid ? a.pid < b.pid : a.packet < b.packet;
    });
    py::list pids;
    auto event = events.begin();
    for (const Quendle::PCRPidReport& r : analyser.Results()) {
        py::list pidEvents;
        for (; event != events.end() && event->pid == r.pid; ++event) {
            py::dict e;
            e["packet"] = event->packet;
            e["kind"] = KindName(event->kind);
            e["value"] = Figure(event->value);
            pidEvents.append(e);
        }
        py::dict pid;
        pid["pid"] = r.pid;
        pid["pcrs"] = r.pcrs;
        py::dict interval;
        interval["min"] = Figure(r.intervalMinMs);
        interval["mean"] = Figure(r.intervalMeanMs);
        interval["max"] = Figure(r.intervalMaxMs);
        pid["interval_ms"] = interval;
        pid["repetition_errors"] = r.repetitionErrors;
        pid["discontinuity_errors"] = r.discontinuityErrors;
        pid["declared_discontinuities"] = r.declaredDiscontinuities;
        pid["bitrate_bps"] = Figure(r.bitrateBps);
        py::dict accuracy;
        accuracy["max_abs"] = Figure(r.accuracyMaxAbsNs);
        accuracy["errors"] = r.accuracyErrors;
        pid["accuracy_ns"] = accuracy;
        pid["events"] = pidEvents;
        pids.append(pid);
    }
    py::dict report;
    report["packets"] = analyser.Packets();
    report["packet_size"] = size == 0 ? py::object(py::none()) : py::object(py::int_(size));
    report["pids"] = pids;
    report["pcr_rows"] = RowsToArray(std::move(rows));
    return report;
}

// Converts; on failure raises OSError with the library's errno and the failing file's name.
void Convert(const Path& script, const Path& target) {
    Quendle::CQuendle::Failure failure = Quendle::CQuendle::Failure::None;
    bool converted = false;
    int error = 0;
    {
        py::gil_scoped_release released;
        errno = 0;
        converted = Quendle::CQuendle().Conv(script, target, failure);
        error = errno;
        std::fflush(stdout);
    }
    if (!converted) {
        ThrowOsError(error, failure == Quendle::CQuendle::Failure::Script ? script : target);
    }
}

py::list CheckScript(const Path& script, const Quendle::CheckRules& rules) {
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
        out.append(py::make_tuple(
            r.rule, r.level == Quendle::CheckLevel::Error ? "error" : "warning", r.line, r.column,
            r.cue == 0 ? py::object(py::none()) : py::object(py::int_(r.cue)), r.message));
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(_quendle, m) {
    m.doc() = "The native part of the quendle package.";
    PYBIND11_NUMPY_DTYPE(PcrRow, packet, pid, pcr_ms);

    m.def("version", &Quendle::Version);
    m.def("convert", &Convert, py::arg("script"), py::arg("target"));

    py::class_<Quendle::CPacket>(m, "Packet")
        .def(py::init([](const py::buffer& data) {
                 const py::buffer_info info = data.request();
                 return Quendle::CPacket(static_cast<const std::uint8_t*>(info.ptr),
                                         static_cast<std::size_t>(info.size * info.itemsize));
             }),
             py::arg("data"))
        .def_property_readonly("has_pcr", &Quendle::CPacket::HasPCR)
        .def_property_readonly("pcr_ms", &Quendle::CPacket::GetPCR);

    py::class_<Quendle::CheckRules>(m, "CheckRules")
        .def_static("profile", &Quendle::CheckRules::Profile)
        .def_readwrite("max_line_width", &Quendle::CheckRules::maxLineWidth)
        .def_readwrite("max_lines", &Quendle::CheckRules::maxLines)
        .def_readwrite("max_cps", &Quendle::CheckRules::maxCharsPerSecond)
        .def_readwrite("min_duration", &Quendle::CheckRules::minDurationMs)
        .def_readwrite("max_duration", &Quendle::CheckRules::maxDurationMs)
        .def_readwrite("min_gap", &Quendle::CheckRules::minGapMs);

    m.def("check_script", &CheckScript, py::arg("script"), py::arg("rules"));
    m.def("read_pcrs", &ReadPcrs, py::arg("source"));
    m.def("check_pcr", &CheckPcr, py::arg("source"), py::arg("max_interval_ms"));
}
