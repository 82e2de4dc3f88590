// SPDX-License-Identifier: MIT
#include <quendle/CScriptCheck.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ScriptCheck.h"

#include "CaptionLines.h"
#include "CaptionUtf8.h"
#include "CheckMessage.h"
#include "FastPaths.h"
#include "FileStreams.h"
#include "LineColumns.h"
#include "MarkerTypos.h"
#include "RuleCatalogue.h"
#include "ScriptReader.h"
#include "TextWidth.h"
#include "TimeFormat.h"
#include "Utf8.h"
#include "platform/OpenFile.h"

namespace Quendle {

namespace {

using detail::MessageText;
using detail::OneDecimal;
using detail::Place;
using detail::RuleId;
using detail::U;

using detail::LineKind;
using detail::LinePiece;
using detail::Region;

// Times print correctly in [0, 2^31) ms; outside, the digits are decided, not computed.
constexpr double kTimeLimitMs = 2147483648.0;

// The check's side of the reading: it sees every piece of every line (for columns, UTF-8
// and NUL bytes) and every decision of the reading (for the rules), and judges as it goes.
class Checker final : public detail::ReadingObserver {
public:
    Checker(const CheckRules& rules, const CScriptCheck::FindingHandler& onFinding,
            CheckSummary& summary, const detail::CheckedCueHandler* onCue)
        : m_rules(rules), m_onFinding(onFinding), m_summary(summary), m_onCue(onCue) {}

    // --- every fill of the line reader's buffer, and every piece of a line after its first
    // (which OnLine gets), before the reading sees it
    static constexpr bool kSeesPieces = true;

    void OnFill(const char* data, std::size_t size) { m_captionUtf8.OnFill(data, size); }

    void OnPiece(const LinePiece& piece) {
        m_columns.NextPiece();
        m_numberPieceEnd = nullptr;
        m_bytesBefore += m_piece.size;
        m_piece = piece;
        if (m_afterNumberOpen) {
            GatherAfterNumber(piece.data, piece.size, piece.last);
        }
        if (m_captionUtf8.InCaption()) {
            JudgeCaption(piece.data, piece.size, piece);
        }
        TakePiece(piece);
    }

    // --- what the reading decides
    void OnLine(const LinePiece& head, LineKind kind) {
        EndLine();
        m_captionUtf8.OnLine(head.data);
        m_afterNumberOpen = false;
        m_numberFound = false;
        ++m_line;
        m_columns.StartLine();
        m_bytesBefore = 0;
        m_appended = false;
        m_piece = head;
        TakePiece(head);
        m_kind = kind;
        if (m_cuesOpened == 0 && (kind == LineKind::Text || kind == LineKind::Wait)) {
            if (m_droppedLines++ == 0) {
                m_firstDroppedLine = m_line;
            }
        }
        if (m_cuesOpened != 0 && (kind == LineKind::Text || kind == LineKind::Wait)) {
            m_linesAfterLastTime = true;
        }
        if (kind == LineKind::Ignored && head.size > 1) {
            Report(RuleId::CrLineDropped, Place{}, 0,
                   Say("the line begins with CR: the conversion ignores all of it"));
        }
        if (kind == LineKind::Text) {
            // Only a line that begins with a bracket can be a mistyped marker.
            if (head.data[0] == '[') {
                JudgeBracketLine(head);
            }
            m_captionUtf8.StartCaption();
            JudgeCaption(head.data, head.size, head);
        }
    }

