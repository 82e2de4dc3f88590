// SPDX-License-Identifier: MIT
#pragma once

// What a C entry point returns when the library beneath it throws: no exception crosses the
// interface.

#include <quendle/quendle.h>

#include <cerrno>
#include <new>

namespace Quendle::capi {

/// Runs `call`, which returns a status of the interface, and turns what it throws into one:
/// QUENDLE_ERR_INTERNAL, with errno ENOMEM where memory ran out.
template <class Call>
int StatusOf(const Call& call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    } catch (...) {
    }
    return QUENDLE_ERR_INTERNAL;
}

}  // namespace Quendle::capi
