// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace Quendle::tool {

/// A script as the converter and the check read it: UTF-8. A script that starts with the
/// byte-order mark of UTF-16 (LE or BE), or one without a mark that is read with
/// --from-encoding, is turned into UTF-8 as it is read (with the UTF-8 mark in front, which
/// the reading drops); any other is handed on as it is. The library itself never transcodes.
/// A UTF-8 byte-order mark names the encoding even when --from-encoding is given.
///
/// Where the C library offers neither custom streams nor iconv, every script is handed on as
/// it is, and --from-encoding is refused.
class ScriptInput {
public:
    /// Looks at the first bytes of `raw` to decide.
    /// @param encoding the iconv name of --from-encoding, or empty.
    ScriptInput(std::FILE* raw, const std::string& encoding);
    ~ScriptInput();
    ScriptInput(const ScriptInput&) = delete;
    ScriptInput& operator=(const ScriptInput&) = delete;

    /// @return the stream to read the script from; null when it could not be made (errno).
    [[nodiscard]] std::FILE* Stream() const noexcept { return m_stream; }
    /// @return the encoding it is read from ("UTF-16LE", the --from-encoding name), or empty
    ///         when the bytes are handed on as they are.
    [[nodiscard]] const std::string& Encoding() const noexcept { return m_from; }
    /// @return the script's first bytes as read (up to 64 KiB), for GuessEncoding().
    [[nodiscard]] std::string_view Sample() const noexcept { return m_sample; }

    /// @return whether `name` is an encoding that scripts can be read from.
    [[nodiscard]] static bool Known(const std::string& name);

    /// Called by the stream: fills `buffer` with up to `size` bytes.
    /// @return the count, 0 at the end, or -1 with errno set.
    long Read(char* buffer, std::size_t size) noexcept;

private:
    long ReadRaw(char* buffer, std::size_t size) noexcept;
    bool Convert() noexcept;
    void Keep(const char* data, std::size_t size);

    std::FILE* m_raw;
    std::FILE* m_stream = nullptr;
    std::string m_from;
    void* m_converter = nullptr;  // the iconv descriptor, when transcoding
    std::string m_head;           // the bytes looked at first, not yet handed on
    std::vector<char> m_in;       // raw bytes waiting for the converter
    std::size_t m_inSize = 0;
    bool m_cut = false;       // it ends inside a character
    std::vector<char> m_out;  // UTF-8 not yet handed on
    std::size_t m_outBegin = 0;
    std::size_t m_outEnd = 0;
    bool m_markGiven = false;  // the UTF-8 mark in front of a transcoded script
    bool m_rawEnded = false;
    std::string m_sample;
    std::vector<char> m_streamBuffer;  // the stream's, given to it: the C library's is small
};

/// What a script's bytes look like when they are not UTF-8: "UTF-16LE" or "UTF-16BE" (NUL
/// bytes in every other place), "Windows-1252" (bytes above 7F that are not UTF-8, a few
/// among ASCII letters, all of them characters of that code page), "a single-byte
/// encoding" (other such bytes), or empty when nothing can be said.
[[nodiscard]] std::string GuessEncoding(std::string_view sample);

/// The --from-encoding value that goes with a guess of GuessEncoding() ("NAME" when the
/// guess names none), or empty.
[[nodiscard]] std::string EncodingOption(const std::string& guess);

}  // namespace Quendle::tool
