// SPDX-License-Identifier: MIT
#include "MonitorRecorder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PcapngWriter.h"

namespace Quendle::tool {

namespace {

// A flow's ring is a list of pages of packed datagrams: whole pages leave it, and a
// recording hands pages to the writing thread without copying them. A page once written
// is never changed, and the one being filled is handed over up to where it is filled.
constexpr std::size_t kPageBytes = std::size_t{256} << 10;
// Four pages, 1048576 bytes: the smallest ring the constructor accepts.
constexpr std::size_t kLeastFlowBytes = 4 * kPageBytes;
// The least limit, 64 MiB, on bytes waiting for the writing thread; larger rings raise it, see
// pendingLimit.
constexpr std::size_t kLeastPending = std::size_t{64} << 20;
// Senders of one source that are given a ring: a unicast port open to anyone must not
// cost memory without end.
constexpr std::size_t kFlowsPerSource = 8;
// A recording ends at most this many windows after its first error.
constexpr std::int64_t kLongestWindows = 6;
// How far the clock may run past a recording's end, no datagram having come, before the
// flow is taken to have stopped: datagrams still in the hand-off queue carry older stamps.
constexpr std::int64_t kStalledNs = 500'000'000;
// Packets are gathered until a job's buffer reaches this 1 MiB, then written in one go.
constexpr std::size_t kWriteBlock = std::size_t{1} << 20;
constexpr int kMostNames = 1000;  // name, name-2 ... name-999

// What a page holds before each datagram's payload.
struct Head {
    std::int64_t arrivalNs;
    std::array<std::uint8_t, 16> source;
    std::array<std::uint8_t, 16> destination;
    std::uint32_t size;
    std::uint16_t sourcePort;
    std::uint16_t destinationPort;
    std::uint8_t ipv6;
};
// Rounds up to a multiple of 8, so that each Head in a page starts aligned: 1316 becomes 1323 & ~7
// = 1320, and 1320 stays.
constexpr std::size_t Aligned(std::size_t size) noexcept {
    return (size + 7) & ~std::size_t{7};
}
// With the usual 56 bytes for Head, a payload of 1316 takes 56 + 1320 = 1376 bytes, and a page of
// 262144 holds 190 of them.
constexpr std::size_t kHeadBytes = Aligned(sizeof(Head));

// Filled by the judging side while the writing thread may be reading it. That works because the
// reader keeps to the range in its Piece and does not look at used.
struct Page {
    Page() : bytes(std::make_unique<std::uint8_t[]>(kPageBytes)) {}
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t used = 0;     // the filling thread's alone
    std::int64_t lastNs = 0;  // the same
};

// The bytes [from, to) of a page, both ends on datagram boundaries. The shared pointer keeps the
// page alive after it has left the ring.
struct Piece {
    std::shared_ptr<Page> page;
    std::size_t from = 0;
    std::size_t to = 0;
};

// One step of a recording on its way to the writing thread, where a single queue keeps the order.
// The kind defaults to Quit, so a plain Message{} is the order to stop.
struct Message {
    enum class Kind { Begin, Data, End, Abandon, Quit };
    Kind kind = Kind::Quit;
    std::uint64_t job = 0;
    std::vector<Piece> pieces;
    std::size_t bytes = 0;  // of the pieces
    RecordNote note;        // Begin: the flow, its addresses and the error's time
    std::string url;
};

// The judging side's half of a recording; the writing thread has its own in Job, and the job
// number joins the two. untilNs moves with each further error, but not past capNs, which is fixed
// at the start.
struct Recording {
    bool active = false;
    std::uint64_t job = 0;
    std::size_t sent = 0;  // of the ring's last page, handed on
    std::int64_t untilNs = 0;
    std::int64_t capNs = 0;
};

// One sender's ring and its recording, guarded by the mutex of its Source. The destination text is
// that of the flow's first datagram.
struct Flow {
    bool ipv6 = false;
    std::array<std::uint8_t, 16> sender{};
    std::uint16_t senderPort = 0;
    std::string senderText;
    std::string destinationText;
    std::deque<std::shared_ptr<Page>> pages;
    std::shared_ptr<Page> spare;  // a page that left the ring, written by no one, for reuse
    std::int64_t newestNs = 0;
    Recording recording;
};

// Held by pointer, since a mutex cannot be moved; the flows are held by pointer too, so that last
// stays valid when the vector grows.
struct Source {
    std::mutex mutex;
    std::string name;
    std::string url;
    std::vector<std::unique_ptr<Flow>> flows;
    Flow* last = nullptr;
};

// What the writing thread keeps of a recording.
struct Job {
    int file = -1;
    std::string temporary;
    std::string stem;  // the final name without ".pcapng"
    std::vector<std::uint8_t> buffer;
    std::uint16_t ipId = 0;
    bool failed = false;
    RecordNote note;
};

// An IPv4 address is read from the first four bytes of the sixteen. IPv6 gets brackets, so the
// port can be told from the address. Error finds a flow by comparing its sender with this text, so
// the form matters beyond the file name.
std::string Endpoint(bool ipv6, const std::array<std::uint8_t, 16>& address, std::uint16_t port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(ipv6 ? AF_INET6 : AF_INET, address.data(), text, sizeof text) == nullptr) {
        text[0] = '\0';
    }
    const std::string host = text;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Letters, digits, '.' and '-' kept; every other run of characters one '_'.
std::string SafeName(const std::string& text) {
    constexpr std::size_t kLongest = 64;
    std::string out;
    for (const char c : text) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (safe) {
            // Leading runs are dropped and later ones shrink to one '_', and the loop below trims
            // the end: "News 1 (HD)" becomes "News_1_HD". No '/' is left, so the result is a
            // single part of a path.
            out += c;
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
        if (out.size() == kLongest) {
            break;
        }
    }
    while (!out.empty() && out.back() == '_') {
        out.pop_back();
    }
    return out.empty() ? "flow" : out;
}

// "20261225T175010.123Z".
std::string FileTime(std::int64_t ns) {
    // Rounds down for times before 1970 as well, so that the milliseconds stay within 0 to 999: -1
    // ns gives second -1 and 999 ms.
    const std::int64_t seconds = ns >= 0 ? ns / 1'000'000'000 : (ns + 1) / 1'000'000'000 - 1;
    const auto milliseconds = static_cast<int>((ns - seconds * 1'000'000'000) / 1'000'000);
    const auto t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  milliseconds);
    return text;
}

std::string Reason(const std::string& what, const std::string& name, int error) {
    return what + " '" + name + "': " + std::strerror(error);
}

}  // namespace

// Both halves of the recorder. The judging side works under a Source's mutex and hands messages to
// Run on the writing thread; queueMutex guards queue and pending, notesMutex guards notes and
// failureTold. The latter two are taken while a Source's mutex is held, not the other way round.
struct MonitorRecorder::State {
    RecordOptions options;
    std::int64_t windowNs = 0;
    std::size_t pendingLimit = 0;
    std::vector<std::unique_ptr<Source>> sources;
    std::atomic<std::uint64_t> jobs{0};
    std::atomic<bool> finished{false};