    void OnMarkerNumber(LineKind kind, const LinePiece& piece, std::size_t end, bool found,
                        double value) {
        const bool time = kind == LineKind::Time;
        m_numberFound = found;
        m_markerValue = value;
        m_numberEnd = piece.data + end;
        m_numberPieceEnd = piece.data + piece.size;
        // The column is counted when a finding needs it, if the piece stays till then: a
        // line's last piece does, until the next line.
        m_numberColumn = piece.last ? Place{0, 0} : Column(m_numberEnd);
        if (!found) {
            Report(time ? RuleId::TimeNotNumber : RuleId::WaitNotNumber, NumberColumn(), 0,
                   Say("no number after ", time ? "\"[TIME\"" : "\"[WAIT\"", ": it is taken as 0"));
            return;
        }
        // What must follow the number: "]" on a "[TIME " line, "sec]" on a "[WAIT " line.
        // The bytes after it may lie in the line's next pieces; they are gathered as the
        // pieces come.
        m_expected = time ? std::string_view("]") : std::string_view("sec]");
        m_afterNumberSize = 0;
        m_afterNumberOpen = true;
        GatherAfterNumber(piece.data + end, piece.size - end, piece.last);
    }
    void OnCueOpened(std::uint64_t number) {
        if (number == 1 && m_droppedLines != 0) {
            ReportBeforeFirstTime();
        }
        m_cuesOpened = number;
        m_cueLine = m_line;
        m_linesAfterLastTime = false;
        m_cueFull = false;
        m_droppedBytes = 0;
    }

    void OnCaption(const LinePiece& piece, const Region& caption) {
        if (caption.data == nullptr) {
            Report(RuleId::MissingBracket, NumberColumn(), m_cuesOpened,
                   Say("no \"]\" on the \"[TIME \" line: its caption text is empty"));
            return;
        }
        const bool inPiece = caption.data > piece.data && caption.data <= piece.data + piece.size;
        if (m_numberFound && m_afterNumberSize != 0 && m_afterNumber[0] != ']' &&
            !JudgeTimecode()) {
            Report(RuleId::MarkerTrailing, NumberColumn(), m_cuesOpened,
                   Say("characters between the number and \"]\" are ignored"));
        }
        if (inPiece) {
            m_captionOffset = m_bytesBefore + static_cast<std::size_t>(caption.data - piece.data);
            m_captionUtf8.StartCaption();
            JudgeCaption(caption.data,
                         static_cast<std::size_t>(piece.data + piece.size - caption.data), piece);
        } else {
            m_captionOffset = m_bytesBefore;
        }
    }

    void OnAppend(const Region& text, bool separated, std::size_t kept, bool dropped) {
        m_appended = true;
        m_appendSeparated = separated;
        m_appendKept = kept;
        // Where the appended text starts in the line: the caption's start, past a "\N"
        // the reading skipped, for a "[TIME " line; the line's start for a caption line.
        m_appendOffset = 0;
        if (m_kind == LineKind::Time) {
            const bool inPiece =
                text.data >= m_piece.data && text.data <= m_piece.data + m_piece.size;
            m_appendOffset =
                inPiece ? m_bytesBefore + static_cast<std::size_t>(text.data - m_piece.data)
                        : m_captionOffset;
        }
        if (dropped) {
            m_cueFull = true;
            m_truncatedLine = m_line;
            const bool inPiece =
                text.data >= m_piece.data && text.data + kept <= m_piece.data + m_piece.size;
            m_truncatedColumn = inPiece ? Column(text.data + kept) : PieceStart();
        }
    }

