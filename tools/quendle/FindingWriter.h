// SPDX-License-Identifier: MIT
#pragma once

// The forms in which `quendle check` writes its findings: one class a form, behind one
// interface, each in a file of its own.

#include <quendle/CScriptCheck.h>

#include <memory>
#include <string>
#include <string_view>

#include "Host.h"

namespace Quendle::tool {

/// Writes the findings of the scripts checked, as they come.
class FindingWriter {
public:
    virtual ~FindingWriter() = default;
    FindingWriter(const FindingWriter&) = delete;
    FindingWriter& operator=(const FindingWriter&) = delete;

    /// The next script; `name` is its name as given (any bytes), or "-".
    virtual void BeginFile(const std::string& name) = 0;
    virtual void Finding(const CheckFinding& finding) = 0;
    /// The script's end: read to its end with `summary`, or not read, for `error`.
    virtual void EndFile(const CheckSummary& summary, const std::string* error) = 0;
    /// After the last script.
    virtual void End() = 0;

protected:
    FindingWriter() = default;
};

/// FILE:LINE:COLUMN: LEVEL: MESSAGE [RULE], columns in display columns as GCC counts them.
std::unique_ptr<FindingWriter> MakeGnuWriter(Output& out);
/// One JSON document: {"files": [{"file", "findings": [...], "cues"} or {"file", "error"}]}.
std::unique_ptr<FindingWriter> MakeJsonWriter(Output& out);
/// A SARIF 2.1.0 log of one run.
std::unique_ptr<FindingWriter> MakeSarifWriter(Output& out);

/// @return "error" or "warning" (NUL-terminated, too).
[[nodiscard]] inline std::string_view LevelName(CheckLevel level) noexcept {
    return level == CheckLevel::Error ? std::string_view("error") : std::string_view("warning");
}

}  // namespace Quendle::tool