    std::mutex queueMutex;
    std::condition_variable queued;
    std::deque<Message> queue;
    std::size_t pending = 0;
    std::thread writer;

    mutable std::mutex notesMutex;
    std::vector<RecordNote> notes;
    bool failureTold = false;
    std::atomic<std::uint64_t> failures{0};

    // ---- the judging side

    // @return false when the writing thread is too far behind to take the pieces.
    bool Send(Message message) {
        {
            const std::lock_guard<std::mutex> lock(queueMutex);
            // Only messages with pieces can be refused. End, Abandon and Quit carry none and pass
            // even when the limit is reached, or the writer would keep a file open for a recording
            // that is over.
            const bool carries =
                message.kind == Message::Kind::Begin || message.kind == Message::Kind::Data;
            if (carries && pending + message.bytes > pendingLimit) {
                return false;
            }
            pending += message.bytes;
            queue.push_back(std::move(message));
        }
        // Notified after the lock is released, so the woken thread does not run straight into it.
        queued.notify_one();
        return true;
    }

    void Tell(RecordNote note) {
        const std::lock_guard<std::mutex> lock(notesMutex);
        notes.push_back(std::move(note));
    }

    // Called from both sides. Each failure is counted, but only the first becomes a note, so a
    // full disk does not bring a warning per recording.
    void TellFailure(const RecordNote& about, const std::string& why) {
        failures.fetch_add(1);
        const std::lock_guard<std::mutex> lock(notesMutex);
        if (!failureTold) {
            failureTold = true;
            RecordNote note = about;
            note.written = false;
            note.error = why;
            notes.push_back(std::move(note));
        }
    }

