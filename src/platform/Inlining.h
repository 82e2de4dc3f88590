// SPDX-License-Identifier: MIT
#pragma once

// Hints to the compilers that take them about what to inline, for the paths that run for
// every line of a script or every packet of a stream.

// Keeps a rare path out of line, so that the common path around it stays small enough for
// the compiler to inline, and needs few registers saved on its way in and out.
#if defined(__GNUC__) || defined(__clang__)
#define QUENDLE_OUT_OF_LINE [[gnu::noinline]]
#else
#define QUENDLE_OUT_OF_LINE
#endif

// Keeps a small step of the common path inline wherever it is called: the compiler would
// otherwise weigh the step against all its callers and call it instead.
#if defined(__GNUC__) || defined(__clang__)
#define QUENDLE_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define QUENDLE_ALWAYS_INLINE inline
#endif