    bool OnCue(std::uint64_t number, const detail::_SRT& cue, std::size_t textLength) {
        ++m_summary.cues;
        if (m_onCue != nullptr) {
            (*m_onCue)(number, cue, textLength);
        }
        const std::uint64_t line = m_cueLine;
        if (m_cueFull) {
            ReportAt(
                RuleId::TextTruncated, m_truncatedLine, m_truncatedColumn, number,
                Say("the caption text of cue ", U(number), " passes its limit of ",
                    U(detail::kTextCapacity), " bytes: ", U(m_droppedBytes), " bytes are dropped"));
        }
        const double start = cue.startTime;
        const double end = cue.endTime;
        if (textLength == 0) {
            ReportAt(RuleId::EmptyText, line, Place{}, number,
                     Say("cue ", U(number),
                         " has no text: its SRT block holds an empty line, which readers take "
                         "as the end of the block"));
        }
        const bool startInRange = start >= 0.0 && start < kTimeLimitMs;
        const bool endInRange = end >= 0.0 && end < kTimeLimitMs;
        if (!startInRange || !endInRange) {
            ReportAt(RuleId::TimeOutOfRange, line, Place{}, number,
                     Say(!startInRange ? "the start " : "the end ", !startInRange ? start : end,
                         " ms is negative, not a number or from 2^31 ms on: it prints as "
                         "decided, not as computed"));
        }
        if (!(end > start)) {
            ReportAt(RuleId::EndBeforeStart, line, Place{}, number,
                     Say("cue ", U(number), " ends at ", end, " ms, not after its start at ", start,
                         " ms"));
        }
        if (m_previous.number != 0) {
            if (start < m_previous.start) {
                ReportAt(RuleId::StartBeforePrevious, line, Place{}, number,
                         Say("cue ", U(number), " starts at ", start, " ms, before cue ",
                             U(m_previous.number), " at ", m_previous.start, " ms"));
            }
            if (m_previous.end > start) {
                ReportAt(RuleId::Overlap, m_previous.line, Place{}, m_previous.number,
                         Say("cue ", U(m_previous.number), " ends at ", m_previous.end,
                             " ms, after cue ", U(number), " starts at ", start, " ms"));
            }
            const double gap = start - m_previous.end;
            if (m_rules.minGapMs > 0 && gap > 0.0 && gap < m_rules.minGapMs) {
                ReportAt(RuleId::GapTooSmall, m_previous.line, Place{}, m_previous.number,
                         Say("only ", gap, " ms from the end of cue ", U(m_previous.number),
                             " to cue ", U(number), " (at least ", m_rules.minGapMs, ")"));
            }
        }
        JudgeQuality(number, line, cue, textLength);
        m_previous = {number, line, start, end};
        return true;
    }

    void OnEnd(const detail::PendingCue& pending) {
        EndLine();
        if (m_cuesOpened == 0 && m_droppedLines != 0) {
            ReportBeforeFirstTime();
        }
        if (m_cuesOpened != 0 && (pending.textLength != 0 || m_linesAfterLastTime)) {
            ReportAt(
                RuleId::LastCueDropped, m_cueLine, Place{}, m_cuesOpened,
                Say("the cue of the last \"[TIME \" line is never written: a cue is written "
                    "when the next \"[TIME \" line arrives, so a bare \"[TIME n]\" line ends a "
                    "script"));
        }
        if (m_summary.cues == 0) {
            ReportAt(RuleId::NoCue, 1, Place{}, 0,
                     Say("the conversion writes no cue: a caption script starts cues with "
                         "\"[TIME \" lines, and a cue is written when the next one arrives"));
        }
    }

private:
    // Gathers the bytes after a marker's number, up to as many as must follow it; a "[WAIT "
    // line is judged once they are there, or once the line has ended without them.
    void GatherAfterNumber(const char* data, std::size_t size, bool last) {
        const std::size_t take = std::min(size, m_expected.size() - m_afterNumberSize);
        // Four bytes whatever `take` is, which a piece's read-ahead allows: a copy of a
        // fixed size is one move. Only the first `take` count.
        std::memcpy(m_afterNumber + m_afterNumberSize, data, kMostAfterNumber);
        m_afterNumberSize += take;
        if (m_afterNumberSize < m_expected.size() && !last) {
            return;
        }
        m_afterNumberOpen = false;
        // A "[WAIT " number must be followed by "sec]": four bytes, compared at once.
        if (m_expected.size() == kMostAfterNumber &&
            (m_afterNumberSize != kMostAfterNumber ||
             std::memcmp(m_afterNumber, m_expected.data(), kMostAfterNumber) != 0)) {
            // Another unit is told from these bytes when they all lie in this piece.
            if (take == m_afterNumberSize && JudgeWaitUnit(data, size)) {
                return;
            }
            Report(RuleId::MarkerTrailing, NumberColumn(), 0,
                   Say("the number is not followed by \"sec]\": what follows it is ignored"));
        }
    }

