// SPDX-License-Identifier: MIT
#include "ScriptInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__GLIBC__)
#include <iconv.h>
#endif

namespace Quendle::tool {

namespace {

constexpr std::size_t kSampleSize = 64 << 10;
constexpr std::size_t kInSize = 64 << 10;
constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

}  // namespace

#if defined(__GLIBC__)

namespace {

iconv_t Converter(void* handle) noexcept {
    return static_cast<iconv_t>(handle);
}

// iconv_open's failure is the descriptor (iconv_t)-1.
bool Opened(iconv_t converter) noexcept {
    return converter != reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
}

ssize_t ReadScript(void* cookie, char* buffer, std::size_t size) noexcept {
    return static_cast<ssize_t>(static_cast<ScriptInput*>(cookie)->Read(buffer, size));
}

}  // namespace

bool ScriptInput::Known(const std::string& name) {
    const iconv_t converter = iconv_open("UTF-8", name.c_str());
    if (!Opened(converter)) {
        return false;
    }
    iconv_close(converter);
    return true;
}

ScriptInput::ScriptInput(std::FILE* raw, const std::string& encoding) : m_raw(raw) {
    // Nothing has been read through it yet. Unbuffered, its large reads go straight into
    // the reader's buffer instead of a few kilobytes at a time through its own.
    std::setvbuf(raw, nullptr, _IONBF, 0);
    // Up to three bytes, or fewer at the end: enough for any mark.
    char head[3];
    std::size_t got = 0;
    while (got < sizeof head) {
        const std::size_t read = std::fread(head + got, 1, sizeof head - got, raw);
        if (read == 0) {
            break;
        }
        got += read;
    }
    if (got == 0 && std::ferror(raw) != 0) {
        return;  // errno tells why
    }
    m_head.assign(head, got);
    Keep(head, got);
    const std::string_view start(m_head);
    if (start.substr(0, 2) == "\xFF\xFE" || start.substr(0, 2) == "\xFE\xFF") {
        m_from = start[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
        m_head.erase(0, 2);
    } else if (start.substr(0, 3) != kUtf8Mark && !encoding.empty()) {
        m_from = encoding;
    }
    if (!m_from.empty()) {
        const iconv_t converter = iconv_open("UTF-8", m_from.c_str());
        if (!Opened(converter)) {
            return;
        }
        m_converter = converter;
        m_in.resize(kInSize);
        m_out.resize(kInSize * 2);
    }
    cookie_io_functions_t functions{};
    functions.read = &ReadScript;
    m_stream = fopencookie(this, "rb", functions);
    if (m_stream != nullptr) {
        // A buffer of its own: without one the C library reads a custom stream a byte at a
        // time. Reads as large as the buffer go past it, straight into the reader's.
        m_streamBuffer.resize(kInSize);
        std::setvbuf(m_stream, m_streamBuffer.data(), _IOFBF, m_streamBuffer.size());
    }
}

ScriptInput::~ScriptInput() {
    if (m_stream != nullptr) {
        std::fclose(m_stream);
    }
    if (m_converter != nullptr) {
        iconv_close(Converter(m_converter));
    }
}

void ScriptInput::Keep(const char* data, std::size_t size) {
    if (m_sample.size() < kSampleSize) {
        m_sample.append(data, std::min(size, kSampleSize - m_sample.size()));
    }
}

long ScriptInput::ReadRaw(char* buffer, std::size_t size) noexcept {
    if (!m_head.empty()) {
        const std::size_t take = std::min(size, m_head.size());
        std::memcpy(buffer, m_head.data(), take);
        m_head.erase(0, take);
        return static_cast<long>(take);
    }
    errno = 0;
    const std::size_t read = std::fread(buffer, 1, size, m_raw);
    if (read == 0 && std::ferror(m_raw) != 0) {
        if (errno == 0) {
            errno = EIO;
        }
        return -1;
    }
    Keep(buffer, read);
    return static_cast<long>(read);
}

long ScriptInput::Read(char* buffer, std::size_t size) noexcept {
    if (m_converter == nullptr) {
        return ReadRaw(buffer, size);
    }
    if (m_outBegin == m_outEnd && !Convert()) {
        return -1;
    }
    const std::size_t take = std::min(size, m_outEnd - m_outBegin);
    std::memcpy(buffer, m_out.data() + m_outBegin, take);
    m_outBegin += take;
    return static_cast<long>(take);
}

// Fills the output buffer with UTF-8, at least one byte unless the script has ended.
bool ScriptInput::Convert() noexcept {
    m_outBegin = m_outEnd = 0;
    if (!m_markGiven) {
        std::memcpy(m_out.data(), kUtf8Mark, 3);
        m_outEnd = 3;
        m_markGiven = true;
    }
    while (m_outEnd == 0) {
        if (m_inSize == 0 || m_cut) {
            if (m_rawEnded) {
                if (m_inSize == 0) {
                    return true;  // the end
                }
                errno = EILSEQ;  // a character cut by the script's end
                return false;
            }
            const long read = ReadRaw(m_in.data() + m_inSize, m_in.size() - m_inSize);
            if (read < 0) {
                return false;
            }
            m_rawEnded = read == 0;
            m_inSize += static_cast<std::size_t>(read);
            m_cut = false;
            continue;
        }
        char* in = m_in.data();
        std::size_t inLeft = m_inSize;
        char* out = m_out.data() + m_outEnd;
        std::size_t outLeft = m_out.size() - m_outEnd;
        errno = 0;
        const std::size_t converted = iconv(Converter(m_converter), &in, &inLeft, &out, &outLeft);
        const int error = errno;
        m_outEnd = m_out.size() - outLeft;
        std::memmove(m_in.data(), in, inLeft);
        m_inSize = inLeft;
        if (converted != static_cast<std::size_t>(-1) || error == E2BIG) {
            continue;
        }
        if (error == EINVAL) {
            m_cut = true;  // the rest of the character is still to be read
            continue;
        }
        if (m_outEnd == 0) {
            errno = EILSEQ;  // a byte that is not of the encoding
            return false;
        }
    }
    return true;
}

#else

bool ScriptInput::Known(const std::string&) {
    return false;
}

ScriptInput::ScriptInput(std::FILE* raw, const std::string&) : m_raw(raw), m_stream(raw) {
}

ScriptInput::~ScriptInput() = default;

long ScriptInput::Read(char*, std::size_t) noexcept {
    return 0;
}

long ScriptInput::ReadRaw(char*, std::size_t) noexcept {
    return 0;
}

bool ScriptInput::Convert() noexcept {
    return false;
}

void ScriptInput::Keep(const char*, std::size_t) {
}

#endif

std::string GuessEncoding(std::string_view sample) {
    // UTF-16 of text in Latin letters: every other byte is 0.
    std::size_t zeroEven = 0;
    std::size_t zeroOdd = 0;
    for (std::size_t i = 0; i < sample.size(); ++i) {
        if (sample[i] == '\0') {
            ++(i % 2 == 0 ? zeroEven : zeroOdd);
        }
    }
    const std::size_t pairs = sample.size() / 2;
    if (pairs >= 4 && std::max(zeroEven, zeroOdd) * 4 >= pairs) {
        return zeroOdd > zeroEven ? "UTF-16LE" : "UTF-16BE";
    }
    // Text in Windows-1252 is mostly bytes above 7F that do not form UTF-8, and never one of
    // the five it leaves undefined; UTF-8 text with a stray byte is mostly well-formed.
    std::size_t wellFormed = 0;
    std::size_t stray = 0;
    std::size_t letters = 0;  // ASCII ones
    std::size_t high = 0;     // bytes above 7F
    bool undefined = false;
    for (std::size_t i = 0; i < sample.size();) {
        const auto byte = static_cast<unsigned char>(sample[i]);
        if (byte < 0x80) {
            letters += (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z' ? 1 : 0;
            ++i;
            continue;
        }
        ++high;
        undefined = undefined || byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 ||
                    byte == 0x9D;
        const std::size_t length = byte >= 0xF0 && byte <= 0xF4   ? 4
                                   : byte >= 0xE0 && byte <= 0xEF ? 3
                                   : byte >= 0xC2 && byte <= 0xDF ? 2
                                                                  : 0;
        if (length != 0 && i + length > sample.size()) {
            break;  // cut by the end of the sample
        }
        bool whole = length != 0;
        for (std::size_t k = 1; whole && k < length; ++k) {
            whole = (static_cast<unsigned char>(sample[i + k]) & 0xC0) == 0x80;
        }
        ++(whole ? wellFormed : stray);
        i += whole ? length : 1;
    }
    if (stray <= wellFormed) {
        return {};
    }
    // Western European text is mostly ASCII letters with an accented one here and there;
    // text in Cyrillic, Greek or Hebrew code pages is mostly bytes above 7F.
    return !undefined && high * 2 < letters ? "Windows-1252" : "a single-byte encoding";
}

std::string EncodingOption(const std::string& guess) {
    if (guess == "UTF-16LE") {
        return "utf-16le";
    }
    if (guess == "UTF-16BE") {
        return "utf-16be";
    }
    if (guess == "Windows-1252") {
        return "cp1252";
    }
    return guess.empty() ? std::string() : "NAME";
}

}  // namespace Quendle::tool