    RecordNote About(const Source& s, const Flow& f) const {
        RecordNote note;
        note.flow = s.name;
        note.sender = f.senderText;
        note.destination = f.destinationText;
        return note;
    }

    // The writer deletes the unfinished file when it gets this message. The flow is free for a new
    // recording at its next error.
    void Abandon(const Source& s, Flow& f) {
        Message m;
        m.kind = Message::Kind::Abandon;
        m.job = f.recording.job;
        (void)Send(std::move(m));
        f.recording.active = false;
        TellFailure(About(s, f), "a recording was given up: writing to '" + options.directory +
                                     "' does not keep up");
    }

    // Hands on what the ring's last page holds beyond what was handed on already.
    void SendRest(const Source& s, Flow& f) {
        if (!f.recording.active || f.pages.empty()) {
            return;
        }
        const std::shared_ptr<Page>& page = f.pages.back();
        // Nothing new since the last hand-over: no empty message is sent.
        if (page->used == f.recording.sent) {
            return;
        }
        Message m;
        m.kind = Message::Kind::Data;
        m.job = f.recording.job;
        m.pieces.push_back({page, f.recording.sent, page->used});
        m.bytes = page->used - f.recording.sent;
        // Moved on before sending, so the same bytes are not handed over twice. Should the message
        // be refused, the whole recording is given up, as the file would have a gap.
        f.recording.sent = page->used;
        if (!Send(std::move(m))) {
            Abandon(s, f);
        }
    }

    // SendRest comes first because the tail of the last page has not been sent yet. It may itself
    // give the recording up, hence the second look at active.
    void End(const Source& s, Flow& f) {
        SendRest(s, f);
        if (!f.recording.active) {
            return;  // given up
        }
        Message m;
        m.kind = Message::Kind::End;
        m.job = f.recording.job;
        (void)Send(std::move(m));
        f.recording.active = false;
    }

    // A recording opens with the whole ring, which is how it reaches back before the error. The
    // pages are shared with the writer, not copied, so this costs little however much the ring
    // holds.
    void Begin(const Source& s, Flow& f, std::int64_t atNs) {
        Message m;
        m.kind = Message::Kind::Begin;
        m.job = jobs.fetch_add(1) + 1;
        m.note = About(s, f);
        m.note.errorNs = atNs;
        m.url = s.url;
        for (const std::shared_ptr<Page>& page : f.pages) {
            // used is read once into the piece: datagrams appended to the last page later belong
            // to a later Data message, which starts at sent.
            m.pieces.push_back({page, 0, page->used});
            m.bytes += page->used;
        }
        Recording& r = f.recording;
        r.job = m.job;
        r.sent = f.pages.empty() ? 0 : f.pages.back()->used;
        r.untilNs = atNs + windowNs;
        r.capNs = atNs + kLongestWindows * windowNs;
        // active is set only when the message was taken. After a refusal the flow has no
        // recording, and its next error tries again.
        if (Send(std::move(m))) {
            r.active = true;
        } else {
            TellFailure(About(s, f), "a recording was given up: writing to '" + options.directory +
                                         "' does not keep up");
        }
    }

    // Finds the sender's flow or makes one; null when the source already has kFlowsPerSource.
    // Flows are not removed, so the first eight senders keep their places and a ninth is not
    // recorded.
    Flow* FlowOf(Source& s, const CaptureDatagram& d) {
        const auto same = [&d](const Flow& f) {
            return f.ipv6 == d.ipv6 && f.senderPort == d.sourcePort && f.sender == d.source;
        };
        // Datagrams of one sender tend to follow each other, so the last flow is tried before the
        // search.
        if (s.last != nullptr && same(*s.last)) {
            return s.last;
        }
        for (const std::unique_ptr<Flow>& f : s.flows) {
            if (same(*f)) {
                return f.get();
            }
        }
        if (s.flows.size() == kFlowsPerSource) {
            return nullptr;
        }
        auto f = std::make_unique<Flow>();
        f->ipv6 = d.ipv6;
        f->sender = d.source;
        f->senderPort = d.sourcePort;
        f->senderText = Endpoint(d.ipv6, d.source, d.sourcePort);
        f->destinationText = Endpoint(d.ipv6, d.destination, d.destinationPort);
        s.flows.push_back(std::move(f));
        return s.flows.back().get();
    }