    // A caption line that begins with "[": a marker in another case or spacing is read as
    // caption text, where its time or wait is lost.
    QUENDLE_OUT_OF_LINE void JudgeBracketLine(const LinePiece& head) {
        const std::optional<detail::MistypedMarker> marker =
            detail::FindMistypedMarker(head.data, head.size);
        if (!marker) {
            return;
        }
        Report(RuleId::MarkerCase, Place{}, m_cuesOpened,
               Say("\"", marker->written,
                   "\" is read as caption text: a marker is \"[TIME \" or \"[WAIT \" in capitals "
                   "and one space, as in \"[",
                   marker->keyword, " ", marker->rest, "\""));
    }

    // A "[TIME " number followed by a colon is a timecode, read up to the colon; it is told
    // from the bytes after the number while they lie in the piece the number ended in.
    // @return whether it was, and so reported.
    QUENDLE_OUT_OF_LINE bool JudgeTimecode() {
        if (m_afterNumber[0] != ':' || m_numberPieceEnd == nullptr) {
            return false;
        }
        const std::optional<double> meant = detail::TimecodeMilliseconds(
            m_markerValue, m_numberEnd, static_cast<std::size_t>(m_numberPieceEnd - m_numberEnd));
        if (!meant) {
            return false;
        }
        Report(RuleId::TimeTimecode, NumberColumn(), 0,
               Say("a timecode is read as ", m_markerValue,
                   " ms, up to its first colon: \"[TIME \" takes milliseconds, and this one "
                   "means \"[TIME ",
                   *meant, "]\""));
        return true;
    }

    // The bytes after a "[WAIT " number that do not begin with "sec]".
    // @return whether they are a unit the reading ignores, and so reported.
    QUENDLE_OUT_OF_LINE bool JudgeWaitUnit(const char* data, std::size_t size) {
        const std::optional<detail::WaitUnit> unit = detail::FindWaitUnit(data, size);
        if (!unit) {
            return false;
        }
        const double seconds = m_markerValue;
        if (unit->unit.empty()) {
            Report(RuleId::WaitUnit, NumberColumn(), 0,
                   Say("no unit after the number: the wait is read as ", seconds,
                       " seconds (\"sec]\" ends a \"[WAIT \" line)"));
        } else if (unit->milliseconds == 1000.0 || unit->milliseconds == 0.0) {
            Report(RuleId::WaitUnit, NumberColumn(), 0,
                   Say("the unit \"", unit->unit, "\" is not \"sec\": the wait is read as ",
                       seconds, " seconds"));
        } else {
            Report(RuleId::WaitUnit, NumberColumn(), 0,
                   Say("the unit \"", unit->unit, "\" is not \"sec\": the wait is read as ",
                       seconds, " seconds; ", seconds, " ", unit->unit, " is \"[WAIT ",
                       seconds * unit->milliseconds / 1000.0, "sec]\""));
        }
        return true;
    }

    // What a piece tells by itself: its columns, when more pieces follow, a NUL that ends
    // the line's content, and whether the line ends in CR.
    void TakePiece(const LinePiece& piece) {
        m_columns.TakePiece(piece);
        if (piece.cutAtNul) {
            Report(RuleId::NulByte, Column(piece.data + piece.size), 0,
                   Say("a NUL byte ends the line's content: the rest of the line is dropped"));
        }
        m_endsInCr = piece.last && piece.size != 0 && piece.data[piece.size - 1] == '\r';
    }

    struct WrittenCue {
        std::uint64_t number = 0;
        std::uint64_t line = 0;
        double start = 0.0;
        double end = 0.0;
    };

