// SPDX-License-Identifier: MIT
// quendle monitor: receives live sources, judges them as they arrive and reports interval
// by interval on standard output, as JSON Lines and as a metrics page.

#include "MonitorCommand.h"

#include <quendle/CLiveCheck.h>
#include <quendle/CLiveSource.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "MetricsServer.h"
#include "MonitorRecorder.h"
#include "MonitorWriters.h"
#include "Options.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace Quendle::tool {

namespace {

// A source that cannot be opened, or receiving that fails: apart from "errors found", so
// that a service manager restarts on this and not on that.
constexpr int kExitSource = 3;

// Each id ties a row of OptionTable to a case in Parse. An id without a case there falls to the
// default and is ignored without a word.
enum OptionId {
    kSources,
    kInterval,
    kEvents,
    kMetrics,
    kInterface,
    kReceiveBuffer,
    kMaxDelayFactor,
    kDuration,
    kThreads,
    kRecord,
    kRecordSeconds,
    kRecordBytes,
    kHelp
};

// The third field says whether the option takes a value: of these, --help alone does not. A 0 in
// the second leaves the option with its long name only.
std::vector<OptionEntry> OptionTable() {
    return {
        {"sources", 0, true, kSources},
        {"interval", 'i', true, kInterval},
        {"events", 'e', true, kEvents},
        {"metrics", 'm', true, kMetrics},
        {"interface", 0, true, kInterface},
        {"receive-buffer", 0, true, kReceiveBuffer},
        {"max-delay-factor", 0, true, kMaxDelayFactor},
        {"duration", 0, true, kDuration},
        {"threads", 0, true, kThreads},
        {"record", 0, true, kRecord},
        {"record-seconds", 0, true, kRecordSeconds},
        {"record-bytes", 0, true, kRecordBytes},
        {"help", 'h', false, kHelp},
    };
}

// Defaults and limits are plain text here, so a change in Options or in the checks of Parse has to
// be repeated by hand; 4194304, for one, is the 4 << 20 of Options::receiveBuffer.
std::string Help() {
    return "Usage: quendle monitor [OPTION]... SOURCE...\n"
           "Receive live transport streams, judge them as they arrive and report every\n"
           "interval. A SOURCE is udp://[SENDER@]GROUP:PORT or rtp://[SENDER@]GROUP:PORT\n"
           "(IPv6 in brackets): a multicast GROUP is joined (from SENDER only, when named);\n"
           "another address receives unicast on it, none (udp://:PORT) on every address.\n"
           "\n"
           "  --sources FILE          read sources from FILE, one a line: SOURCE [NAME];\n"
           "                          '#' starts a comment\n"
           "  -i, --interval SECONDS  report every SECONDS (default 10)\n"
           "  -e, --events FILE       write JSON Lines to FILE ('-' standard output): each\n"
           "                          error as found, and each interval's figures\n"
           "  -m, --metrics ADDR:PORT serve Prometheus metrics on http://ADDR:PORT/metrics\n"
           "      --interface NAME    join (or receive unicast) on interface NAME\n"
           "      --receive-buffer BYTES  the socket buffer to ask for (default 4194304)\n"
           "      --max-delay-factor MS   a delay factor above MS is an error\n"
           "      --duration SECONDS  stop after SECONDS (default: until a signal)\n"
           "      --threads N         judge on N threads (default: one per source, as\n"
           "                          many as the processors spare, at most 8; 1 judges\n"
           "                          beside the output)\n"
           "      --record DIR        write a pcapng capture to DIR of a flow around each\n"
           "                          error, to be judged again with quendle pcr --check\n"
           "      --record-seconds SECONDS  the seconds kept before an error and recorded\n"
           "                          after the flow's last (default 10; a recording ends\n"
           "                          at most 6 times SECONDS after its first error)\n"
           "      --record-bytes BYTES  the memory each flow keeps for that, at most\n"
           "                          (default 33554432, at least 1048576): a faster flow\n"
           "                          keeps fewer seconds\n"
           "  -h, --help              show this help\n"
           "\n"
           "Each interval, one line per flow on standard output (on a terminal, refreshed in\n"
           "place): its rate, the highest delay factor, media loss, RTP losses, duplicates\n"
           "and reordering, the stream check's errors, and the datagrams the probe itself\n"
           "dropped. SIGINT or SIGTERM ends with the figures since the start; SIGHUP reopens\n"
           "the events file.\n"
           "\n"
           "A recording is named TIME-FLOW-SENDER.pcapng (TIME of its first error, in UTC),\n"
           "never over another file, and appears once complete; the events file tells of\n"
           "each. Writing it never holds up receiving: when DIR cannot be written, or the\n"
           "disk does not keep up, that is said once and monitoring goes on.\n"
           "\n"
           "Exit status: 0 no error found, 1 errors found (the stream's, or the probe's own\n"
           "drops), 2 a wrong call, 3 a source could not be opened or receiving failed.\n";
}

// What Parse fills and Monitor reads. urls and names run in parallel: entry i of both is source i,
// the index that the receiver, the check and the recorder are all given. An empty events, metrics
// or record.directory turns that output off, a durationS of 0 means no end, and an infinite
// maxDelayFactorMs means no limit.
struct Options {
    std::vector<std::string> urls;
    std::vector<std::string> names;
    double intervalS = 10.0;
    std::string events;
    std::string metrics;
    std::string interfaceName;
    std::size_t receiveBuffer = std::size_t{4} << 20;
    double maxDelayFactorMs = std::numeric_limits<double>::infinity();
    double durationS = 0.0;
    std::size_t threads = 0;  // 0: CLiveCheck::SuggestedThreads
    RecordOptions record;
};

// Intervals and durations become nanoseconds added to the clock's reading: a billion
// seconds (some 31 years) keeps that sum far inside 64 bits.
constexpr double kMostSeconds = CLiveCheck::kLongestSpanS;

// The whole text must be a number: "10s" fails on the rest left at end, "" on being empty, "1e999"
// on ERANGE, "nan" on the comparison with 0. The value is written even when false is returned, so
// a caller must not go on with it then.
bool PositiveNumber(const std::string& text, double& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && errno == 0 && value > 0.0 && std::isfinite(value);
}

// Reads "SOURCE [NAME]" lines.
std::string ReadSources(const std::string& file, Options& options) {
    std::ifstream in(file);
    if (!in) {
        return "cannot read '" + file + "': " + std::strerror(errno);
    }
    std::string line;
    while (std::getline(in, line)) {
        // The comment is cut before the line is split, so a '#' ends the line wherever it stands,
        // inside a name too.
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) {
            line.erase(hash);
        }
        std::istringstream words(line);
        std::string url;
        // Blank lines and lines of comment alone have no first word and are passed over.
        if (!(words >> url)) {
            continue;
        }
        std::string name;
        // The name is the rest of the line and may hold spaces: "SOURCE  News 1" gives "News 1".
        // Trailing blanks go, and with them the '\r' of a file with Windows line ends.
        std::getline(words >> std::ws, name);
        while (!name.empty() &&
               (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) {
            name.pop_back();
        }
        options.urls.push_back(url);
        // Pushed together with the url, so that both lists keep the same length; a source without
        // a name goes by its url.
        options.names.push_back(name.empty() ? url : name);
    }
    return {};
}

// Returns the reason the call is wrong, or an empty string. Sources from --sources files come
// first, in the order of the options, and those named on the command line follow, wherever they
// stood among the options.
std::string Parse(const Arguments& args, Options& options, bool& help) {
    const ParsedArguments parsed = ParseOptions(args.texts, OptionTable());
    if (!parsed.error.empty()) {
        return parsed.error;
    }
    for (const ParsedOption& o : parsed.options) {
        double number = 0.0;
        switch (o.id) {
            case kHelp:
                // Ends the parsing at once: options after --help are not checked, while a wrong
                // one before it has already returned its error.
                help = true;
                return {};
            case kSources: {
                std::string why = ReadSources(o.value, options);
                if (!why.empty()) {
                    return why;
                }
                break;
            }
            case kInterval:
                // The value is written straight into options and checked there; that is harmless
                // because a refused value ends the command.
                if (!PositiveNumber(o.value, options.intervalS) ||
                    options.intervalS < CLiveCheck::kShortestIntervalS ||
                    options.intervalS > kMostSeconds) {
                    return "invalid interval '" + o.value + "' (0.05 s to 1e9 s)";
                }
                break;
            case kEvents:
                options.events = o.value;
                break;
            case kMetrics:
                options.metrics = o.value;
                break;
            case kInterface:
                options.interfaceName = o.value;
                break;
            case kReceiveBuffer:
                if (!PositiveNumber(o.value, number) || number > 1e9) {
                    return "invalid receive buffer '" + o.value + "'";
                }
                options.receiveBuffer = static_cast<std::size_t>(number);
                break;
            case kMaxDelayFactor:
                if (!PositiveNumber(o.value, options.maxDelayFactorMs)) {
                    return "invalid delay factor '" + o.value + "'";
                }
                break;
            case kDuration:
                if (!PositiveNumber(o.value, options.durationS) ||
                    options.durationS > kMostSeconds) {
                    return "invalid duration '" + o.value + "' (at most 1e9 s)";
                }
                break;
            case kThreads:
                // A count must be whole: 2.5 is refused instead of being cut to 2. 0 is refused
                // too, as in Options it stands for the suggested number.
                if (!PositiveNumber(o.value, number) || number > 64 ||
                    number != std::floor(number)) {
                    return "invalid threads '" + o.value + "' (1 to 64)";
                }
                options.threads = static_cast<std::size_t>(number);
                break;
            case kRecord:
                if (o.value.empty()) {
                    return "the recordings' folder has no name";
                }
                options.record.directory = o.value;
                break;
            case kRecordSeconds:
                if (!PositiveNumber(o.value, options.record.seconds) ||
                    options.record.seconds > 3600.0) {
                    return "invalid record seconds '" + o.value + "' (up to 3600)";
                }
                break;
            case kRecordBytes:
                // The lower bound equals the recorder's kLeastFlowBytes, whose constructor throws
                // below it. Checking here turns that into a message about the option.
                if (!PositiveNumber(o.value, number) || number < 1048576.0 || number > 1e12) {
                    return "invalid record bytes '" + o.value + "' (at least 1048576)";
                }
                options.record.flowBytes = static_cast<std::size_t>(number);
                break;
            default:
                break;
        }
    }
    for (const std::size_t i : parsed.operands) {
        options.urls.push_back(args.texts[i]);
        options.names.push_back(args.texts[i]);
    }
    // Checked last, since a --sources file may have supplied the sources, or may have held none.
    if (options.urls.empty()) {
        return "missing source";
    }
    return {};
}

#if !defined(_WIN32)

// Set by the signal handlers and read by the loop in Monitor. The handlers do no more than store,
// because hardly anything else may be done inside a signal handler.
std::atomic<int> gStopSignal{0};
std::atomic<bool> gReopen{false};

extern "C" void OnStop(int signal) {
    gStopSignal.store(signal);
}
extern "C" void OnHangUp(int) {
    gReopen.store(true);
}

// Nanoseconds since 1970 by the system's wall clock. Monitor compares this time with the arrival
// times of datagrams through MonitorRecorder::Tick, so both have to be on the same clock.
std::int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The events file: opened again on SIGHUP (after a rotation), appended to.
class EventsFile {
public:
    explicit EventsFile(std::string name) : m_name(std::move(name)) {}
    ~EventsFile() { Close(); }
    EventsFile(const EventsFile&) = delete;
    EventsFile& operator=(const EventsFile&) = delete;

