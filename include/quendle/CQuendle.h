// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <quendle/quendle_export.h>

namespace Quendle {

/// What a conversion left out of the SRT file, beside the cues it wrote. Line numbers count
/// from 1; 0 where there is none.
struct ConversionReport {
    std::uint64_t cues = 0;                 ///< cues written
    std::uint64_t lastCueLine = 0;          ///< the "[TIME " line of the last cue, never written,
                                            ///< when that cue has text or lines
    std::uint64_t linesBeforeFirstCue = 0;  ///< caption and "[WAIT " lines, dropped
    std::uint64_t firstLineBeforeFirstCue = 0;
    std::uint64_t truncatedCues = 0;  ///< cues whose text was cut at its capacity
    std::uint64_t firstTruncatedLine = 0;
    std::uint64_t nulLines = 0;  ///< lines whose content a NUL byte ended early
    std::uint64_t firstNulLine = 0;
};

/// A ConversionReport, and what became of the echo. The caller makes the report that a
/// conversion fills, so ConversionReport keeps the layout it had in 1.1.0, when programs
/// were built with it; what conversions tell beyond it comes in this struct, which stays as
/// it is for the same reason.
struct ConversionResult : ConversionReport {
    int echoError = 0;         ///< the errno of the first echo write that failed, or 0
    bool echoLeftOut = false;  ///< the echo stream writes to the SRT file itself, so no cue
                               ///< was echoed
};

/// A ConversionResult, and the cues whose text is not UTF-8: SRT and WebVTT readers refuse
/// such files, or drop those cues. A struct of its own, for the reason ConversionResult
/// gives.
struct ConversionDetails : ConversionResult {
    std::uint64_t nonUtf8Cues = 0;       ///< cues written whose text holds bytes that are not
                                         ///< UTF-8 (the bytes are written as they are)
    std::uint64_t firstNonUtf8Line = 0;  ///< the "[TIME " line of the first of them
};

/// The subtitle format a conversion writes.
enum class CueFormat : std::uint8_t {
    Srt,     ///< SubRip: the UTF-8 byte-order mark, then numbered cue blocks
    WebVtt,  ///< WebVTT: "WEBVTT", then cues with times as hh:mm:ss.mmm, text escaped
};

/// What stands between the lines of one caption in an SRT file.
enum class LineBreaks : std::uint8_t {
    Separator,  ///< the two characters "\N", which the format's hosts expect (as Conv writes)
    Srt,        ///< SRT's own line breaks: each caption line on a line of its own
};

/// How a conversion writes its cues. The defaults are what `Conv(fileName, targetName)`
/// writes.
struct ConversionOptions {
    bool echo = true;  ///< echo every cue on the C `stdout` stream
    /// SRT only: with Srt, every "\N" of a caption (those that join its lines and those
    /// typed into it) becomes a line break, and empty lines are left out, since an empty
    /// line ends a cue block. WebVTT always writes caption lines as lines.
    LineBreaks lineBreaks = LineBreaks::Separator;
    CueFormat format = CueFormat::Srt;
};

/// Converts a timed caption script into a SubRip (SRT) subtitle file.
///
/// The script is UTF-8 text: a line beginning "[TIME " starts a caption at a time in
/// milliseconds, a line beginning "[WAIT " extends the caption by a number of seconds, and
/// every other non-empty line is one more line of caption text. The SRT file starts with the
/// UTF-8 byte-order mark; every cue written to it is also echoed on the C `stdout` stream,
/// unless that stream leads to the SRT file itself (a standard output that was closed when
/// the SRT file was opened, or redirected to it): the echo is then left out.
///
/// An instance holds no state: one object can serve any number of conversions, on any
/// number of threads at once.
class QUENDLE_EXPORT CQuendle {
public:
    /// Which side a failed conversion failed on.
    enum class Failure : std::uint8_t {
        None,      ///< the conversion succeeded
        Script,    ///< the script could not be opened or read
        Target,    ///< the SRT file could not be opened, written, flushed or closed
        SameFile,  ///< both names lead to the same file (errno EINVAL)
    };

    CQuendle() noexcept = default;