    // Closes the account of the line just read: what of its text the cue's capacity drops.
    void EndLine() {
        if (m_appended && m_cueFull) {
            const std::size_t content = m_bytesBefore + m_piece.size - (m_endsInCr ? 1 : 0);
            const std::size_t start = std::min(m_appendOffset, content);
            const std::size_t rest = content - start;
            if (rest > m_appendKept) {
                m_droppedBytes +=
                    rest - m_appendKept + (m_appendSeparated && m_appendKept == 0 ? 2 : 0);
            }
        }
        if (const std::optional<Place> cut = m_captionUtf8.EndLine()) {
            Report(RuleId::InvalidUtf8, *cut, 0,
                   Say("the caption line ends inside a UTF-8 character; SRT readers reject such "
                       "bytes"));
        }
        m_appended = false;
    }

    void JudgeCaption(const char* data, std::size_t size, const LinePiece& piece) {
        if (!m_captionUtf8.JudgedInBulk(data, size)) {
            JudgeCaptionBytes(data, size, piece);
        }
    }
    QUENDLE_OUT_OF_LINE void JudgeCaptionBytes(const char* data, std::size_t size,
                                               const LinePiece& piece) {
        if (const std::optional<Place> bad = m_captionUtf8.Judge(data, size, piece, m_columns)) {
            Report(RuleId::InvalidUtf8, *bad, 0,
                   Say("bytes that are not UTF-8 in caption text: they are copied as they are, and "
                       "SRT readers reject them"));
        }
    }

    [[nodiscard]] Place NumberColumn() noexcept {
        if (m_numberColumn.codePoints == 0) {
            m_numberColumn = Column(m_numberEnd);
        }
        return m_numberColumn;
    }

    // The column of `at`, a byte of the current piece.
    [[nodiscard]] Place Column(const char* at) const noexcept { return ColumnIn(m_piece, at); }
    [[nodiscard]] Place ColumnIn(const LinePiece& piece, const char* at) const noexcept {
        return m_columns.At(piece, at);
    }
    [[nodiscard]] Place PieceStart() const noexcept { return m_columns.PieceStart(); }

    void ReportBeforeFirstTime() {
        ReportAt(RuleId::BeforeFirstTime, m_firstDroppedLine, Place{}, 0,
                 Say(U(m_droppedLines), (m_droppedLines == 1 ? " line comes" : " lines come"),
                     " before the first \"[TIME \" line: the conversion drops ",
                     m_droppedLines == 1 ? "it" : "them"));
        m_droppedLines = 0;
    }

    void JudgeQuality(std::uint64_t number, std::uint64_t line, const detail::_SRT& cue,
                      std::size_t textLength) {
        const bool lineRules =
            m_rules.maxLineWidth > 0 || m_rules.maxLines > 0 || m_rules.maxCharsPerSecond > 0;
        double width = 0.0;
        std::uint64_t lines = 0;
        if (lineRules) {
            detail::ForEachCaptionLine(
                cue, textLength, m_rules.eastAsianWidths, [&](double partWidth) {
                    ++lines;
                    width += partWidth;
                    if (m_rules.maxLineWidth > 0 && partWidth > m_rules.maxLineWidth) {
                        ReportAt(RuleId::LineTooLong, line, Place{}, number,
                                 Say("caption line ", U(lines), " of cue ", U(number), " is ",
                                     partWidth, " wide (at most ", m_rules.maxLineWidth, ")"));
                    }
                });
        }
        const double start = cue.startTime;
        const double end = cue.endTime;
        if (m_rules.maxLines > 0 && static_cast<double>(lines) > m_rules.maxLines) {
            ReportAt(RuleId::TooManyLines, line, Place{}, number,
                     Say("cue ", U(number), " has ", U(lines), " caption lines (at most ",
                         m_rules.maxLines, ")"));
        }
        const double duration = end - start;
        if (!(duration > 0.0) || !std::isfinite(duration)) {
            return;  // end-before-start or time-out-of-range says what is wrong
        }
        if (m_rules.minDurationMs > 0 && duration < m_rules.minDurationMs) {
            ReportAt(RuleId::TooShort, line, Place{}, number,
                     Say("cue ", U(number), " lasts ", duration, " ms (at least ",
                         m_rules.minDurationMs, ")"));
        }
        if (m_rules.maxDurationMs > 0 && duration > m_rules.maxDurationMs) {
            ReportAt(RuleId::TooLong, line, Place{}, number,
                     Say("cue ", U(number), " lasts ", duration, " ms (at most ",
                         m_rules.maxDurationMs, ")"));
        }
        const double speed = width / (duration / 1000.0);
        if (m_rules.maxCharsPerSecond > 0 && speed > m_rules.maxCharsPerSecond) {
            ReportAt(RuleId::ReadingSpeed, line, Place{}, number,
                     Say("cue ", U(number), " reads at ", OneDecimal{speed},
                         " characters a second (at most ", m_rules.maxCharsPerSecond, ")"));
        }
    }

