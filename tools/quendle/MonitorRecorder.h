// SPDX-License-Identifier: MIT
#pragma once

// `quendle monitor --record DIR`: a pcapng of each flow around its errors, written while
// monitoring goes on, so that what went wrong can be judged again from the file.

#include <quendle/CCaptureReader.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Quendle::tool {

struct RecordOptions {
    std::string directory;
    /// The seconds kept before an error and recorded after the last one.
    double seconds = 10.0;
    /// The memory each flow keeps of its last seconds, at most; a flow faster than this
    /// over `seconds` keeps fewer seconds.
    std::size_t flowBytes = std::size_t{32} << 20;
};

/// What became of a recording.
struct RecordNote {
    bool written = false;
    std::string flow;  ///< the source's name
    std::string sender;
    std::string destination;
    std::string file;   ///< where it was written
    std::string error;  ///< why it was not (the first failure only is told, see Failures())
    std::uint64_t datagrams = 0;
    std::int64_t firstNs = 0;  ///< the arrivals of its first and last datagram
    std::int64_t lastNs = 0;
    std::int64_t errorNs = 0;  ///< of the error that began it
};

/// Keeps, per flow (a source's datagrams from one sender), a ring of the last seconds of
/// datagrams with their arrival stamps and addresses. An error of the flow begins a
/// recording: the ring, then the datagrams that follow until `seconds` after the flow's
/// last error, at most six times `seconds` after the first. One recording per flow at a
/// time; an error during one lengthens it.
///
/// The files are written by a thread of the recorder's own, under a hidden name in the
/// folder that is renamed, never over another file, once complete. The calls never wait
/// for the disk: when it falls behind (more than four times `flowBytes`, at least 64 MiB,
/// waiting) a recording is given up and said so.
///
/// Add() and Error() for one source come from one thread at a time; different sources may
/// come from different threads, and Tick() and TakeNotes() from any.
class MonitorRecorder {
public:
    /// @param names the sources' names, for the files' names and the notes
    /// @param urls the sources' addresses, for the capture's interface name
    /// @throws std::invalid_argument for a directory name that is empty, seconds that are
    ///         not positive, or flowBytes below 1 MiB.
    MonitorRecorder(RecordOptions options, std::vector<std::string> names,
                    std::vector<std::string> urls);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    /// @return empty when a file can be made in the folder now, else why not (then told:
    ///         the recordings that fail later for it are counted, not noted).
    [[nodiscard]] std::string CheckFolder();

    /// Takes a datagram of a source into its flow's ring (and recording), before it is
    /// judged: an error it causes then finds it recorded.
    void Add(std::size_t source, const CaptureDatagram& datagram);
    /// An error of the source's flow from `sender` ("ADDR:PORT", "[ADDR]:PORT" for IPv6),
    /// or when no flow is from there of the flow of the datagram added last, found at
    /// `arrivalNs`. It may come after later datagrams were added: they are in the ring.
    void Error(std::size_t source, const std::string& sender, std::int64_t arrivalNs);
    /// Ends the recordings of flows that stopped: whose time ran out by the clock at
    /// `nowNs` though no datagram came to say so.
    void Tick(std::int64_t nowNs);
    /// Ends every recording and waits until they are written.
    void Finish();

    /// @return the notes since the last call: recordings written, and the first failure.
    [[nodiscard]] std::vector<RecordNote> TakeNotes();
    /// @return the recordings that failed or were given up so far.
    [[nodiscard]] std::uint64_t Failures() const noexcept;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace Quendle::tool