    // Closes what was open first, so the same call serves the start and each SIGHUP. An empty name
    // counts as success and leaves no stream. On false errno tells why, and the callers report it.
    [[nodiscard]] bool Open() {
        Close();
        if (m_name.empty()) {
            return true;
        }
        if (m_name == "-") {
            m_stream = stdout;
            return true;
        }
        // Appending creates the file when a rotation has moved the old one away, and keeps the
        // earlier lines when it has not.
        m_stream = std::fopen(m_name.c_str(), "ab");
        return m_stream != nullptr;
    }
    // Without a stream, because no events were asked for or a reopening failed, the text is
    // dropped and this does not count as a failure. A short write sets m_failed, which stays set
    // to the end and decides the exit status.
    void Write(const std::string& text) {
        if (m_stream != nullptr && !text.empty()) {
            if (std::fwrite(text.data(), 1, text.size(), m_stream) != text.size()) {
                m_failed = true;
            }
        }
    }
    void Flush() {
        if (m_stream != nullptr && std::fflush(m_stream) != 0) {
            m_failed = true;
        }
    }
    [[nodiscard]] bool Failed() const noexcept { return m_failed; }
    [[nodiscard]] const std::string& Name() const noexcept { return m_name; }

private:
    // Standard output is let go but not closed, as the rest of the program still writes to it.
    void Close() {
        if (m_stream != nullptr && m_stream != stdout) {
            std::fclose(m_stream);
        }
        m_stream = nullptr;
    }
    std::string m_name;
    std::FILE* m_stream = nullptr;
    bool m_failed = false;
};

// Judges the totals since the start, not one interval, so an error early in a long run still
// decides the exit status.
bool AnyError(const LiveReport& report, const std::vector<MonitorSource>& sources) {
    for (const LiveFlowReport& f : report.flows) {
        const LiveFigures& t = f.total;
        if (t.mediaLoss != 0 || t.rtpLost > 0) {
            return true;
        }
        for (const std::uint64_t e : t.errors) {
            if (e != 0) {
                return true;
            }
        }
        // The indicators that count without --dvb: priorities 1 and 2.
        for (std::size_t k = 0; k < kStreamIndicatorCount; ++k) {
            if (t.indicators[k] != 0 && !kStreamIndicators[k].dvbOnly &&
                kStreamIndicators[k].priority <= 2) {
                return true;
            }
        }
    }
    for (const MonitorSource& s : sources) {
        // Datagrams the probe itself dropped count as errors: what they held was not judged, so
        // "no error" could not be claimed.
        if (s.status.kernelDrops != 0) {
            return true;
        }
    }
    return false;
}

// Sets up every output, loops until a signal, the duration or a receiving failure, then closes
// down in a fixed order and picks the exit status. All ways out of the loop pass through the same
// closing part, so the final figures are written after a failure too.
int Monitor(const Options& options) {
    LiveSourceOptions sourceOptions;
    sourceOptions.sources = options.urls;
    sourceOptions.interfaceName = options.interfaceName;
    sourceOptions.receiveBuffer = options.receiveBuffer;
    std::unique_ptr<CLiveSource> live;
    try {
        live = std::make_unique<CLiveSource>(sourceOptions);
    } catch (const std::invalid_argument& e) {
        return WrongCall("monitor", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quendle: %s\n", e.what());
        return kExitSource;
    }
    std::vector<MonitorSource> sources(options.urls.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        sources[i].name = options.names[i];
        // The first status gives the starting count of drops, against which refreshSources
        // measures.
        sources[i].status = live->Status(i);
        const LiveSourceStatus& s = sources[i].status;
        if (s.receiveBufferCapped) {
            std::fprintf(stderr,
                         "quendle: warning: %s: the system granted a receive buffer of %zu "
                         "bytes of the %zu asked (raise net.core.rmem_max)\n",
                         s.url.c_str(), s.receiveBuffer, options.receiveBuffer);
        }
        std::fprintf(
            stderr, "quendle: %s: receiving, arrival times from the %s\n", s.url.c_str(),
            s.hardwareStampsAsked ? "network card where it stamps, else the kernel" : "kernel");
    }
    std::unique_ptr<MetricsServer> server;
    if (!options.metrics.empty()) {
        try {
            server = std::make_unique<MetricsServer>(options.metrics);
        } catch (const std::exception& e) {
            // An address that cannot be served ends the command, unlike a recording folder that
            // cannot be written, which only brings a warning.
            std::fprintf(stderr, "quendle: %s\n", e.what());
            return kExitFailure;
        }
        std::fprintf(stderr, "quendle: metrics on port %u at /metrics\n", server->Port());
    }
    EventsFile events(options.events);
    if (!events.Open()) {
        return Fail("cannot open", options.events, errno);
    }
    std::unique_ptr<MonitorRecorder> recorder;
    if (!options.record.directory.empty()) {
        recorder = std::make_unique<MonitorRecorder>(options.record, options.names, options.urls);
        // A trial before any error happens. The recorder is kept even when it fails, so recording
        // works once the folder can be written.
        const std::string why = recorder->CheckFolder();
        if (!why.empty()) {
            std::fprintf(stderr, "quendle: warning: %s; monitoring goes on\n", why.c_str());
        }
    }
    // Uses recorder without a test, so it is called only where one exists. Finished recordings
    // become events, failures a warning on standard error.
    const auto tellRecordings = [&] {
        for (const RecordNote& note : recorder->TakeNotes()) {
            if (note.written) {
                events.Write(RecordingRecord(note));
            } else {
                std::fprintf(stderr, "quendle: warning: %s; monitoring goes on\n",
                             note.error.c_str());
            }
        }
    };
    CaptureCheckOptions checkOptions;
    checkOptions.maxDelayFactorMs = options.maxDelayFactorMs;
    // Declared after events and recorder and therefore destroyed before them: the handler given to
    // OnEvent holds references to both.
    CLiveCheck check(options.names, checkOptions);
    check.JudgeOnThreads(options.threads != 0 ? options.threads
                                              : CLiveCheck::SuggestedThreads(sources.size()));
    // The event is written first, then the recorder starts or extends a recording of the flow
    // named by source and sender.
    check.OnEvent([&](const LiveEvent& e) {
        events.Write(EventRecord(e, NowNs()));
        if (recorder) {
            recorder->Error(e.source, e.sender, e.arrivalNs);
        }
    });

    // The handlers are installed once everything is open; until then a signal acts as it did when
    // the process started. With no SA_RESTART in the zeroed flags, a blocking system call may be
    // interrupted instead of resumed.
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    struct sigaction hangUp {};
    hangUp.sa_handler = OnHangUp;
    sigaction(SIGHUP, &hangUp, nullptr);

    // Redrawing in place needs a terminal that the JSON Lines do not share.
    const bool terminal = isatty(fileno(stdout)) != 0 && options.events != "-";
    std::size_t shownLines = 0;
    const auto intervalNs = static_cast<std::int64_t>(options.intervalS * 1e9);
    const std::int64_t startNs = NowNs();
    std::int64_t nextNs = startNs + intervalNs;
    // 0 means no end, which is why each comparison with endNs first tests it against 0.
    const std::int64_t endNs =
        options.durationS > 0.0 ? startNs + static_cast<std::int64_t>(options.durationS * 1e9) : 0;
    // Closing an interval right at the start yields a report, so the metrics page is filled before
    // the first interval is over.
    LiveReport report = check.CloseInterval(startNs);
    if (server) {
        server->Publish(MetricsPage(report, sources, options.intervalS));
    }
    const auto feed = [&](std::size_t source, const CaptureDatagram& d) {
        if (recorder) {
            recorder->Add(source, d);  // first: an error it causes finds it recorded
        }
        check.Feed(source, d);
    };

    // Status(i) replaces the whole status, so the old count is kept aside for the difference: 120
    // drops before and 150 now give an event of 30. Without a change nothing is written.
    const auto refreshSources = [&](std::int64_t now) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const std::uint64_t before = sources[i].status.kernelDrops;
            sources[i].status = live->Status(i);
            if (sources[i].status.kernelDrops != before) {
                events.Write(
                    ProbeDropRecord(sources[i], sources[i].status.kernelDrops - before, now));
            }
        }
    };
    // On a terminal the cursor goes up by the lines drawn last time, and each is cleared and
    // written again: after 3 flows that is "\x1b[3A", then "\x1b[2K" before each line. The final
    // report does not go up, so it stands below the last refresh under a line with the time.
    const auto show = [&](const LiveReport& r, bool final) {
        std::string text;
        if (terminal && shownLines != 0 && !final) {
            text += "\x1b[" + std::to_string(shownLines) + "A";
        }
        if (!terminal || final) {
            text += UtcTime(r.endNs) + (final ? " final\n" : "\n");
        }
        for (const LiveFlowReport& f : r.flows) {
            text += terminal ? "\x1b[2K" : "";
            text += StatusLine(f, sources[f.source], static_cast<double>(r.endNs - r.startNs) / 1e9,
                               final) +
                    "\n";
        }
        // Set before the early return too; it counts flow lines alone, as no time line is written
        // while redrawing.
        shownLines = r.flows.size();
        if (!options.events.empty() && options.events == "-") {
            return;  // standard output carries the JSON Lines
        }
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };

