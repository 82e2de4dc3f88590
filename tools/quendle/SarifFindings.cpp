// SPDX-License-Identifier: MIT
#include <quendle/Version.h>

#include <vector>

#include "FindingWriter.h"
#include "Json.h"

namespace Quendle::tool {

namespace {

// A file name as a URI reference: a relative path stays relative, an absolute one becomes a
// file: URI; every byte outside the unreserved characters and '/' is percent-encoded, so
// that names with spaces, '#', '%', other scripts or bytes that are not UTF-8 all keep
// what they are.
std::string UriReference(const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string path = name;
#if defined(_WIN32)
    // Done on Windows alone; elsewhere a backslash is an ordinary character in a file name and is
    // encoded as %5C.
    for (char& c : path) {
        c = c == '\\' ? '/' : c;
    }
    const bool absolute = path.size() >= 3 && path[1] == ':' && path[2] == '/';
    std::string uri = absolute ? "file:///" : "";
#else
    const bool absolute = !path.empty() && path[0] == '/';
    std::string uri = absolute ? "file://" : "";
#endif
    for (const char c : path) {
        // Plain char may be signed, and a negative value would give kHex an index outside its
        // digits. As unsigned, the byte 0xC3 becomes %C3.
        const auto byte = static_cast<unsigned char>(c);
        // A colon is kept only in an absolute name, where a drive letter needs it; a relative a:b
        // becomes a%3Ab.
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                           c == '~' || c == '/' || (absolute && c == ':');
        if (plain) {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0xF];
        }
    }
    // A relative name whose first segment holds a colon would read as a scheme.
    if (!absolute && uri.find(':') != std::string::npos) {
        uri.insert(0, "./");
    }
    return uri;
}

// Writes one JSON document in pieces, so the order of calls matters. The constructor leaves the
// results array open, BeginFile sets the location that Finding and EndFile use, and End closes
// everything. Without End, the output is not valid JSON.
class SarifWriter final : public FindingWriter {
public:
    explicit SarifWriter(Output& out) : m_out(out) {
        std::size_t count = 0;
        const CheckRuleInfo* rules = CScriptCheck::Rules(count);
        std::string head =
            "{\"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\", \"version\": "
            "\"2.1.0\", \"runs\": [{\"tool\": {\"driver\": {\"name\": \"quendle\", \"version\": ";
        // AppendJsonString supplies the quotes as well as the escaping. LevelName's text is
        // instead placed between quotes written by hand, so level names must need no escaping.
        AppendJsonString(head, Version());
        head += ", \"rules\": [";
        for (std::size_t i = 0; i < count; ++i) {
            const CheckRuleInfo& rule = rules[i];
            head += i == 0 ? "\n  {\"id\": " : ",\n  {\"id\": ";
            AppendJsonString(head, rule.id);
            head += ", \"shortDescription\": {\"text\": ";
            AppendJsonString(head, rule.summary);
            head += "}, \"fullDescription\": {\"text\": ";
            AppendJsonString(
                head, std::string(rule.quality ? "A quality rule: "
                                               : "What the conversion loses or gets wrong: ") +
                          rule.summary + ".");
            head += "}, \"help\": {\"text\": ";
            AppendJsonString(
                head, std::string("'quendle check --help' lists the rules; "
                                  "--disable=") +
                          rule.id + " turns this one off" +
                          (rule.quality ? ", and the profile or its option sets its limit." : "."));
            head += "}, \"defaultConfiguration\": {\"level\": \"";
            head += LevelName(rule.level);
            head += "\"}}";
        }
        // Declares that columns count code points, so the column of each CheckFinding has to be
        // counted that way, not in bytes or UTF-16 units.
        head += "]}}, \"columnKind\": \"unicodeCodePoints\", \"results\": [";
        m_out.Append(head);
    }

    void BeginFile(const std::string& name) override {
        // Encoded once per file, and stored with its JSON quotes so that it can be pasted in
        // unchanged.
        m_uri.clear();
        AppendJsonString(m_uri, name == "-" ? "-" : UriReference(name));
    }

    // Built in a buffer kept from finding to finding.
    void Finding(const CheckFinding& f) override {
        std::string& out = m_text;
        out = m_firstResult ? "\n  {\"ruleId\": " : ",\n  {\"ruleId\": ";
        // Not reset by BeginFile, because the findings of all files share one array and only its
        // very first element goes without a comma.
        m_firstResult = false;
        AppendJsonString(out, f.rule);
        out += ", \"level\": \"";
        out += LevelName(f.level);
        out += "\", \"message\": {\"text\": ";
        AppendJsonString(out, f.message);
        out += "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": ";
        out += m_uri;
        out += "}, \"region\": {\"startLine\": ";
        detail::AppendJsonNumber(out, f.line);
        out += ", \"startColumn\": ";
        detail::AppendJsonNumber(out, f.column);
        out += "}}}]}";
        m_out.Append(m_text);
    }

    // Errors are held back until End, since the notifications come after the results array, which
    // is still being written. A file without an error adds nothing.
    void EndFile(const CheckSummary&, const std::string* error) override {
        if (error == nullptr) {
            return;
        }
        std::string note = m_notifications.empty() ? "\n  {" : ",\n  {";
        note += "\"level\": \"error\", \"message\": {\"text\": ";
        AppendJsonString(note, *error);
        note += "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": ";
        note += m_uri;
        note += "}}}]}";
        m_notifications += note;
        // Only a file's error marks the run as unsuccessful; findings, however severe, do not.
        m_failed = true;
    }

    void End() override {
        std::string tail = "], \"invocations\": [{\"executionSuccessful\": ";
        tail += m_failed ? "false" : "true";
        tail += ", \"toolExecutionNotifications\": [";
        tail += m_notifications;
        // Closes, in turn, the notifications, the invocation and its array, the run and its array,
        // and the document.
        tail += "]}]}]}\n";
        m_out.Append(tail);
    }

private:
    // Held by reference, so the Output must outlive the writer.
    Output& m_out;
    std::string m_uri;
    std::string m_text;
    std::string m_notifications;
    bool m_firstResult = true;
    bool m_failed = false;
};

}  // namespace

std::unique_ptr<FindingWriter> MakeSarifWriter(Output& out) {
    return std::make_unique<SarifWriter>(out);
}

}  // namespace Quendle::tool
