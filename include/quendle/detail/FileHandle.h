// SPDX-License-Identifier: MIT
#pragma once

// An open C stream that closes itself: the one file handle of the library, its program and
// its bindings.

#include <cstdio>
#include <memory>

namespace Quendle::detail {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

/// An open C stream, closed when the handle goes.
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace Quendle::detail