    bool failed = false;
    while (gStopSignal.load() == 0) {
        // feed runs inside this call, for the datagrams handed on. The signals, the clock and the
        // outputs are looked at after it returns, so the length of one Drain bounds how late they
        // are noticed.
        live->Drain(feed, 100);
        const std::int64_t now = NowNs();
        refreshSources(now);
        if (recorder) {
            // Needed for flows that have fallen silent: without datagrams nothing else would end
            // their recordings.
            recorder->Tick(now);
            tellRecordings();
        }
        // Read and cleared in one step, so a SIGHUP that arrives while the file is being opened
        // sets the flag again and is served on the next pass. A failure is reported and monitoring
        // goes on.
        if (gReopen.exchange(false) && !events.Open()) {
            Fail("cannot reopen", options.events, errno);
        }
        if (live->Failed()) {
            std::fprintf(stderr, "quendle: receiving failed: %s\n", live->Error().c_str());
            // Remembered for the exit status; the closing part after the loop still runs.
            failed = true;
            break;
        }
        // The end of the duration closes an interval as well, perhaps a short one, before the
        // final report.
        if (now >= nextNs || (endNs != 0 && now >= endNs)) {
            report = check.CloseInterval(now);
            events.Write(IntervalRecords(report, sources, false));
            show(report, false);
            if (server) {
                server->Publish(MetricsPage(report, sources, options.intervalS));
            }
            // Moved on after the records, the lines and the page have been made from sources, so
            // that those still find the count of the interval's start.
            for (MonitorSource& s : sources) {
                s.dropsBefore = s.status.kernelDrops;
            }
            // Keeps to the grid set at the start and skips what was missed: with 10 s intervals, a
            // pass that comes at 34 s when 10 s was due makes one report and sets the next for 40
            // s, not three in a row.
            while (nextNs <= now) {
                nextNs += intervalNs;
            }
            if (endNs != 0 && now >= endNs) {
                break;
            }
        }
        events.Flush();
    }
    // Receiving stops first, then what is still waiting is fed, so that the final figures include
    // it.
    live->Stop();
    live->Drain(feed, 0);
    const std::int64_t now = NowNs();
    refreshSources(now);
    // Comes before recorder->Finish: an error found only here still reaches the recorder, which
    // ignores errors once it is finished.
    report = check.Finish(now);
    if (recorder) {
        // Returns when the writing thread has ended, so the notes taken next are complete and go
        // into the events before the final records.
        recorder->Finish();
        tellRecordings();
        // Failures beyond the first were counted without being told, so their number is given
        // here.
        if (recorder->Failures() != 0) {
            std::fprintf(stderr, "quendle: %llu recordings could not be written to '%s'\n",
                         static_cast<unsigned long long>(recorder->Failures()),
                         options.record.directory.c_str());
        }
    }
    events.Write(IntervalRecords(report, sources, true));
    events.Flush();
    if (server) {
        server->Publish(MetricsPage(report, sources, options.intervalS));
    }
    show(report, true);
    // Output that could not be written comes first, then a receiving failure, then the errors
    // found: the status names the first that applies.
    if (events.Failed()) {
        Fail("cannot write", events.Name(), errno != 0 ? errno : EIO);
        return kExitFailure;
    }
    if (failed) {
        return kExitSource;
    }
    return AnyError(report, sources) ? kExitFailure : kExitOk;
}

#endif

}  // namespace

// The arguments are parsed on Windows too, so --help and the complaints about a wrong call work
// there, and only the monitoring itself is refused.
int RunMonitor(const Arguments& args) {
    Options options;
    bool help = false;
    const std::string wrong = Parse(args, options, help);
    if (help) {
        return WriteStandardOutput(Help());
    }
    if (!wrong.empty()) {
        return WrongCall("monitor", wrong);
    }
#if defined(_WIN32)
    std::fprintf(stderr, "quendle: monitor: live sources are received on Linux only\n");
    return kExitSource;
#else
    // Asked before Monitor opens the sources, so that a build without the library reports a wrong
    // call instead of failing after receiving has begun.
    if (!options.metrics.empty() && !MetricsServer::Available()) {
        return WrongCall("monitor", "this quendle was built without libmicrohttpd: no --metrics");
    }
    return Monitor(options);
#endif
}

}  // namespace Quendle::tool
