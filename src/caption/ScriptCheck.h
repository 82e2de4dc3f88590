// SPDX-License-Identifier: MIT
#pragma once

#include <quendle/CScriptCheck.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ByteStream.h"
#include "Cue.h"

namespace Quendle::detail {

/// Sees every cue the check reads, as the conversion would write it.
using CheckedCueHandler =
    std::function<void(std::uint64_t number, const _SRT& cue, std::size_t textLength)>;

/// The check over any byte source; `onCue`, when given, sees every cue as it is judged.
void CheckScript(ByteSource& source, const CheckRules& rules,
                 const CScriptCheck::FindingHandler& onFinding, CheckSummary* summary,
                 const CheckedCueHandler* onCue = nullptr);

}  // namespace Quendle::detail
