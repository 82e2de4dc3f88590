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

    // Line and column numbers, which have room for kDigits; most columns are 1 (the finding
    // concerns the whole line).
    static char* PutCount(char* out, std::uint64_t value) noexcept {
        if (value < 10) {
            *out = static_cast<char>('0' + value);
            return out + 1;
        }
        return std::to_chars(out, out + kDigits, value).ptr;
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
