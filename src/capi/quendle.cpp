// SPDX-License-Identifier: MIT
#include <quendle/quendle.h>

#include <quendle/CPCRAnalyser.h>
#include <quendle/CPacket.h>
#include <quendle/CQuendle.h>
#include <quendle/CScriptCheck.h>
#include <quendle/PacketInput.h>
#include <quendle/StreamInput.h>
#include <quendle/Version.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

#include "capi/CallStatus.h"
#include "capi/StructSize.h"

namespace {

// Everything a packet's answers depend on lies in its first 12 bytes; a longer packet
// gives the same answers from them, and is never copied whole.
constexpr std::size_t kBytesRead = 12;

// Counts the units before the terminating zero, for char as for uint16_t, so a surrogate pair in
// UTF-16 counts as 2. The text must not be null; Convert, ConvertWith and CheckScript test for
// that before they come here.
template <class Char>
std::size_t Length(const Char* text) noexcept {
    std::size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

// Runs `call`, a conversion or check by name, and turns what it throws into errno: no
// memory, or a name that the platform cannot turn into its own form. @return its result, 0,
// or QUENDLE_ERR_INTERNAL for anything else.
template <class Call>
int MappingErrors(const Call& call) noexcept {
    // A result of 0 with errno set is how a failure with a system reason reaches the caller;
    // QUENDLE_ERR_INTERNAL is kept for exceptions that carry no such reason. The handlers go from
    // the specific to the general, and the last one keeps any exception from leaving a noexcept
    // function, which would end the program.
    try {
        return call();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    } catch (const std::system_error& e) {
        // An error code of value 0 would read as no error at all, so EILSEQ stands in for it.
        errno = e.code().value() != 0 ? e.code().value() : EILSEQ;
    } catch (...) {
        return QUENDLE_ERR_INTERNAL;
    }
    return 0;
}

using Quendle::detail::EndsInsideField;

// Name chooses both the character type and the way the names travel: std::u8string goes through
// std::filesystem::path, which reads char8_t as UTF-8 whatever the locale, while UTF-16 names are
// handed over as strings. The result is 1 or 0 from Conv, or an error code for names refused
// beforehand.
template <class Name, class Char>
int Convert(const Char* fileName, const Char* targetName) noexcept {
    // The null test has to come first, since the test for an empty name reads the first unit.
    if (fileName == nullptr || targetName == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (*fileName == 0 || *targetName == 0) {
        return QUENDLE_ERR_EMPTY;
    }
    // The strings are built inside the call, so that running out of memory while copying a name is
    // also turned into errno.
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

// The least size a caller may give: the size field alone, which leaves each option at its default.
constexpr std::size_t kConvOptionsHead = sizeof(quendle_conv_options::size);

// Each field of the struct needs its entry here, or a size that ends inside the missing one would
// be accepted. With an 8-byte size followed by a 4-byte echo, for example, a size of 12 is taken
// and 10 is refused, because 10 lies between 8 and 12.
constexpr std::size_t kConvOptionsFields[][2] = {
    QUENDLE_FIELD(quendle_conv_options, size),
    QUENDLE_FIELD(quendle_conv_options, echo),
    QUENDLE_FIELD(quendle_conv_options, line_breaks),
    QUENDLE_FIELD(quendle_conv_options, format),
};

// The values are given by position, so they must follow the order of the struct's fields: size,
// echo, line_breaks, format.
constexpr quendle_conv_options kDefaultConvOptions = {
    sizeof(quendle_conv_options), 1, QUENDLE_LINE_BREAKS_SEPARATOR, QUENDLE_FORMAT_SRT};

// The caller's options over the defaults, as far as its size reaches. @return QUENDLE_OK,
// or the code of what cannot be taken.
int ReadConvOptions(const quendle_conv_options* given, Quendle::ConversionOptions& options) {
    quendle_conv_options full = kDefaultConvOptions;
    if (given != nullptr) {
        // The size is checked before any other field is read, because it alone tells how much of
        // the caller's struct exists.
        if (given->size < kConvOptionsHead || EndsInsideField(given->size, kConvOptionsFields)) {
            return QUENDLE_ERR_SIZE;
        }
        // Only the part that both sides know is copied. A shorter struct leaves the later defaults
        // in place, and whatever a longer one has beyond sizeof full is ignored.
        std::memcpy(&full, given, std::min(given->size, sizeof full));
    }
    // The check runs on the merged values, so a field the caller's size does not reach passes with
    // its default. Nothing has been written to `options` yet, so a refusal leaves it as it was.
    if ((full.line_breaks != QUENDLE_LINE_BREAKS_SEPARATOR &&
         full.line_breaks != QUENDLE_LINE_BREAKS_SRT) ||
        (full.format != QUENDLE_FORMAT_SRT && full.format != QUENDLE_FORMAT_WEBVTT)) {
        return QUENDLE_ERR_RANGE;
    }
    options.echo = full.echo != 0;
    options.lineBreaks = full.line_breaks == QUENDLE_LINE_BREAKS_SRT
                             ? Quendle::LineBreaks::Srt
                             : Quendle::LineBreaks::Separator;
    options.format =
        full.format == QUENDLE_FORMAT_WEBVTT ? Quendle::CueFormat::WebVtt : Quendle::CueFormat::Srt;
    return QUENDLE_OK;
}

template <class Name, class Char>
int ConvertWith(const Char* fileName, const Char* targetName,
                const quendle_conv_options* given) noexcept {
    if (fileName == nullptr || targetName == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (*fileName == 0 || *targetName == 0) {
        return QUENDLE_ERR_EMPTY;
    }
    Quendle::ConversionOptions options;
    // Options are settled before any name is copied or file touched, so a bad size or value is
    // reported as its own code and not as a failed conversion.
    if (const int taken = ReadConvOptions(given, options); taken != QUENDLE_OK) {
        return taken;
    }
    return MappingErrors([&] {
        const Name file(fileName, fileName + Length(fileName));
        const Name target(targetName, targetName + Length(targetName));
        Quendle::CQuendle::Failure failure = Quendle::CQuendle::Failure::None;
        if constexpr (std::is_same_v<Name, std::u8string>) {
            return Quendle::CQuendle().Conv(std::filesystem::path(file),
                                            std::filesystem::path(target), options, failure)
                       ? 1
                       : 0;
        } else {
            return Quendle::CQuendle().Conv(std::u16string_view(file), std::u16string_view(target),
                                            options)
                       ? 1
                       : 0;
        }
    });
}

}  // namespace

// The opaque handle of the C interface: the analyser, and whether its callback is running.
// While it runs, calls on the same handle are refused, and a destroy waits until the call
// that invoked the callback returns.
struct quendle_pcr_analyser {
    // An exception from the analyser's constructor passes through here to
    // quendle_pcr_analyser_create, which turns it into errno.
    explicit quendle_pcr_analyser(double maxIntervalMs) : analyser(maxIntervalMs) {}
    Quendle::CPCRAnalyser analyser;
    // Set just around the user's callback by the lambda in SetEventCallback. The functions that
    // change or read the analyser test it first, so a callback cannot re-enter the analyser in the
    // middle of a Feed or Finish.
    bool inCallback = false;
    // Set by a destroy made from inside the callback. From then on events are dropped, and
    // DestroyIfAsked frees the handle at the end of the running feed or finish.
    bool destroyRequested = false;
    // The first bytes, until 4 tell a capture from a stream (DetectInput).
    std::uint8_t head[4] = {};
    // How many bytes of `head` are filled, from 0 to 4. It no longer changes once `decided` is
    // true.
    std::size_t headSize = 0;
    // True once the kind of input is settled, by the fourth byte or by a finish that comes
    // earlier. After that, bytes go straight to the analyser without passing through `head`.
    bool decided = false;
    // Never reset: once the input is found to be a capture, each later feed or finish on this
    // handle returns QUENDLE_ERR_FORMAT.
    bool capture = false;
    // Filled when a capture is recognised. It is assigned at most once, because later feeds are
    // refused, so the pointer given out by quendle_pcr_analyser_message stays good until the
    // handle is freed.
    std::string message;
};

namespace {

// A report must have room for at least the size and the PID; the fields after them are filled as
// far as the caller's size reaches.
constexpr std::size_t kReportHead =
    offsetof(quendle_pcr_report, pid) + sizeof(quendle_pcr_report::pid);

constexpr std::size_t kReportFields[][2] = {
    QUENDLE_FIELD(quendle_pcr_report, size),
    QUENDLE_FIELD(quendle_pcr_report, pid),
    QUENDLE_FIELD(quendle_pcr_report, pcrs),
    QUENDLE_FIELD(quendle_pcr_report, intervals),
    QUENDLE_FIELD(quendle_pcr_report, interval_min_ms),
    QUENDLE_FIELD(quendle_pcr_report, interval_mean_ms),
    QUENDLE_FIELD(quendle_pcr_report, interval_max_ms),
    QUENDLE_FIELD(quendle_pcr_report, repetition_errors),
    QUENDLE_FIELD(quendle_pcr_report, discontinuity_errors),
    QUENDLE_FIELD(quendle_pcr_report, declared_discontinuities),
    QUENDLE_FIELD(quendle_pcr_report, bitrate_bps),
    QUENDLE_FIELD(quendle_pcr_report, accuracy_pcrs),
    QUENDLE_FIELD(quendle_pcr_report, accuracy_max_abs_ns),
    QUENDLE_FIELD(quendle_pcr_report, accuracy_errors),
    QUENDLE_FIELD(quendle_pcr_report, continuity_errors),
    QUENDLE_FIELD(quendle_pcr_report, transport_errors),
    QUENDLE_FIELD(quendle_pcr_report, constant_bitrate),
};

// Builds a complete report and then copies the part that fits. The caller must have checked
// `to.size` against kReportHead and kReportFields, as ReportAt does.
void Fill(const Quendle::PCRPidReport& from, quendle_pcr_report& to) noexcept {
    quendle_pcr_report full{};
    // The copy below starts at the size field, so the caller's own value is put there first;
    // otherwise the caller's struct would come back claiming the library's size.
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
    full.continuity_errors = from.continuityErrors;
    full.transport_errors = from.transportErrors;
    // Three answers in one int: -1 when the analyser has no verdict, 1 for a constant bitrate and
    // 0 for a varying one.
    full.constant_bitrate = !from.constantBitrate ? -1 : *from.constantBitrate ? 1 : 0;
    // A caller built against an older, shorter struct gets the fields it knows.
    std::memcpy(&to, &full, std::min(to.size, sizeof full));
}

// As with the conversion options, a struct holding nothing but its size is valid and means the
// default rules.
constexpr std::size_t kRulesHead = sizeof(quendle_check_rules::size);
constexpr std::size_t kRulesFields[][2] = {
    QUENDLE_FIELD(quendle_check_rules, size),
    QUENDLE_FIELD(quendle_check_rules, max_line_width),
    QUENDLE_FIELD(quendle_check_rules, max_lines),
    QUENDLE_FIELD(quendle_check_rules, max_chars_per_second),
    QUENDLE_FIELD(quendle_check_rules, min_duration_ms),
    QUENDLE_FIELD(quendle_check_rules, max_duration_ms),
    QUENDLE_FIELD(quendle_check_rules, min_gap_ms),
    QUENDLE_FIELD(quendle_check_rules, east_asian_widths),
};

// Every limit a number of at least 0: a negative, infinite or NaN one would turn its rule
// off, or on for every cue, without saying so.
bool LimitsInRange(const Quendle::CheckRules& rules) noexcept {
    const double limits[] = {rules.maxLineWidth,  rules.maxLines,      rules.maxCharsPerSecond,
                             rules.minDurationMs, rules.maxDurationMs, rules.minGapMs};
    for (const double limit : limits) {
        // Every comparison with NaN is false, so the negated form refuses NaN along with negative
        // numbers, where `limit < 0.0` would let it by. The isfinite test then stops positive
        // infinity; 0 is accepted.
        if (!(limit >= 0.0) || !std::isfinite(limit)) {
            return false;
        }
    }
    return true;
}

// Filled by position, in the order of the C struct's fields. The size is the library's own, so a
// caller that copies the result over a user's struct has to put the user's size back, as
// quendle_check_rules_profile does.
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
    // The defaults are first brought into the C layout, so that the caller's leading bytes can be
    // laid over them in one copy. The size is not checked here: CheckScript must have refused a
    // bad one before.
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

// Returns 1 when the script could be read and 0 when it could not, whatever the findings are;
// those go only to the callback. A null callback is allowed and still gives the number of cues.
template <class Name, class Char>
int CheckScript(const Char* fileName, const quendle_check_rules* rules,
                quendle_check_callback callback, void* user, uint64_t* cues) noexcept {
    if (fileName == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (*fileName == 0) {
        return QUENDLE_ERR_EMPTY;
    }
    if (rules != nullptr &&
        (rules->size < kRulesHead || EndsInsideField(rules->size, kRulesFields))) {
        return QUENDLE_ERR_SIZE;
    }
    // The merged rules are tested, which needs the size check above to have passed, since FromC
    // copies as many bytes as the size says.
    if (!LimitsInRange(FromC(rules))) {
        return QUENDLE_ERR_RANGE;
    }
    return MappingErrors([&] {
        const Name name(fileName, fileName + Length(fileName));
        Quendle::CheckSummary summary;
        // These two live outside the lambda, so that their buffers are reused from one finding to
        // the next.
        std::string rule;
        std::string message;
        const auto onFinding = [&](const Quendle::CheckFinding& f) {
            if (callback == nullptr) {
                return;
            }
            // Copied into strings so that the callback gets zero-terminated text. The next finding
            // overwrites both, so a callback that wants to keep the rule or the message must copy
            // it before it returns.
            rule.assign(f.rule);
            message.assign(f.message);
            // Unlike the size-first structs, this one carries its size as the last value, and the
            // order of the values must match the struct.
            const quendle_check_finding out{
                rule.c_str(),
                f.level == Quendle::CheckLevel::Error ? QUENDLE_CHECK_ERROR : QUENDLE_CHECK_WARNING,
                f.line,
                f.column,
                f.cue,
                message.c_str(),
                f.displayColumn,
                sizeof(quendle_check_finding)};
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
    // The work is done on a local list, and remove_if keeps the order of what stays. If PIDs 256,
    // 257 and 258 have 5, 0 and 9 PCRs, index 1 is PID 258 here but 257 in the unfiltered list.
    std::vector<Quendle::PCRPidReport> reports = analyser.Results();
    reports.erase(std::remove_if(reports.begin(), reports.end(),
                                 [](const Quendle::PCRPidReport& r) { return r.pcrs == 0; }),
                  reports.end());
    return reports;
}

constexpr std::size_t kStreamFields[][2] = {
    QUENDLE_FIELD(quendle_pcr_stream_report, size),
    QUENDLE_FIELD(quendle_pcr_stream_report, packets),
    QUENDLE_FIELD(quendle_pcr_stream_report, packet_size),
    QUENDLE_FIELD(quendle_pcr_stream_report, damaged_packets),
    QUENDLE_FIELD(quendle_pcr_stream_report, skipped_bytes),
    QUENDLE_FIELD(quendle_pcr_stream_report, trailing_bytes),
    QUENDLE_FIELD(quendle_pcr_stream_report, sync_losses),
    QUENDLE_FIELD(quendle_pcr_stream_report, sync_byte_errors),
};

// Hands the events of kinds up to `last` to the callback, as long as the analyser is not
// asked to go.
int SetEventCallback(quendle_pcr_analyser* analyser, quendle_pcr_event_callback callback,
                     void* user, Quendle::PCREventKind last) {
    if (analyser == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (analyser->inCallback) {
        return QUENDLE_ERR_STATE;
    }
    if (callback == nullptr) {
        // An empty function takes the callback away; the `user` pointer is then ignored.
        analyser->analyser.OnEvent({});
        return QUENDLE_OK;
    }
    // The lambda holds the handle's address and the `user` pointer, not copies of what they point
    // to, so `user` must stay valid for as long as events may arrive.
    analyser->analyser.OnEvent([analyser, callback, user, last](const Quendle::PCREvent& event) {
        // Relies on the order of PCREventKind: a kind placed before `last` in the enum would reach
        // existing callers. After a destroy request the rest of the data is still analysed, but
        // the user hears nothing more.
        if (event.kind > last || analyser->destroyRequested) {
            return;
        }
        const quendle_pcr_event out{event.packet, event.pid, static_cast<int>(event.kind),
                                    event.value};
        // The flag covers exactly the time the user's code runs; a destroy that sees it set only
        // leaves a request.
        analyser->inCallback = true;
        callback(&out, user);
        analyser->inCallback = false;
    });
    return QUENDLE_OK;
}

// Frees the analyser when its callback asked for that during the call just made.
int DestroyIfAsked(quendle_pcr_analyser* analyser, int result) noexcept {
    if (analyser->destroyRequested) {
        // The handle is deleted at the end of this block. The result was passed by value, so it
        // can still be returned, but nothing may touch `analyser` after this call.
        std::unique_ptr<quendle_pcr_analyser> owned(analyser);
    }
    return result;
}

// Fills `report` with the `index`th of the reports `select` gives: the PIDs with a clock, or
// every PID with errors.
template <class Select>
int ReportAt(const quendle_pcr_analyser* analyser, size_t index, quendle_pcr_report* report,
             Select select) {
    if (analyser == nullptr || report == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (report->size < kReportHead || EndsInsideField(report->size, kReportFields)) {
        return QUENDLE_ERR_SIZE;
    }
    if (analyser->inCallback) {
        return QUENDLE_ERR_STATE;
    }
    return Quendle::capi::StatusOf([&] {
        // The list is fetched anew on each call, so an index belongs to the list as it stands now;
        // feeding more data between a count and a report may change what it refers to.
        const auto reports = select(analyser->analyser);
        if (index >= reports.size()) {
            return QUENDLE_ERR_RANGE;
        }
        Fill(reports[index], *report);
        return QUENDLE_OK;
    });
}

}  // namespace

extern "C" {

int QUENDLE_CALL quendle_conv(const uint16_t* fileName, const uint16_t* targetName) {
    return Convert<std::u16string>(fileName, targetName);
}

int QUENDLE_CALL quendle_conv_utf8(const char* fileName, const char* targetName) {
    return Convert<std::u8string>(fileName, targetName);
}

int QUENDLE_CALL quendle_conv_options_default(quendle_conv_options* options) {
    if (options == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (options->size < kConvOptionsHead || EndsInsideField(options->size, kConvOptionsFields)) {
        return QUENDLE_ERR_SIZE;
    }
    // The copy overwrites the size field too, so the caller's value is saved and put back. A
    // struct reaching only as far as `echo` gets that default, and nothing is written past its
    // end.
    const std::size_t size = options->size;
    std::memcpy(options, &kDefaultConvOptions, std::min(size, sizeof kDefaultConvOptions));
    options->size = size;
    return QUENDLE_OK;
}

int QUENDLE_CALL quendle_convert(const uint16_t* fileName, const uint16_t* targetName,
                                 const quendle_conv_options* options) {
    return ConvertWith<std::u16string>(fileName, targetName, options);
}

int QUENDLE_CALL quendle_convert_utf8(const char* fileName, const char* targetName,
                                      const quendle_conv_options* options) {
    return ConvertWith<std::u8string>(fileName, targetName, options);
}

int QUENDLE_CALL quendle_packet_has_pcr(const uint8_t* data, size_t size) {
    // Null is accepted only together with a size of 0, which then counts as a packet that is too
    // short.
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
    // The assignment happens only after GetPCR has returned, so `*ms` keeps its old value when the
    // packet is refused.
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
        // Ownership passes to the caller, who gives the handle back through
        // quendle_pcr_analyser_destroy.
        return std::make_unique<quendle_pcr_analyser>(max_interval_ms).release();
    } catch (const std::invalid_argument&) {
        // Both failures return null, and errno tells them apart: EINVAL for an interval the
        // analyser does not accept, ENOMEM for the rest.
        errno = EINVAL;
    } catch (...) {
        errno = ENOMEM;
    }
    return nullptr;
}

int QUENDLE_CALL quendle_pcr_analyser_set_callback(quendle_pcr_analyser* analyser,
                                                   quendle_pcr_event_callback callback,
                                                   void* user) {
    // The kinds this function has always handed on; the stream's health has its own.
    return SetEventCallback(analyser, callback, user, Quendle::PCREventKind::DeclaredDiscontinuity);
}

int QUENDLE_CALL quendle_pcr_analyser_set_event_callback(quendle_pcr_analyser* analyser,
                                                         quendle_pcr_event_callback callback,
                                                         void* user) {
    // Differs from the function above only in the last kind let through, so the two cannot be used
    // to register two callbacks with separate filters on purpose without regard to each other:
    // both hand their function to the same analyser.
    return SetEventCallback(analyser, callback, user, Quendle::PCREventKind::TransportError);
}

const char* QUENDLE_CALL quendle_pcr_event_kind_name(int kind) {
    // The kinds the C interface hands out; those against arrival time never come through it.
    if (kind < 0 || kind > static_cast<int>(Quendle::PCREventKind::TransportError)) {
        return nullptr;
    }
    // The range test comes before the cast, so a number such as -1 gives null and is never turned
    // into an enum value.
    return Quendle::PCREventKindName(static_cast<Quendle::PCREventKind>(kind));
}

int QUENDLE_CALL quendle_pcr_analyser_stream(const quendle_pcr_analyser* analyser,
                                             quendle_pcr_stream_report* report) {
    if (analyser == nullptr || report == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (report->size < offsetof(quendle_pcr_stream_report, packets) + sizeof(uint64_t) ||
        EndsInsideField(report->size, kStreamFields)) {
        return QUENDLE_ERR_SIZE;
    }
    if (analyser->inCallback) {
        return QUENDLE_ERR_STATE;
    }
    const Quendle::PCRStreamReport from = analyser->analyser.Stream();
    quendle_pcr_stream_report full{};
    // Keeps the caller's size through the copy below, as Fill does for the reports per PID.
    full.size = report->size;
    full.packets = from.packets;
    full.packet_size = from.packetSize;
    full.damaged_packets = from.damagedPackets;
    full.skipped_bytes = from.skippedBytes;
    full.trailing_bytes = from.trailingBytes;
    full.sync_losses = from.syncLosses;
    full.sync_byte_errors = from.syncByteErrors;
    std::memcpy(report, &full, std::min(report->size, sizeof full));
    return QUENDLE_OK;
}

int QUENDLE_CALL quendle_pcr_analyser_feed(quendle_pcr_analyser* analyser, const uint8_t* data,
                                           size_t size) {
    if (analyser == nullptr || (data == nullptr && size != 0)) {
        return QUENDLE_ERR_NULL;
    }
    if (analyser->inCallback) {
        return QUENDLE_ERR_STATE;
    }
    if (analyser->capture) {
        return QUENDLE_ERR_FORMAT;
    }
    int result = QUENDLE_OK;
    try {
        if (!analyser->decided) {
            // A capture is never judged as stream bytes: its first 4 bytes tell it.
            const std::size_t take = std::min(size, sizeof analyser->head - analyser->headSize);
            std::copy(data, data + take, analyser->head + analyser->headSize);
            analyser->headSize += take;
            if (analyser->headSize < sizeof analyser->head) {
                // This return, like the one for a capture, skips DestroyIfAsked: no byte has
                // reached the analyser in this call, so no callback can have asked for a destroy.
                return QUENDLE_OK;
            }
            analyser->decided = true;
            const Quendle::InputFormat format =
                Quendle::DetectInput(analyser->head, analyser->headSize);
            if (format == Quendle::InputFormat::Pcap || format == Quendle::InputFormat::Pcapng) {
                analyser->capture = true;
                analyser->message = Quendle::NoPacketsMessage(analyser->head, analyser->headSize);
                return QUENDLE_ERR_FORMAT;
            }
            // Only bytes from earlier calls are fed from `head`, since `data` still holds the ones
            // just taken. After feeds of 1 and 2 bytes, a feed of 188 takes 1, so headSize is 4
            // and held is 3: the analyser gets those 3 bytes and then all 188, none twice.
            const std::size_t held = analyser->headSize - take;
            analyser->analyser.Feed(analyser->head, held);
        }
        analyser->analyser.Feed(data, size);
    } catch (const std::logic_error&) {
        // The exceptions are caught here and not at the end of the function, so that a destroy
        // asked for before the failure is still carried out below.
        result = QUENDLE_ERR_STATE;  // fed after the end of the stream
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        result = QUENDLE_ERR_INTERNAL;
    } catch (...) {
        result = QUENDLE_ERR_INTERNAL;
    }
    return DestroyIfAsked(analyser, result);
}

int QUENDLE_CALL quendle_pcr_analyser_finish(quendle_pcr_analyser* analyser) {
    if (analyser == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (analyser->inCallback) {
        return QUENDLE_ERR_STATE;
    }
    if (analyser->capture) {
        return QUENDLE_ERR_FORMAT;
    }
    const int result = Quendle::capi::StatusOf([analyser] {
        if (!analyser->decided) {
            // Set before the feed, so that a second finish does not hand over the same bytes
            // again.
            analyser->decided = true;  // fewer than 4 bytes: no capture
            analyser->analyser.Feed(analyser->head, analyser->headSize);
        }
        analyser->analyser.Finish();
        return QUENDLE_OK;
    });
    return DestroyIfAsked(analyser, result);
}

// Works during a callback too, as it reads only the message. The text belongs to the handle and
// must not be freed by the caller.
const char* QUENDLE_CALL quendle_pcr_analyser_message(const quendle_pcr_analyser* analyser) {
    return analyser == nullptr ? nullptr : analyser->message.c_str();
}

size_t QUENDLE_CALL quendle_pcr_analyser_all_pid_count(const quendle_pcr_analyser* analyser) {
    // A count has no room for an error code, so a null handle, a call from the callback and an
    // exception all give 0, the same as an empty list.
    if (analyser == nullptr || analyser->inCallback) {
        return 0;
    }
    try {
        return analyser->analyser.Results().size();
    } catch (...) {
        return 0;
    }
}

int QUENDLE_CALL quendle_pcr_analyser_all_report(const quendle_pcr_analyser* analyser, size_t index,
                                                 quendle_pcr_report* report) {
    // Its index runs over the list counted by quendle_pcr_analyser_all_pid_count, PIDs without a
    // PCR included.
    return ReportAt(analyser, index, report,
                    [](const Quendle::CPCRAnalyser& a) { return a.Results(); });
}

size_t QUENDLE_CALL quendle_pcr_analyser_pid_count(const quendle_pcr_analyser* analyser) {
    if (analyser == nullptr || analyser->inCallback) {
        return 0;
    }
    try {
        return ClockReports(analyser->analyser).size();
    } catch (...) {
        return 0;
    }
}

uint64_t QUENDLE_CALL quendle_pcr_analyser_packets(const quendle_pcr_analyser* analyser) {
    return analyser == nullptr || analyser->inCallback ? 0 : analyser->analyser.Packets();
}

int QUENDLE_CALL quendle_pcr_analyser_report(const quendle_pcr_analyser* analyser, size_t index,
                                             quendle_pcr_report* report) {
    // Goes with quendle_pcr_analyser_pid_count, as both use ClockReports; an index from the count
    // of all PIDs would point at other entries.
    return ReportAt(analyser, index, report, ClockReports);
}

void QUENDLE_CALL quendle_pcr_analyser_destroy(quendle_pcr_analyser* analyser) {
    if (analyser != nullptr && analyser->inCallback) {
        analyser->destroyRequested = true;  // freed when the call that runs the callback ends
        return;
    }
    // Deletes the handle on leaving the function; a null handle makes this do nothing.
    std::unique_ptr<quendle_pcr_analyser> owned(analyser);
}

int QUENDLE_CALL quendle_check_rules_profile(quendle_check_rules* rules, const char* profile) {
    if (rules == nullptr || profile == nullptr) {
        return QUENDLE_ERR_NULL;
    }
    if (rules->size < kRulesHead || EndsInsideField(rules->size, kRulesFields)) {
        return QUENDLE_ERR_SIZE;
    }
    try {
        // The whole profile is built before the caller's struct is touched, so a name that is
        // refused leaves the rules unchanged.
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

int QUENDLE_CALL quendle_errno(void) {
    // errno belongs to the calling thread, so this must be called on the thread that made the
    // failed call, and before another call can change the value.
    return errno;
}

const char* QUENDLE_CALL quendle_version(void) {
    return Quendle::Version();
}

}  // extern "C"