    // Packs one datagram as a Head and its payload at the end of the ring, then lets old pages go
    // from the front. Runs for each datagram and allocates only when a new page is needed and no
    // spare is at hand.
    void Append(const Source& s, Flow& f, const CaptureDatagram& d) {
        const std::size_t need = kHeadBytes + Aligned(d.size);
        if (need > kPageBytes) {
            return;  // larger than any datagram the sockets hand on
        }
        if (f.pages.empty() || f.pages.back()->used + need > kPageBytes) {
            // The full page's tail goes out before a new page becomes the last, because SendRest
            // looks at the last page alone.
            SendRest(s, f);
            if (f.spare) {
                f.spare->used = 0;
                f.pages.push_back(std::move(f.spare));
            } else {
                f.pages.push_back(std::make_shared<Page>());
            }
            // sent counts within the last page, and that is now a fresh one.
            f.recording.sent = 0;
        }
        Page& page = *f.pages.back();
        Head head{};
        // Set aside as bytes with the payload after it; the writer reads it back with the same
        // memcpy.
        head.arrivalNs = d.arrivalNs;
        head.source = d.source;
        head.destination = d.destination;
        head.size = static_cast<std::uint32_t>(d.size);
        head.sourcePort = d.sourcePort;
        head.destinationPort = d.destinationPort;
        head.ipv6 = d.ipv6 ? 1 : 0;
        std::memcpy(page.bytes.get() + page.used, &head, sizeof head);
        if (d.size != 0) {
            std::memcpy(page.bytes.get() + page.used + kHeadBytes, d.payload, d.size);
        }
        // Grows by the whole aligned need, the same step by which Write advances.
        page.used += need;
        page.lastNs = d.arrivalNs;
        f.newestNs = d.arrivalNs;
        // Whole pages leave the ring once all they hold is older than the window, or when
        // it is over its bytes; the page being filled stays.
        while (f.pages.size() > 1 && (f.pages.size() * kPageBytes > options.flowBytes ||
                                      f.pages.front()->lastNs < f.newestNs - windowNs)) {
            // Held by this thread alone, it is nobody else's to read: a recording that still
            // writes it holds it too.
            if (f.pages.front().use_count() == 1) {
                f.spare = std::move(f.pages.front());
            }
            f.pages.pop_front();
        }
    }

    // ---- the writing side

    void Fail(Job& job, const std::string& why) {
        // No file when it could not be created, or when Close has already closed it; then there is
        // nothing to remove here.
        if (job.file >= 0) {
            ::close(job.file);
            job.file = -1;
            ::unlink(job.temporary.c_str());
        }
        job.failed = true;
        TellFailure(job.note, why);
    }

    void WriteOut(Job& job) {
        std::size_t at = 0;
        while (!job.failed && at < job.buffer.size()) {
            // write may take fewer bytes than offered, so at moves on by what was taken. An
            // interrupted call is repeated; any other error fails the job, which ends the loop.
            const ssize_t wrote = ::write(job.file, job.buffer.data() + at, job.buffer.size() - at);
            if (wrote < 0) {
                if (errno != EINTR) {
                    Fail(job, Reason("cannot write", job.temporary, errno));
                }
                continue;
            }
            at += static_cast<std::size_t>(wrote);
        }
        // Emptied after a failure as well; the capacity is kept for the next block.
        job.buffer.clear();
    }

    // Creates the file under a temporary name and puts the capture's header into the buffer. The
    // name is taken from the error's time, the flow and the sender: at most 20 + 1 + 64 + 1 + 64 =
    // 150 characters before a number and the ending.
    void Open(Job& job, const Message& m) {
        job.note = m.note;
        const std::string base =
            FileTime(m.note.errorNs) + "-" + SafeName(m.note.flow) + "-" + SafeName(m.note.sender);
        job.stem = options.directory + "/" + base;
        // Hidden, and in the same folder as the final name, since neither a rename nor a hard link
        // can cross file systems.
        std::string pattern = options.directory + "/." + base + ".XXXXXX";
        job.file = mkostemp(pattern.data(), O_CLOEXEC);
        if (job.file < 0) {
            Fail(job, Reason("cannot record to", options.directory, errno));
            return;
        }
        job.temporary = pattern;
        (void)fchmod(job.file, 0644);
        // The buffer is written out as soon as it passes kWriteBlock, so the extra page of room
        // holds the last packet's overshoot without growing.
        job.buffer.reserve(kWriteBlock + kPageBytes);
        AppendPcapngHeader(job.buffer, "quendle monitor", m.url);
    }