    void Report(RuleId rule, Place column, std::uint64_t cue, std::string_view message) {
        ReportAt(rule, m_line, column, cue, message);
    }

    // Messages are built in one buffer, kept from finding to finding: a script with
    // millions of findings costs no allocation for any.
    template <class... Pieces>
    std::string_view Say(const Pieces&... pieces) noexcept {
        m_message.Clear();
        (m_message.Add(pieces), ...);
        return m_message.View();
    }

    void ReportAt(RuleId rule, std::uint64_t line, Place column, std::uint64_t cue,
                  std::string_view message) {
        const CheckRuleInfo& info = detail::Rule(rule);
        ++(info.level == CheckLevel::Error ? m_summary.errors : m_summary.warnings);
        if (m_onFinding) {
            m_onFinding(CheckFinding{detail::RuleIdText(rule), info.level, line, column.codePoints,
                                     cue, message, column.display});
        }
    }

    const CheckRules& m_rules;
    const CScriptCheck::FindingHandler& m_onFinding;
    CheckSummary& m_summary;
    const detail::CheckedCueHandler* m_onCue;
    MessageText m_message;

    // The line being read, and its current piece.
    std::uint64_t m_line = 0;
    LinePiece m_piece;
    detail::LineColumns m_columns;
    std::size_t m_bytesBefore = 0;
    bool m_endsInCr = false;
    LineKind m_kind = LineKind::Ignored;
    detail::CaptionUtf8 m_captionUtf8;

    // The marker of the current line.
    bool m_numberFound = false;
    double m_markerValue = 0.0;
    const char* m_numberPieceEnd = nullptr;  // null once the line has moved on to its next piece
    const char* m_numberEnd = nullptr;
    // The bytes after the number, as many as the marker needs to be judged.
    std::string_view m_expected;
    static constexpr std::size_t kMostAfterNumber = 4;  // "sec]"
    static_assert(kMostAfterNumber <= detail::LineReader::kReadAhead);
    char m_afterNumber[2 * kMostAfterNumber] = {};  // room for a whole copy at any fill
    std::size_t m_afterNumberSize = 0;
    bool m_afterNumberOpen = false;  // more of them may come with the line's next piece
    Place m_numberColumn{0, 0};      // where the number ends; 0 until counted
    std::size_t m_captionOffset = 0;

    // The pending cue.
    std::uint64_t m_cuesOpened = 0;
    std::uint64_t m_cueLine = 0;
    bool m_linesAfterLastTime = false;
    bool m_cueFull = false;
    std::uint64_t m_truncatedLine = 0;
    Place m_truncatedColumn;
    std::uint64_t m_droppedBytes = 0;
    bool m_appended = false;  // the current line's text went to the cue
    bool m_appendSeparated = false;
    std::size_t m_appendKept = 0;
    std::size_t m_appendOffset = 0;

