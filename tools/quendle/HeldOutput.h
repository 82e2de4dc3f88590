// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdio>

namespace Quendle::tool {

/// Standard output as the stream of an SRT file written there: its first `hold` bytes (the
/// byte-order mark) are kept back until more follow, so that a conversion which fails
/// before its first cue (no cue at all, or a script that cannot be read) writes nothing.
/// Where the C library cannot make such a stream, Stream() is `stdout` itself.
class HeldOutput {
public:
    explicit HeldOutput(std::size_t hold) noexcept;
    ~HeldOutput();
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

    [[nodiscard]] std::FILE* Stream() const noexcept {
        return m_stream != nullptr ? m_stream : stdout;
    }
    /// @return the errno of the first write to standard output that failed, or 0. Writes
    ///         through Stream() never fail themselves.
    [[nodiscard]] int Error() const noexcept { return m_error; }

private:
    static constexpr std::size_t kMaxHold = 8;
    void Write(const char* data, std::size_t size) noexcept;
    friend struct HeldOutputAccess;

    std::size_t m_hold;
    char m_held[kMaxHold] = {};
    std::size_t m_heldSize = 0;
    bool m_released = false;
    int m_error = 0;
    std::FILE* m_stream = nullptr;
};

}  // namespace Quendle::tool