    /// Converts the script `fileName` into the SRT file `targetName` in one streaming pass.
    /// Both names are NUL-terminated UTF-16. The target is created, or truncated when it
    /// exists.
    /// @return true when the whole script was read and every byte of the SRT file was
    ///         written, flushed and closed; false when a file cannot be opened (nothing is
    ///         created when the script cannot), when both names lead to the same file
    ///         (EINVAL; the script is left alone), when reading fails, or when writing
    ///         fails. After false, `errno` tells the reason of the call that failed.
    /// @throws std::invalid_argument when either pointer is null;
    ///         std::out_of_range when either name is empty. Both before any file is opened.
    [[nodiscard]] bool Conv(const char16_t* fileName, const char16_t* targetName) const;

    /// As above, with UTF-16 names given as views. A name holding a NUL code unit, or one
    /// that is not valid UTF-16 where the file system needs UTF-8, cannot be opened: the
    /// result is false.
    [[nodiscard]] bool Conv(std::u16string_view fileName, std::u16string_view targetName) const;

    /// As above; keeps calls with `std::u16string` arguments unambiguous.
    [[nodiscard]] bool Conv(const std::u16string& fileName,
                            const std::u16string& targetName) const {
        return Conv(std::u16string_view(fileName), std::u16string_view(targetName));
    }

    /// As above, with names in the platform's own path form (bytes on POSIX systems, so any
    /// name that the file system holds opens).
    [[nodiscard]] bool Conv(const std::filesystem::path& fileName,
                            const std::filesystem::path& targetName) const;

    /// As above, and tells which side failed; `failure` is Failure::None after true.
    [[nodiscard]] bool Conv(const std::filesystem::path& fileName,
                            const std::filesystem::path& targetName, Failure& failure) const;

    /// Converts the script `fileName` into the subtitle file `targetName` as `options` say:
    /// in SRT or WebVTT, with or without the echo on `stdout`. Otherwise as above.
    /// @return as above; `failure` tells which side failed.
    /// @throws std::out_of_range when either name is empty.
    [[nodiscard]] bool Conv(const std::filesystem::path& fileName,
                            const std::filesystem::path& targetName,
                            const ConversionOptions& options, Failure& failure) const;

    /// As above, with UTF-16 names.
    [[nodiscard]] bool Conv(std::u16string_view fileName, std::u16string_view targetName,
                            const ConversionOptions& options) const;

    /// Converts the script read from `script`, from where it stands to its end, into the
    /// SRT written to `target`, echoing every cue to `echo` (`stdout` for the echo of the
    /// other forms, null for none); no stream is closed, and `target` is flushed. `report`
    /// tells what the SRT file does not hold. A failure to echo does not fail the conversion;
    /// an `echo` that leads to the same file as `target` is left out, and
    /// `report.echoLeftOut` says so.
    /// @return as above; on false, `failure` tells which side failed and errno why.
    /// @throws std::invalid_argument when `script` or `target` is null.
    [[nodiscard]] bool Conv(std::FILE* script, std::FILE* target, std::FILE* echo,
                            ConversionResult& report, Failure& failure) const;

    /// As above, in the form `options` give; `options.echo` false leaves `echo` unused.
    [[nodiscard]] bool Conv(std::FILE* script, std::FILE* target, std::FILE* echo,
                            const ConversionOptions& options, ConversionResult& report,
                            Failure& failure) const;

    /// As above, and tells in `details` beside the rest how many cues hold bytes that are
    /// not UTF-8, which the other forms do not look for.
    [[nodiscard]] bool Conv(std::FILE* script, std::FILE* target, std::FILE* echo,
                            const ConversionOptions& options, ConversionDetails& details,
                            Failure& failure) const;

    /// As above, with the report of 1.1.0, without what became of the echo.
    [[nodiscard]] bool Conv(std::FILE* script, std::FILE* target, std::FILE* echo,
                            ConversionReport& report, Failure& failure) const;

    /// As above, in the form `options` give.
    [[nodiscard]] bool Conv(std::FILE* script, std::FILE* target, std::FILE* echo,
                            const ConversionOptions& options, ConversionReport& report,
                            Failure& failure) const;
};

}  // namespace Quendle
