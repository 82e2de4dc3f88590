// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "caption/ByteStream.h"

namespace Quendle::test {

using detail::MemorySource;

/// Collects what is written; refuses writes once `limit` bytes have been taken.
class StringSink final : public detail::ByteSink {
public:
    explicit StringSink(std::size_t limit = std::string::npos) : m_limit(limit) {}
    bool Write(const char* data, std::size_t size) override {
        if (m_text.size() + size > m_limit) {
            return false;
        }
        m_text.append(data, size);
        m_writeEnds.push_back(m_text.size());
        return true;
    }
    [[nodiscard]] const std::string& Text() const noexcept { return m_text; }
    /// Where each write ended in Text().
    [[nodiscard]] const std::vector<std::size_t>& WriteEnds() const noexcept { return m_writeEnds; }

private:
    std::size_t m_limit;
    std::string m_text;
    std::vector<std::size_t> m_writeEnds;
};

/// A name for a row of a parameterised table that ctest -R can select: the row's number and
/// the letters and digits of its text, e.g. "r3_2_5sec" for " 2.5sec]" in row 3.
inline std::string RowName(std::size_t row, std::string_view text) {
    std::string name(1, 'r');
    name += std::to_string(row);
    bool gap = true;
    for (const char c : text.substr(0, 24)) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            if (gap) {
                name.push_back('_');
            }
            name.push_back(c);
            gap = false;
        } else {
            gap = true;
        }
    }
    return name;
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/// A path's name as UTF-8 bytes, on every platform.
inline std::string Utf8(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return {text.begin(), text.end()};
}

/// The byte-order mark that SRT files start with.
inline constexpr std::string_view kMark = "\xEF\xBB\xBF";

}  // namespace Quendle::test

namespace Quendle::test {

/// A fresh folder for one test, removed with everything in it afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        static std::atomic<unsigned> counter{0};
        const auto base = std::filesystem::temp_directory_path();
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (;;) {
            m_path =
                base / ("quendle-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
            if (std::filesystem::create_directory(m_path)) {
                break;
            }
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }

    [[nodiscard]] const std::filesystem::path& Path() const noexcept { return m_path; }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& name) const {
        return m_path / name;
    }
    /// The entries the folder holds.
    [[nodiscard]] std::size_t Count() const {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_path)) {
            ++count;
        }
        return count;
    }

private:
    std::filesystem::path m_path;
};

}  // namespace Quendle::test
