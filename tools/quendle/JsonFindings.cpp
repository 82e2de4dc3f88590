// SPDX-License-Identifier: MIT
#include "FindingWriter.h"
#include "Json.h"

namespace Quendle::tool {

namespace {

// Builds one JSON document on the output piece by piece: the constructor opens the object and its
// list of files, and End closes both. For each file the calls come as BeginFile, then Finding once
// per finding, then EndFile. A file's text collects in m_text and goes out at the end of each
// call, while two flags decide whether a comma, or the opening of the findings list, is due.
class JsonWriter final : public FindingWriter {
public:
    explicit JsonWriter(Output& out) : m_out(out) { m_out.Append(std::string("{\"files\": [")); }

    void BeginFile(const std::string& name) override {
        m_text = m_firstFile ? "\n  {\"file\": " : ",\n  {\"file\": ";
        AppendJsonString(m_text, name);
        m_out.Append(m_text);
        m_firstFile = false;
        m_firstFinding = true;
    }

    // Built in a buffer kept from finding to finding.
    void Finding(const CheckFinding& f) override {
        std::string& out = m_text;
        out = m_firstFinding ? ", \"findings\": [\n    {\"line\": " : ",\n    {\"line\": ";
        m_firstFinding = false;
        detail::AppendJsonNumber(out, f.line);
        out += ", \"column\": ";
        detail::AppendJsonNumber(out, f.displayColumn);
        out += ", \"code_point_column\": ";
        detail::AppendJsonNumber(out, f.column);
        out += ", \"level\": \"";
        out += LevelName(f.level);
        out += "\", \"rule\": ";
        AppendJsonString(out, f.rule);
        out += ", \"cue\": ";
        // A cue of 0 is written as null, so 0 does not appear as a cue's number.
        if (f.cue == 0) {
            out += "null";
        } else {
            detail::AppendJsonNumber(out, f.cue);
        }
        out += ", \"message\": ";
        AppendJsonString(out, f.message);
        out += '}';
        m_out.Append(m_text);
    }

    // A script that could not be read has an "error" instead of its count of cues (and no
    // findings, unless it failed part of the way).
    void EndFile(const CheckSummary& summary, const std::string* error) override {
        // Three cases: findings already written need just their closing ']'; none and no error
        // gives an empty list; none and an error leaves the "findings" key out.
        m_text = m_firstFinding ? (error != nullptr ? "" : ", \"findings\": [") : "";
        if (!m_firstFinding || error == nullptr) {
            m_text += ']';
        }
        if (error != nullptr) {
            m_text += ", \"error\": ";
            AppendJsonString(m_text, *error);
        } else {
            m_text += ", \"cues\": ";
            detail::AppendJsonNumber(m_text, summary.cues);
        }
        m_text += '}';
        m_out.Append(m_text);
    }

    void End() override { m_out.Append(std::string("]}\n")); }

private:
    Output& m_out;
    std::string m_text;
    bool m_firstFile = true;
    bool m_firstFinding = true;
};

}  // namespace

std::unique_ptr<FindingWriter> MakeJsonWriter(Output& out) {
    return std::make_unique<JsonWriter>(out);
}

}  // namespace Quendle::tool
