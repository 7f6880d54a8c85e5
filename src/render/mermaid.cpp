/*
 * Builds the text of a top-down Mermaid flowchart from a CanonicalDocument. render_mermaid
 * appends, in order, a Frame subgraph, a Meter subgraph when the document has a meter identity, a
 * Security subgraph, a Data Records subgraph when there are records, and a diagnostics node when
 * there are diagnostics. Each is linked from the frame, or the records from the meter. It then
 * appends the class definitions and the class and style lines. Those lines may name only nodes
 * that were drawn, so the frame's node ids and a MeterNodes record of the optional meter nodes are
 * passed to that last step.
 */
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "render/document_texts.hpp"
#include "render/document_views.hpp"
#include "render/record_texts.hpp"

namespace vovudiza {

namespace {

// Written out verbatim and in this order. The class lines below refer to these names, and record0
// to record7 are the eight classes that records cycle through.
constexpr std::array<std::string_view, 12> kClassDefinitions{
    "    classDef frame fill:#1565c0,color:#fff,stroke:#0d47a1,stroke-width:2px\n",
    "    classDef meter fill:#2e7d32,color:#fff,stroke:#1b5e20,stroke-width:2px\n",
    "    classDef security fill:#e65100,color:#fff,stroke:#bf360c,stroke-width:2px\n",
    "    classDef record0 fill:#1565c0,color:#fff,stroke:#0d47a1,stroke-width:2px\n",
    "    classDef record1 fill:#2e7d32,color:#fff,stroke:#1b5e20,stroke-width:2px\n",
    "    classDef record2 fill:#e65100,color:#fff,stroke:#bf360c,stroke-width:2px\n",
    "    classDef record3 fill:#6a1b9a,color:#fff,stroke:#4a148c,stroke-width:2px\n",
    "    classDef record4 fill:#c62828,color:#fff,stroke:#8e0000,stroke-width:2px\n",
    "    classDef record5 fill:#00695c,color:#fff,stroke:#004d40,stroke-width:2px\n",
    "    classDef record6 fill:#f9a825,color:#000,stroke:#f57f17,stroke-width:2px\n",
    "    classDef record7 fill:#4527a0,color:#fff,stroke:#311b92,stroke-width:2px\n",
    "    classDef diagnostic fill:#b71c1c,color:#fff,stroke:#7f0000,stroke-width:2px\n",
};

// Entities for the characters that would end or break a label; a line feed becomes a space.
void mermaid_escape(std::string& out, std::string_view text) {
    // Every other byte is copied unchanged, including non-ASCII bytes. For example, a<b "c"
    // becomes a&lt;b &quot;c&quot;.
    for (char c : text) {
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '"': out.append("&quot;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '\n': out.push_back(' '); break;
            default: out.push_back(c);
        }
    }
}

// `indent` id["prefix escaped-text"]
void append_node(std::string& out, std::string_view indent, std::string_view id, std::string_view prefix,
                 std::string_view text) {
    // With indent of eight spaces, id FRAME_ADDRESS and prefix "Address · ", this writes
    // FRAME_ADDRESS["Address · 12"] on its own line. Only text is escaped; indent, id and prefix
    // go out as given.
    out.append(indent).append(id).append("[\"").append(prefix);
    mermaid_escape(out, text);
    out.append("\"]\n");
}

// Links each node to the next one: three ids give A --> B and B --> C. Zero or one id writes
// nothing.
void append_chain(std::string& out, const std::vector<std::string_view>& nodes) {
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        out.append("        ").append(nodes[i - 1]).append(" --> ").append(nodes[i]).push_back('\n');
    }
}

// Indent for every line inside a subgraph.
constexpr std::string_view kNode = "        ";

// The frame subgraph; returns its node ids in order.
std::vector<std::string_view> append_frame_subgraph(std::string& out, const CanonicalDocument& doc) {
    // FRAME_KIND is always drawn. Its label joins protocol and frame kind with a middle dot, and
    // each half is escaped on its own.
    out.append("    subgraph FRAME_SG[\"Frame\"]\n        direction LR\n");
    out.append(kNode).append("FRAME_KIND[\"");
    mermaid_escape(out, doc.protocol);
    out.append(" \u00B7 ");
    mermaid_escape(out, doc.frame.kind);
    out.append("\"]\n");
    // The ids are string literals, so the returned views stay valid after this function returns
    // and can be used later for the class line.
    std::vector<std::string_view> frame_nodes{"FRAME_KIND"};
    if (doc.frame.function) {
        append_node(out, kNode, "FRAME_FUNCTION", "Function \u00B7 ", *doc.frame.function);
        frame_nodes.push_back("FRAME_FUNCTION");
    }
    if (doc.frame.address) {
        append_node(out, kNode, "FRAME_ADDRESS", "Address \u00B7 ", *doc.frame.address);
        frame_nodes.push_back("FRAME_ADDRESS");
    }
    append_chain(out, frame_nodes);
    out.append("    end\n");
    return frame_nodes;
}

// The optional nodes of the meter subgraph that were drawn.
struct MeterNodes {
    bool type = false;
    bool version = false;
};

// ID and manufacturer are always drawn, with an "unknown" text when the helper reports no value.
// Type and version are drawn only when present, and the returned flags record which of them were
// drawn.
MeterNodes append_meter_subgraph(std::string& out, const MeterIdentity& identity) {
    MeterNodes drawn;
    std::string text;
    out.append("    subgraph METER_SG[\"Meter\"]\n        direction LR\n");
    // One buffer serves every field: the append_* helpers add to it, so it is cleared before each
    // field.
    if (!append_identity_id(text, identity)) text = "unknown";
    append_node(out, kNode, "METER_ID", "ID \u00B7 ", text);
    text.clear();
    if (!append_identity_manufacturer(text, identity)) text = "unknown manufacturer";
    append_node(out, kNode, "METER_MANUFACTURER", "Manufacturer \u00B7 ", text);
    std::vector<std::string_view> meter_nodes{"METER_ID", "METER_MANUFACTURER"};
    text.clear();
    if (append_identity_device_type(text, identity)) {
        drawn.type = true;
        append_node(out, kNode, "METER_TYPE", "Type \u00B7 ", text);
        meter_nodes.push_back("METER_TYPE");
    }
    if (identity.version) {
        drawn.version = true;
        text.clear();
        append_decimal(text, *identity.version);
        append_node(out, kNode, "METER_VERSION", "Version \u00B7 ", text);
        meter_nodes.push_back("METER_VERSION");
    }
    append_chain(out, meter_nodes);
    // Closes the subgraph and hangs it below the frame.
    out.append("    end\n    FRAME_SG --> METER_SG\n");
    return drawn;
}

// Always drawn: both nodes go out with no prefix, mode linked to state, and the subgraph sits
// below the frame.
void append_security_subgraph(std::string& out, const SecuritySection& security) {
    out.append("    subgraph SECURITY_SG[\"Security\"]\n        direction LR\n");
    append_node(out, kNode, "SECURITY_MODE", "", payload_protection_text(security));
    append_node(out, kNode, "SECURITY_STATE", "", security.decryption_state);
    out.append("        SECURITY_MODE --> SECURITY_STATE\n    end\n    FRAME_SG --> SECURITY_SG\n");
}

// One node per record, kept in order by invisible links; hung below the meter when there is one.
void append_records_subgraph(std::string& out, const std::vector<DataRecord>& records, bool below_meter) {
    // The title carries the record count, for example Data Records · 3. Callers call this only
    // with records present.
    out.append("    subgraph RECORDS_SG[\"Data Records \u00B7 ");
    append_decimal(out, records.size());
    out.append("\"]\n        direction LR\n");
    std::string text;
    // Node ids are R followed by the record's index, so R0, R1 and so on; the class lines rebuild
    // the same ids.
    for (std::size_t i = 0; i < records.size(); ++i) {
        out.append(kNode).push_back('R');
        append_decimal(out, i);
        out.append("[\"");
        text.clear();
        append_reading_text(text, records[i]);
        mermaid_escape(out, text);
        out.append("\"]\n");
    }
    // The ~~~ links chain R0 to R1 to R2 and so on, n records giving n-1 lines, so the records
    // keep their order.
    for (std::size_t i = 1; i < records.size(); ++i) {
        out.append(kNode).push_back('R');
        append_decimal(out, i - 1);
        out.append(" ~~~ R");
        append_decimal(out, i);
        out.push_back('\n');
    }
    out.append("    end\n");
    // With a meter subgraph the records hang below it; otherwise they hang below the frame.
    out.append(below_meter ? "    METER_SG --> RECORDS_SG\n" : "    FRAME_SG --> RECORDS_SG\n");
}

// Needs at least one diagnostic, since it reads front(). The label shows only the count and the
// first code, for example 2 diagnostic(s) · followed by that code.
void append_diagnostics_node(std::string& out, const std::vector<Diagnostic>& diagnostics) {
    out.append("    DIAG[\"");
    append_decimal(out, diagnostics.size());
    out.append(" diagnostic(s) \u00B7 ");
    mermaid_escape(out, diagnostics.front().code);
    out.append("\"]\n    FRAME_SG --> DIAG\n");
}

// The class definitions, each drawn node's class and the subgraph styles.
void append_classes_and_styles(std::string& out, const CanonicalDocument& doc,
                               const std::vector<std::string_view>& frame_nodes,
                               const std::optional<MeterNodes>& meter) {
    // A blank line separates the graph from the styling.
    out.push_back('\n');
    for (std::string_view line : kClassDefinitions) out.append(line);
    out.append("    class ");
    // Joins the frame ids with commas, for example FRAME_KIND,FRAME_ADDRESS when no function node
    // was drawn.
    for (std::size_t i = 0; i < frame_nodes.size(); ++i) {
        if (i != 0) out.push_back(',');
        out.append(frame_nodes[i]);
    }
    out.append(" frame\n");
    // Only meter nodes that were drawn are named, which is why MeterNodes is carried here.
    if (meter) {
        out.append("    class METER_ID,METER_MANUFACTURER meter\n");
        if (meter->type) out.append("    class METER_TYPE meter\n");
        if (meter->version) out.append("    class METER_VERSION meter\n");
    }
    out.append("    class SECURITY_MODE,SECURITY_STATE security\n");
    for (std::size_t i = 0; i < doc.records.size(); ++i) {
        out.append("    class R");
        append_decimal(out, i);
        out.append(" record");
        // Record 9 gets record1, record 10 gets record2.
        append_decimal(out, i % 8);  // colours cycle with the index, not the position
        out.push_back('\n');
    }
    // The DIAG class and the RECORDS_SG style are written only under the same conditions that drew
    // those nodes. SECURITY_SG is styled unconditionally, as it is always drawn.
    if (!doc.diagnostics.empty()) out.append("    class DIAG diagnostic\n");
    out.append("    style FRAME_SG fill:#e8f1fb,stroke:#1565c0,color:#0d1117\n");
    if (meter) out.append("    style METER_SG fill:#e8f5e9,stroke:#2e7d32,color:#0d1117\n");
    out.append("    style SECURITY_SG fill:#fff3e0,stroke:#e65100,color:#0d1117\n");
    if (!doc.records.empty()) out.append("    style RECORDS_SG fill:#f3e5f5,stroke:#6a1b9a,color:#0d1117\n");
}

}  // namespace

// Order matters: the records' parent depends on whether the meter was drawn, and styling comes
// last because it names nodes from every earlier step.
std::string render_mermaid(const CanonicalDocument& doc) {
    std::string out = "flowchart TD\n";
    const std::vector<std::string_view> frame_nodes = append_frame_subgraph(out, doc);
    std::optional<MeterNodes> meter;
    if (doc.meter.identity) meter = append_meter_subgraph(out, *doc.meter.identity);
    append_security_subgraph(out, doc.security);
    if (!doc.records.empty()) append_records_subgraph(out, doc.records, meter.has_value());
    if (!doc.diagnostics.empty()) append_diagnostics_node(out, doc.diagnostics);
    append_classes_and_styles(out, doc, frame_nodes, meter);
    return out;
}

}  // namespace vovudiza
