#pragma once

#include <quendle/quendle_export.h>

namespace Quendle {

/// The library's version, "1.0.BUILD.REVISION": BUILD is the number of days from
/// 2000-01-01 to the day the library was configured, REVISION the number of seconds since
/// that day's midnight (UTC) divided by 2.
/// @return a static NUL-terminated string.
[[nodiscard]] QUENDLE_EXPORT const char* Version() noexcept;

}  // namespace Quendle