    std::uint64_t m_droppedLines = 0;  // before the first "[TIME " line
    std::uint64_t m_firstDroppedLine = 0;
    WrittenCue m_previous;
};

}  // namespace

void detail::CheckScript(ByteSource& source, const CheckRules& rules,
                         const CScriptCheck::FindingHandler& onFinding, CheckSummary* summary,
                         const CheckedCueHandler* onCue) {
    CheckSummary counted;
    Checker checker(rules, onFinding, counted, onCue);
    detail::ScriptReader<Checker> reader(source, detail::LineReader::kDefaultCapacity, checker);
    reader.Run();
    if (summary != nullptr) {
        *summary = counted;
    }
}

namespace {

template <class Name>
bool CheckFile(const Name& fileName, const CheckRules& rules,
               const CScriptCheck::FindingHandler& onFinding, CheckSummary* summary) {
    if (fileName.empty()) {
        throw std::out_of_range("fileName is empty");
    }
    detail::FileHandle script = detail::OpenFile(fileName, detail::FileMode::ReadBinary);
    if (!script) {
        return false;
    }
    detail::FileSource source(script.get());
    detail::CheckScript(source, rules, onFinding, summary);
    if (source.Error() != 0) {
        const int error = source.Error();
        script.reset();
        errno = error;
        return false;
    }
    return true;
}

}  // namespace

const CheckRuleInfo* CScriptCheck::Rules(std::size_t& count) noexcept {
    count = detail::kRuleCount;
    return detail::kRuleCatalogue.data();
}

const CheckRuleLimit* CScriptCheck::Limit(std::size_t index) noexcept {
    if (index >= detail::kRuleCount || detail::kRuleLimits[index].limit == nullptr) {
        return nullptr;
    }
    return &detail::kRuleLimits[index];
}

// The profiles' limits are the catalogue's; only netflix-ja counts East Asian widths.
CheckRules CheckRules::Profile(std::string_view name) {
    const bool netflix = name == "netflix";
    const bool japanese = name == "netflix-ja";
    if (!netflix && !japanese && name != "none") {
        throw std::invalid_argument("unknown profile '" + std::string(name) +
                                    "' (netflix, netflix-ja or none)");
    }
    CheckRules rules;
    for (const CheckRuleLimit& rule : detail::kRuleLimits) {
        if (rule.limit != nullptr) {
            rules.*rule.limit = netflix ? rule.netflix : japanese ? rule.netflixJa : 0;
        }
    }
    rules.eastAsianWidths = japanese;
    return rules;
}

bool CScriptCheck::Check(const std::filesystem::path& fileName, const CheckRules& rules,
                         const FindingHandler& onFinding, CheckSummary* summary) const {
    return CheckFile(fileName, rules, onFinding, summary);
}

bool CScriptCheck::Check(std::u16string_view fileName, const CheckRules& rules,
                         const FindingHandler& onFinding, CheckSummary* summary) const {
    return CheckFile(fileName, rules, onFinding, summary);
}

bool CScriptCheck::Check(const char16_t* fileName, const CheckRules& rules,
                         const FindingHandler& onFinding, CheckSummary* summary) const {
    if (fileName == nullptr) {
        throw std::invalid_argument("fileName is null");
    }
    return CheckFile(std::u16string_view(fileName), rules, onFinding, summary);
}

bool CScriptCheck::Check(std::FILE* script, const CheckRules& rules,
                         const FindingHandler& onFinding, CheckSummary* summary) const {
    if (script == nullptr) {
        throw std::invalid_argument("script is null");
    }
    detail::FileSource source(script);
    detail::CheckScript(source, rules, onFinding, summary);
    if (source.Error() != 0) {
        errno = source.Error();
        return false;
    }
    return true;
}

void CScriptCheck::CheckBytes(std::string_view script, const CheckRules& rules,
                              const FindingHandler& onFinding, CheckSummary* summary) const {
    detail::MemorySource source(script);
    detail::CheckScript(source, rules, onFinding, summary);
}

}  // namespace Quendle