    void Write(Job& job, const std::vector<Piece>& pieces) {
        for (const Piece& piece : pieces) {
            const std::uint8_t* bytes = piece.page->bytes.get();
            // Walks from Head to Head. The pieces were cut at datagram boundaries, so at lands on
            // to exactly.
            for (std::size_t at = piece.from; at < piece.to && !job.failed;) {
                Head head{};
                std::memcpy(&head, bytes + at, sizeof head);
                CaptureDatagram d;
                d.arrivalNs = head.arrivalNs;
                d.ipv6 = head.ipv6 != 0;
                d.source = head.source;
                d.destination = head.destination;
                d.sourcePort = head.sourcePort;
                d.destinationPort = head.destinationPort;
                // Points into the page, which the piece keeps alive until the message is done
                // with.
                d.payload = bytes + at + kHeadBytes;
                d.size = head.size;
                // The counter gives each packet the next number and wraps to 0 after 65535.
                AppendPcapngDatagram(job.buffer, d, job.ipId++);
                if (job.note.datagrams++ == 0) {
                    job.note.firstNs = d.arrivalNs;
                }
                job.note.lastNs = d.arrivalNs;
                at += kHeadBytes + Aligned(head.size);
                if (job.buffer.size() >= kWriteBlock) {
                    WriteOut(job);
                }
            }
        }
    }

    // Writes the rest, then gives the file its name: the first of "STEM.pcapng",
    // "STEM-2.pcapng"... that is free, never replacing a file.
    void Close(Job& job) {
        WriteOut(job);
        if (job.failed) {
            return;
        }
        // EINVAL means that this kind of file cannot be synchronised, which is no failure to
        // write. Synchronising before the naming keeps a file with its final name from lacking
        // data the disk refused.
        if (::fdatasync(job.file) != 0 && errno != EINVAL) {
            Fail(job, Reason("cannot write", job.temporary, errno));
            return;
        }
        const int file = job.file;
        // Forgotten before closing: the descriptor is gone whatever close returns, and Fail must
        // not close that number again.
        job.file = -1;
        if (::close(file) != 0) {
            ::unlink(job.temporary.c_str());
            Fail(job, Reason("cannot write", job.temporary, errno));
            return;
        }
        // Tries "STEM.pcapng", then "STEM-2.pcapng" up to "STEM-999.pcapng". Letting the system
        // refuse a taken name leaves no gap between a check and the naming.
        for (int n = 1; n < kMostNames; ++n) {
            const std::string name =
                job.stem + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".pcapng";
            int result = 0;
#if defined(RENAME_NOREPLACE)
            result = renameat2(AT_FDCWD, job.temporary.c_str(), AT_FDCWD, name.c_str(),
                               RENAME_NOREPLACE);
            // EINVAL or ENOSYS says that the file system or the kernel cannot rename without
            // replacing; the hard link below is then used.
            if (result != 0 && (errno == EINVAL || errno == ENOSYS))
#endif
            {
                // A hard link fails when the name exists, as a plain rename cannot be told to.
                result = ::link(job.temporary.c_str(), name.c_str());
                if (result == 0) {
                    ::unlink(job.temporary.c_str());
                }
            }
            if (result == 0) {
                job.note.written = true;
                job.note.file = name;
                Tell(job.note);
                return;
            }
            // A taken name leads to the next number. Another error, such as a folder that is gone,
            // would meet each name alike.
            if (errno != EEXIST) {
                break;
            }
        }
        // Kept before unlink, which may change errno. When all the numbers were taken this is
        // EEXIST.
        const int error = errno;
        ::unlink(job.temporary.c_str());
        Fail(job, Reason("cannot name the recording", job.stem + ".pcapng", error));
    }

