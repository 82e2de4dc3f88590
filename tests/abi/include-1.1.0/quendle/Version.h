// SPDX-License-Identifier: MIT
#pragma once

#include <quendle/quendle_export.h>

namespace Quendle {

/// The library's version, "MAJOR.MINOR.PATCH" (1.1.0 for this release): the same in every
/// build of one source.
/// @return a static NUL-terminated string.
[[nodiscard]] QUENDLE_EXPORT const char* Version() noexcept;

}  // namespace Quendle
