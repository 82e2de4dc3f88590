#include <quendle/quendle.h>

#include <quendle/CPCRAnalyser.h>
#include <quendle/CPacket.h>
#include <quendle/CQuendle.h>
#include <quendle/CScriptCheck.h>
#include <quendle/Version.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

// Everything a packet's answers depend on lies in its first 12 bytes; a longer packet
// gives the same answers from them, and is never copied whole.
constexpr std::size_t kBytesRead = 12;

template <class Char>
std::size_t Length(const Char* text) noexcept {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

// Runs `call`, a conversion or check by name, and turns what it throws into errno: no memory,
// or a UTF-8 name that the platform cannot turn into its own form. @return its result, or 0.
template <class Call>
int MappingErrors(const Call& call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    } catch (...) {
        errno = EILSEQ;
    }
    return 0;
}

template <class Name, class Char>
int Convert(const Char* fileName, const Char* targetName) noexcept {
    if (fileName == nullptr || targetName == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (*fileName == 0 || *targetName == 0) {
        return QUENDLE_ERR_EMPTY;
    }
    return MappingErrors([&] {
        const Name file(fileName, fileName + Length(fileName));
        const Name target(targetName, targetName + Length(targetName));
        if constexpr (std::is_same_v<Name, std::u8string>) {
            return Quendle::CQuendle().Conv(std::filesystem::path(file),
                                            std::filesystem::path(target))
                       ? 1
                       : 0;
        } else {
            return Quendle::CQuendle().Conv(file, target) ? 1 : 0;
        }
    });
}

}  // namespace

// The opaque handle of the C interface: the analyser itself.
struct quendle_pcr_analyser {
    explicit quendle_pcr_analyser(double maxIntervalMs) : analyser(maxIntervalMs) {}
    Quendle::CPCRAnalyser analyser;
};