    // The writing thread's loop, and the one place that touches the recordings' files. Jobs are
    // held by number, because recordings of several flows run at once and their messages arrive
    // interleaved.
    void Run() {
        std::map<std::uint64_t, Job> open;
        for (;;) {
            Message m;
            {
                std::unique_lock<std::mutex> lock(queueMutex);
                queued.wait(lock, [this] { return !queue.empty(); });
                m = std::move(queue.front());
                queue.pop_front();
                // Taken off as the message leaves the queue, so pending covers what waits there
                // and not the message being written. The disk work below runs without the lock,
                // leaving Send free.
                pending -= m.bytes;
            }
            switch (m.kind) {
                case Message::Kind::Begin: {
                    Job& job = open[m.job];
                    Open(job, m);
                    if (!job.failed) {
                        Write(job, m.pieces);
                    }
                    break;
                }
                case Message::Kind::Data: {
                    const auto job = open.find(m.job);
                    // A failed job stays in the map until its End or Abandon, so the data still
                    // arriving for it is dropped here.
                    if (job != open.end() && !job->second.failed) {
                        Write(job->second, m.pieces);
                    }
                    break;
                }
                case Message::Kind::End: {
                    const auto job = open.find(m.job);
                    if (job != open.end()) {
                        if (!job->second.failed) {
                            Close(job->second);
                        }
                        open.erase(job);
                    }
                    break;
                }
                case Message::Kind::Abandon: {
                    const auto job = open.find(m.job);
                    if (job != open.end()) {
                        // A job that failed earlier has no file any more and is just forgotten.
                        if (job->second.file >= 0) {
                            ::close(job->second.file);
                            ::unlink(job->second.temporary.c_str());
                        }
                        open.erase(job);
                    }
                    break;
                }
                case Message::Kind::Quit:
                    // Recordings without an End by now are incomplete, so their temporary files
                    // are removed instead of being given a name.
                    for (auto& [number, job] : open) {
                        if (job.file >= 0) {
                            ::close(job.file);
                            ::unlink(job.temporary.c_str());
                        }
                    }
                    return;
            }
        }
    }
};

// Checks the options before anything is started, and throws std::invalid_argument on a bad one.
MonitorRecorder::MonitorRecorder(RecordOptions options, std::vector<std::string> names,
                                 std::vector<std::string> urls)
    : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    if (options.directory.empty()) {
        throw std::invalid_argument("the recordings' folder has no name");
    }
    // Written as a negation so that NaN is refused too.
    if (!(options.seconds > 0.0) || options.seconds > 86400.0) {
        throw std::invalid_argument("the seconds recorded are not between 0 and 86400");
    }
    if (options.flowBytes < kLeastFlowBytes) {
        throw std::invalid_argument("a flow's recording memory is below " +
                                    std::to_string(kLeastFlowBytes) + " bytes");
    }
    s.options = std::move(options);
    s.windowNs = static_cast<std::int64_t>(s.options.seconds * 1e9);
    // Four full rings, and at least 64 MiB: the default ring of 32 MiB gives 128 MiB. A Begin with
    // a whole ring therefore fits when nothing else is waiting.
    s.pendingLimit = std::max(kLeastPending, 4 * s.options.flowBytes);
    // names decides how many sources there are; one without a url gets an empty string.
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto source = std::make_unique<Source>();
        source->name = std::move(names[i]);
        source->url = i < urls.size() ? urls[i] : std::string();
        s.sources.push_back(std::move(source));
    }
    // Started last, when the State it works on is complete and nothing more can throw for the
    // options.
    s.writer = std::thread([&s] { s.Run(); });
}

// A std::thread still joinable when destroyed ends the program, so the writer is joined here
// unless Finish was called before.
MonitorRecorder::~MonitorRecorder() {
    Finish();
}

std::string MonitorRecorder::CheckFolder() {
    State& s = *m_state;
    std::string pattern = s.options.directory + "/.quendle-check.XXXXXX";
    const int file = mkostemp(pattern.data(), O_CLOEXEC);
    if (file < 0) {
        std::string why = Reason("cannot record to", s.options.directory, errno);
        const std::lock_guard<std::mutex> lock(s.notesMutex);
        s.failureTold = true;  // told now: the recordings that fail for it are only counted
        return why;
    }
    ::close(file);
    ::unlink(pattern.c_str());
    return {};
}

