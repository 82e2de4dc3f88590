// SPDX-License-Identifier: MIT
#pragma once

// The rule of the C interface's size-first structs: a caller sets `size` to the sizeof of
// the struct it was built with, and the library reads or fills only that much.

#include <cstddef>

namespace Quendle::detail {

/// @return whether a size-first struct's size ends inside one of its fields, given as
///         offset and size pairs: a caller that set it so would have one field spliced
///         from two.
template <std::size_t N>
bool EndsInsideField(std::size_t size, const std::size_t (&fields)[N][2]) noexcept {
    for (const auto& field : fields) {
        if (size > field[0] && size < field[0] + field[1]) {
            return true;
        }
    }
    return false;
}

}  // namespace Quendle::detail

#define QUENDLE_FIELD(type, name) \
    { offsetof(type, name), sizeof(type::name) }