namespace {

constexpr std::size_t kReportHead =
    offsetof(quendle_pcr_report, pid) + sizeof(quendle_pcr_report::pid);

void Fill(const Quendle::PCRPidReport& from, quendle_pcr_report& to) noexcept {
    quendle_pcr_report full{};
    full.size = to.size;
    full.pid = from.pid;
    full.pcrs = from.pcrs;
    full.intervals = from.intervals;
    full.interval_min_ms = from.intervalMinMs;
    full.interval_mean_ms = from.intervalMeanMs;
    full.interval_max_ms = from.intervalMaxMs;
    full.repetition_errors = from.repetitionErrors;
    full.discontinuity_errors = from.discontinuityErrors;
    full.declared_discontinuities = from.declaredDiscontinuities;
    full.bitrate_bps = from.bitrateBps;
    full.accuracy_pcrs = from.accuracyPcrs;
    full.accuracy_max_abs_ns = from.accuracyMaxAbsNs;
    full.accuracy_errors = from.accuracyErrors;
    // A caller built against an older, shorter struct gets the fields it knows.
    std::memcpy(&to, &full, std::min(to.size, sizeof full));
}

constexpr std::size_t kRulesHead = sizeof(quendle_check_rules::size);

quendle_check_rules ToC(const Quendle::CheckRules& rules) noexcept {
    return {sizeof(quendle_check_rules),
            rules.maxLineWidth,
            rules.maxLines,
            rules.maxCharsPerSecond,
            rules.minDurationMs,
            rules.maxDurationMs,
            rules.minGapMs,
            rules.eastAsianWidths ? 1 : 0};
}

// The caller's rules over the netflix profile, for the fields the caller knows.
Quendle::CheckRules FromC(const quendle_check_rules* given) noexcept {
    quendle_check_rules full = ToC(Quendle::CheckRules{});
    if (given != nullptr) {
        std::memcpy(&full, given, std::min(given->size, sizeof full));
    }
    Quendle::CheckRules rules;
    rules.maxLineWidth = full.max_line_width;
    rules.maxLines = full.max_lines;
    rules.maxCharsPerSecond = full.max_chars_per_second;
    rules.minDurationMs = full.min_duration_ms;
    rules.maxDurationMs = full.max_duration_ms;
    rules.minGapMs = full.min_gap_ms;
    rules.eastAsianWidths = full.east_asian_widths != 0;
    return rules;
}

template <class Name, class Char>
int CheckScript(const Char* fileName, const quendle_check_rules* rules,
                quendle_check_callback callback, void* user, uint64_t* cues) noexcept {
    if (fileName == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (*fileName == 0) {
        return QUENDLE_ERR_EMPTY;
    }
    if (rules != nullptr && rules->size < kRulesHead) {
        return QUENDLE_ERR_SIZE;
    }
    return MappingErrors([&] {
        const Name name(fileName, fileName + Length(fileName));
        Quendle::CheckSummary summary;
        std::string rule;
        std::string message;
        const auto onFinding = [&](const Quendle::CheckFinding& f) {
            if (callback == nullptr) {
                return;
            }
            rule.assign(f.rule);
            message.assign(f.message);
            const quendle_check_finding out{
                rule.c_str(),
                f.level == Quendle::CheckLevel::Error ? QUENDLE_CHECK_ERROR : QUENDLE_CHECK_WARNING,
                f.line,
                f.column,
                f.cue,
                message.c_str()};
            callback(&out, user);
        };
        bool read = false;
        if constexpr (std::is_same_v<Name, std::u8string>) {
            read = Quendle::CScriptCheck().Check(std::filesystem::path(name), FromC(rules),
                                                 onFinding, &summary);
        } else {
            read = Quendle::CScriptCheck().Check(std::u16string_view(name), FromC(rules), onFinding,
                                                 &summary);
        }
        if (cues != nullptr) {
            *cues = summary.cues;
        }
        return read ? 1 : 0;
    });
}

// The figures of the PIDs that have PCRs: the analyser also lists PIDs that have only errors.
std::vector<Quendle::PCRPidReport> ClockReports(const Quendle::CPCRAnalyser& analyser) {
    std::vector<Quendle::PCRPidReport> reports = analyser.Results();
    reports.erase(std::remove_if(reports.begin(), reports.end(),
                                 [](const Quendle::PCRPidReport& r) { return r.pcrs == 0; }),
                  reports.end());
    return reports;
}

}  // namespace

extern "C" {

int QUENDLE_CALL quendle_conv(const uint16_t* fileName, const uint16_t* targetName) {
    return Convert<std::u16string>(fileName, targetName);
}

int QUENDLE_CALL quendle_conv_utf8(const char* fileName, const char* targetName) {
    return Convert<std::u8string>(fileName, targetName);
}

int QUENDLE_CALL quendle_packet_has_pcr(const uint8_t* data, size_t size) {
    if (data == nullptr && size != 0) {
        return QUENDLE_ERR_NULL;
    }
    try {
        return Quendle::CPacket(data, std::min(size, kBytesRead)).HasPCR() ? 1 : 0;
    } catch (...) {
        // Only std::out_of_range comes here: at most 12 bytes are copied, inside the object.
        return QUENDLE_ERR_RANGE;
    }
}

int QUENDLE_CALL quendle_packet_get_pcr(const uint8_t* data, size_t size, double* ms) {
    if (ms == nullptr || (data == nullptr && size != 0)) {
        return QUENDLE_ERR_NULL;
    }
    try {
        *ms = Quendle::CPacket(data, std::min(size, kBytesRead)).GetPCR();
        return QUENDLE_OK;
    } catch (...) {
        // As above: a packet shorter than 12 bytes.
        return QUENDLE_ERR_RANGE;
    }
}

quendle_pcr_analyser* QUENDLE_CALL quendle_pcr_analyser_create(double max_interval_ms) {
    try {
        return std::make_unique<quendle_pcr_analyser>(max_interval_ms).release();
    } catch (const std::invalid_argument&) {
        errno = EINVAL;
    } catch (...) {
        errno = ENOMEM;
    }
    return nullptr;
}

int QUENDLE_CALL quendle_pcr_analyser_set_callback(quendle_pcr_analyser* analyser,
                                                   quendle_pcr_event_callback callback,
                                                   void* user) {
    if (analyser == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (callback == nullptr) {
        analyser->analyser.OnEvent({});
        return QUENDLE_OK;
    }
    analyser->analyser.OnEvent([callback, user](const Quendle::PCREvent& event) {
        // The kinds this interface has always had; the stream's health has its own.
        if (event.kind > Quendle::PCREventKind::DeclaredDiscontinuity) {
            return;
        }
        const quendle_pcr_event out{event.packet, event.pid, static_cast<int>(event.kind),
                                    event.value};
        callback(&out, user);
    });
    return QUENDLE_OK;
}

int QUENDLE_CALL quendle_pcr_analyser_feed(quendle_pcr_analyser* analyser, const uint8_t* data,
                                           size_t size) {
    if (analyser == nullptr || (data == nullptr && size != 0)) {
        return QUENDLE_ERR_NULL;
    }
    try {
        analyser->analyser.Feed(data, size);
    } catch (const std::logic_error&) {
        return QUENDLE_ERR_STATE;  // fed after the end of the stream
    } catch (...) {
        errno = ENOMEM;  // a new PID's first segment block
        return QUENDLE_ERR_STATE;
    }
    return QUENDLE_OK;
}

int QUENDLE_CALL quendle_pcr_analyser_finish(quendle_pcr_analyser* analyser) {
    if (analyser == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    try {
        analyser->analyser.Finish();
    } catch (...) {
        errno = ENOMEM;
        return QUENDLE_ERR_STATE;
    }
    return QUENDLE_OK;
}

size_t QUENDLE_CALL quendle_pcr_analyser_pid_count(const quendle_pcr_analyser* analyser) {
    if (analyser == nullptr) {
        return 0;
    }
    try {
        return ClockReports(analyser->analyser).size();
    } catch (...) {
        return 0;
    }
}

uint64_t QUENDLE_CALL quendle_pcr_analyser_packets(const quendle_pcr_analyser* analyser) {
    return analyser == nullptr ? 0 : analyser->analyser.Packets();
}

int QUENDLE_CALL quendle_pcr_analyser_report(const quendle_pcr_analyser* analyser, size_t index,
                                             quendle_pcr_report* report) {
    if (analyser == nullptr || report == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (report->size < kReportHead) {
        return QUENDLE_ERR_SIZE;
    }
    try {
        const auto reports = ClockReports(analyser->analyser);
        if (index >= reports.size()) {
            return QUENDLE_ERR_RANGE;
        }
        Fill(reports[index], *report);
    } catch (...) {
        errno = ENOMEM;
        return QUENDLE_ERR_STATE;
    }
    return QUENDLE_OK;
}

void QUENDLE_CALL quendle_pcr_analyser_destroy(quendle_pcr_analyser* analyser) {
    std::unique_ptr<quendle_pcr_analyser> owned(analyser);
}

int QUENDLE_CALL quendle_check_rules_profile(quendle_check_rules* rules, const char* profile) {
    if (rules == nullptr || profile == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (rules->size < kRulesHead) {
        return QUENDLE_ERR_SIZE;
    }
    try {
        const quendle_check_rules full = ToC(Quendle::CheckRules::Profile(profile));
        const std::size_t size = rules->size;
        std::memcpy(rules, &full, std::min(size, sizeof full));
        rules->size = size;
        return QUENDLE_OK;
    } catch (...) {
        return QUENDLE_ERR_PROFILE;
    }
}

int QUENDLE_CALL quendle_check_utf8(const char* fileName, const quendle_check_rules* rules,
                                    quendle_check_callback callback, void* user, uint64_t* cues) {
    return CheckScript<std::u8string>(fileName, rules, callback, user, cues);
}

int QUENDLE_CALL quendle_check(const uint16_t* fileName, const quendle_check_rules* rules,
                               quendle_check_callback callback, void* user, uint64_t* cues) {
    return CheckScript<std::u16string>(fileName, rules, callback, user, cues);
}

const char* QUENDLE_CALL quendle_version(void) {
    return Quendle::Version();
}

}  // extern "C"
