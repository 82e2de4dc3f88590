// SPDX-License-Identifier: MIT
#include <quendle/CQuendle.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "FileStreams.h"
#include "ScriptConverter.h"
#include "platform/OpenFile.h"

namespace Quendle {

namespace {

using detail::FileMode;

template <class Name>
void CheckNotEmpty(const Name& name, const char* what) {
    if (name.empty()) {
        throw std::out_of_range(std::string(what) + " is empty");
    }
}

void CheckNotNull(const char16_t* name, const char* what) {
    if (name == nullptr) {
        throw std::invalid_argument(std::string(what) + " is null");
    }
}

// Converts from one open stream into another; `finish` then ends the target (a close or a
// flush, and the release of the blocks reserved past its end) and returns the errno of its
// failure, or 0. @return the errno of the first
// failure, or 0; `failure` says which side failed.
template <class Finish>
int ConvertStreams(std::FILE* script, std::FILE* target, detail::ByteSink& echo,
                   const ConversionOptions& options, ConversionDetails* details,
                   CQuendle::Failure& failure, Finish&& finish) {
    using Failure = CQuendle::Failure;
    detail::FileSource source(script);
    detail::SrtFileSink sink(target);
    const bool converted = detail::ConvertScript(source, sink, echo, {}, details, options, details);
    int error = sink.Error() != 0 ? sink.Error() : source.Error();
    failure = sink.Error() == 0 && source.Error() != 0 ? Failure::Script : Failure::Target;
    const int finishError = finish(sink);
    if (error == 0) {
        error = finishError;
    }
    if (!converted && error == 0) {
        error = EIO;
    }
    if (error == 0) {
        failure = Failure::None;
    }
    return error;
}

// Opens both files, converts, and closes them. On failure errno is left at the reason of
// the call that failed, whatever the clean-up did to it afterwards.
template <class Name>
bool ConvertFiles(const Name& fileName, const Name& targetName, const ConversionOptions& options,
                  CQuendle::Failure& failure) {
    using Failure = CQuendle::Failure;
    failure = Failure::Script;
    detail::FileHandle script = detail::OpenFile(fileName, FileMode::ReadBinary);
    if (!script) {
        return false;
    }
    // Opening the script itself for writing would empty it before it is read.
    if (detail::SameFile(fileName, targetName)) {
        script.reset();
        failure = Failure::SameFile;
        errno = EINVAL;
        return false;
    }
    failure = Failure::Target;
    detail::FileHandle target = detail::OpenFile(targetName, FileMode::WriteBinary);
    if (!target) {
        const int error = errno;
        script.reset();
        errno = error;
        return false;
    }
    // With standard output closed, the target may have taken its descriptor: the echo would
    // then be written into the SRT file itself.
    std::FILE* const targetStream = target.get();
    detail::StdoutSink toStdout;
    detail::NullSink toNothing;
    detail::ByteSink& echo = options.echo && !detail::SameOpenFile(stdout, targetStream)
                                 ? static_cast<detail::ByteSink&>(toStdout)
                                 : toNothing;
    const int error = ConvertStreams(script.get(), targetStream, echo, options, nullptr, failure,
                                     [&](detail::SrtFileSink& sink) {
                                         // The reserved blocks go back whether or not the last
                                         // bytes could be written; the close then says whether they
                                         // were.
                                         (void)std::fflush(targetStream);
                                         sink.Release();
                                         const int closeError =
                                             detail::CloseFile(std::move(target));
                                         script.reset();
                                         return closeError;
                                     });
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

}  // namespace

bool CQuendle::Conv(std::FILE* script, std::FILE* target, std::FILE* echo, ConversionReport& report,
                    Failure& failure) const {
    return Conv(script, target, echo, ConversionOptions{}, report, failure);
}

// A program of 1.1.0 made its report with the members of ConversionReport only: only those
// are written.
bool CQuendle::Conv(std::FILE* script, std::FILE* target, std::FILE* echo,
                    const ConversionOptions& options, ConversionReport& report,
                    Failure& failure) const {
    ConversionResult result;
    const bool converted = Conv(script, target, echo, options, result, failure);
    report = static_cast<const ConversionReport&>(result);
    return converted;
}

bool CQuendle::Conv(std::FILE* script, std::FILE* target, std::FILE* echo, ConversionResult& report,
                    Failure& failure) const {
    return Conv(script, target, echo, ConversionOptions{}, report, failure);
}

bool CQuendle::Conv(std::FILE* script, std::FILE* target, std::FILE* echo,
                    const ConversionOptions& options, ConversionResult& report,
                    Failure& failure) const {
    ConversionDetails details;
    const bool converted = Conv(script, target, echo, options, details, failure);
    report = static_cast<const ConversionResult&>(details);
    return converted;
}

bool CQuendle::Conv(std::FILE* script, std::FILE* target, std::FILE* echo,
                    const ConversionOptions& options, ConversionDetails& report,
                    Failure& failure) const {
    if (!options.echo) {
        echo = nullptr;
    }
    if (script == nullptr || target == nullptr) {
        throw std::invalid_argument(script == nullptr ? "script is null" : "target is null");
    }
    detail::StdoutSink toStdout;
    detail::FileSink toStream(echo);
    detail::NullSink toNothing;
    // An echo into the SRT file itself would break it.
    const bool echoIntoTarget = detail::SameOpenFile(echo, target);
    detail::ByteSink& echoes = echo == nullptr || echoIntoTarget
                                   ? static_cast<detail::ByteSink&>(toNothing)
                               : echo == stdout ? static_cast<detail::ByteSink&>(toStdout)
                                                : toStream;
    report = ConversionDetails{};
    const int error = ConvertStreams(
        script, target, echoes, options, &report, failure, [target](detail::SrtFileSink& sink) {
            errno = 0;
            const bool flushed = std::fflush(target) == 0;
            const int flushError = flushed ? 0 : (errno != 0 ? errno : EIO);
            sink.Release();
            return flushError;
        });
    report.echoLeftOut = echoIntoTarget;
    report.echoError = toStdout.Error() != 0 ? toStdout.Error() : toStream.Error();
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

bool CQuendle::Conv(const char16_t* fileName, const char16_t* targetName) const {
    CheckNotNull(fileName, "fileName");
    CheckNotNull(targetName, "targetName");
    return Conv(std::u16string_view(fileName), std::u16string_view(targetName));
}

bool CQuendle::Conv(std::u16string_view fileName, std::u16string_view targetName) const {
    CheckNotEmpty(fileName, "fileName");
    CheckNotEmpty(targetName, "targetName");
    Failure failure = Failure::None;
    return ConvertFiles(fileName, targetName, ConversionOptions{}, failure);
}

bool CQuendle::Conv(std::u16string_view fileName, std::u16string_view targetName,
                    const ConversionOptions& options) const {
    CheckNotEmpty(fileName, "fileName");
    CheckNotEmpty(targetName, "targetName");
    Failure failure = Failure::None;
    return ConvertFiles(fileName, targetName, options, failure);
}

bool CQuendle::Conv(const std::filesystem::path& fileName,
                    const std::filesystem::path& targetName) const {
    Failure failure = Failure::None;
    return Conv(fileName, targetName, failure);
}

bool CQuendle::Conv(const std::filesystem::path& fileName, const std::filesystem::path& targetName,
                    Failure& failure) const {
    return Conv(fileName, targetName, ConversionOptions{}, failure);
}

bool CQuendle::Conv(const std::filesystem::path& fileName, const std::filesystem::path& targetName,
                    const ConversionOptions& options, Failure& failure) const {
    CheckNotEmpty(fileName, "fileName");
    CheckNotEmpty(targetName, "targetName");
    return ConvertFiles(fileName, targetName, options, failure);
}

}  // namespace Quendle
