// SPDX-License-Identifier: MIT
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "FindingWriter.h"

namespace Quendle::tool {

namespace {

class GnuWriter final : public FindingWriter {
public:
    explicit GnuWriter(Output& out) : m_out(out) {}

    void BeginFile(const std::string& name) override { m_file = name; }

    // Written straight into the output, the common case; a line longer than the output's
    // buffer (a very long file name) is built aside.
    void Finding(const CheckFinding& f) override {
        const std::string_view level = LevelName(f.level);
        const std::size_t most =
            m_file.size() + f.message.size() + level.size() + f.rule.size() + 2 * kDigits + 8;
        char* const begin = most <= Output::kCapacity ? m_out.Reserve(most)
                                                      : (m_aside.resize(most), m_aside.data());
        char* out = Put(begin, m_file);
        *out++ = ':';
        out = PutCount(out, f.line);
        *out++ = ':';
        out = PutCount(out, f.displayColumn);
        out = Put(out, ": ");
        out = Put(out, level);
        out = Put(out, ": ");
        out = Put(out, f.message);
        out = Put(out, " [");
        out = Put(out, f.rule);
        out = Put(out, "]\n");
        if (begin == m_aside.data()) {
            m_out.Append(begin, static_cast<std::size_t>(out - begin));
        } else {
            m_out.Commit(out);
        }
    }

    void EndFile(const CheckSummary&, const std::string*) override {}
    void End() override {}

private:
    static constexpr std::size_t kDigits = 20;  // of the largest 64-bit count

    // Line and column numbers, which have room for kDigits: most columns are 1 (the finding
    // concerns the whole line), and nearly every line number is below 10^8, whose eight
    // digits are made in pairs at once and copied whole, the leading zeros skipped.
    static char* PutCount(char* out, std::uint64_t value) noexcept {
        if (value < 10) {
            *out = static_cast<char>('0' + value);
            return out + 1;
        }
        if (value >= 100000000) {
            return std::to_chars(out, out + kDigits, value).ptr;
        }
        static constexpr char kPairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        const auto v = static_cast<std::uint32_t>(value);
        const std::uint32_t high = v / 10000;
        const std::uint32_t low = v % 10000;
        char digits[16] = {};  // eight, and room to copy eight from any of them
        std::memcpy(digits, kPairs + std::size_t{2} * (high / 100), 2);
        std::memcpy(digits + 2, kPairs + std::size_t{2} * (high % 100), 2);
        std::memcpy(digits + 4, kPairs + std::size_t{2} * (low / 100), 2);
        std::memcpy(digits + 6, kPairs + std::size_t{2} * (low % 100), 2);
        const std::size_t count = 2 + std::size_t{v >= 100} + std::size_t{v >= 1000} +
                                  std::size_t{v >= 10000} + std::size_t{v >= 100000} +
                                  std::size_t{v >= 1000000} + std::size_t{v >= 10000000};
        std::memcpy(out, digits + 8 - count, 8);
        return out + count;
    }

    static char* Put(char* out, std::string_view text) noexcept {
        std::memcpy(out, text.data(), text.size());
        return out + text.size();
    }

    Output& m_out;
    std::string m_file;
    std::string m_aside;
};

}  // namespace

std::unique_ptr<FindingWriter> MakeGnuWriter(Output& out) {
    return std::make_unique<GnuWriter>(out);
}

}  // namespace Quendle::tool
