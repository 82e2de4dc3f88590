// SPDX-License-Identifier: MIT
#pragma once

// Which of the processor's own shortcuts the converter and the script check take: 16-byte
// vector compares (SSE2) to find line feeds, and 64-bit words read or built as
// little-endian bytes for numbers and times. Every shortcut has a general loop beside it, which
// other processors run. Building with QUENDLE_PORTABLE defined (the CMake option of that name)
// takes the general loops here too, so that they are tested on this machine.

#include <bit>

#include "platform/Inlining.h"

#if !defined(QUENDLE_PORTABLE) && (defined(__SSE2__) || defined(_M_X64))
#include <emmintrin.h>
#define QUENDLE_HAVE_SSE2 1
#endif

// 32-byte vector compares (AVX2), chosen at run time where the processor has them, for
// judging UTF-8 in bulk. Only 64-bit x86 outside Windows: there the compilers that take
// a function's target from an attribute keep the stack aligned for 32-byte spills.
#if defined(QUENDLE_HAVE_SSE2) && defined(__x86_64__) && !defined(_WIN32) && \
    (defined(__GNUC__) || defined(__clang__))
#define QUENDLE_HAVE_AVX2_DISPATCH 1
#endif

namespace Quendle::detail {

#if defined(QUENDLE_PORTABLE)
inline constexpr bool kLittleEndianWords = false;
#else
inline constexpr bool kLittleEndianWords = std::endian::native == std::endian::little;
#endif

}  // namespace Quendle::detail