// Keeps one datagram in its flow's ring, and with it in the recording if one is running. It has to
// come before the judging of the same datagram, or a recording begun by its error would start
// without it.
void MonitorRecorder::Add(std::size_t source, const CaptureDatagram& datagram) {
    State& s = *m_state;
    if (source >= s.sources.size() || s.finished) {
        return;
    }
    Source& src = *s.sources[source];
    const std::lock_guard<std::mutex> lock(src.mutex);
    Flow* flow = s.FlowOf(src, datagram);
    // Stored even when null: an error without a known sender, right after a datagram of an ignored
    // one, is then not put down to another flow.
    src.last = flow;
    if (flow == nullptr) {
        return;
    }
    // Ends the recording before the datagram is appended, so this one is left out of the file but
    // stays in the ring for a later recording. One that arrives exactly at untilNs still belongs
    // to the file.
    if (flow->recording.active && datagram.arrivalNs > flow->recording.untilNs) {
        s.End(src, *flow);
    }
    s.Append(src, *flow, datagram);
}

// Starts a recording of the flow the error belongs to, or prolongs the one running. A sender that
// matches no flow falls back on the source's latest flow.
void MonitorRecorder::Error(std::size_t source, const std::string& sender, std::int64_t arrivalNs) {
    State& s = *m_state;
    if (source >= s.sources.size() || s.finished) {
        return;
    }
    Source& src = *s.sources[source];
    const std::lock_guard<std::mutex> lock(src.mutex);
    Flow* flow = src.last;
    for (const std::unique_ptr<Flow>& f : src.flows) {
        if (f->senderText == sender) {
            flow = f.get();
            break;
        }
    }
    if (flow == nullptr) {
        return;
    }
    // An error without an arrival time counts as happening at the flow's newest datagram.
    const std::int64_t at = arrivalNs != 0 ? arrivalNs : flow->newestNs;
    Recording& r = flow->recording;
    if (r.active) {
        // With a window of 10 s, an error at 100 s sets the end to 110 and the cap to 160. One at
        // 107 moves the end to 117; if errors keep it running, one at 155 would ask for 165 and
        // gets 160. The max keeps an error with an older time from shortening it.
        r.untilNs = std::min(r.capNs, std::max(r.untilNs, at + s.windowNs));
        return;
    }
    s.Begin(src, *flow, at);
}

// Ends recordings by the clock when no datagram comes to do it: one that runs until 110 s is ended
// here after 110.5 s.
void MonitorRecorder::Tick(std::int64_t nowNs) {
    State& s = *m_state;
    for (const std::unique_ptr<Source>& src : s.sources) {
        const std::lock_guard<std::mutex> lock(src->mutex);
        for (const std::unique_ptr<Flow>& flow : src->flows) {
            if (flow->recording.active && nowNs > flow->recording.untilNs + kStalledNs) {
                s.End(*src, *flow);
            }
        }
    }
}

// The first call does the work; later ones, the destructor's among them, return at once. finished
// is set first, so that Add and Error no longer accept anything.
void MonitorRecorder::Finish() {
    State& s = *m_state;
    if (s.finished.exchange(true)) {
        return;
    }
    for (const std::unique_ptr<Source>& src : s.sources) {
        const std::lock_guard<std::mutex> lock(src->mutex);
        for (const std::unique_ptr<Flow>& flow : src->flows) {
            if (flow->recording.active) {
                s.End(*src, *flow);
            }
        }
    }
    (void)s.Send(Message{});
    // Quit is the last message queued, so the thread writes and names the ended recordings before
    // it returns. This wait lasts as long as the disk needs.
    if (s.writer.joinable()) {
        s.writer.join();
    }
}

// Swaps the list out under the lock, so each note is handed over once and the writing thread is
// held up for a moment at most.
std::vector<RecordNote> MonitorRecorder::TakeNotes() {
    State& s = *m_state;
    const std::lock_guard<std::mutex> lock(s.notesMutex);
    std::vector<RecordNote> out;
    out.swap(s.notes);
    return out;
}

// Includes the failures that were not told as a note.
std::uint64_t MonitorRecorder::Failures() const noexcept {
    return m_state->failures.load();
}

}  // namespace Quendle::tool
