// The annotated views: the segments of a frame as indented JSON for tools, and as a
// hex dump with a segment table for people.
#include "render/annotated_views.hpp"

#include "render/annotate.hpp"
#include "render/json_sinks.hpp"
#include "render/terminal_text.hpp"

namespace vovudiza {

namespace {

// Error code attached to every annotation failure these views return.
constexpr std::string_view kAnnotationFailed = "annotation.failed";
// Written into each JSON document as schema_version.
constexpr std::uint64_t kSchemaVersion = 3;

// Wraps annotate_frame's error text in a coded ApiError.
std::expected<Segments, ApiError> annotate_or_fail(ByteSpan frame, bool plaintext_copy = false) {
    auto segments = annotate_frame(frame, plaintext_copy);
    if (!segments) return std::unexpected(ApiError::coded(kAnnotationFailed, std::move(segments.error())));
    return std::move(*segments);
}

// Members in ascending name order, at every level.
void write_segments(PrettyJsonSink& sink, const Segments& segments) {
    // Each segment becomes an object with keys detail, end, group, kind, layer and start, in that
    // order; group is null for segments outside a data record.
    sink.key("segments");
    sink.begin_array();
    for (const AnnotationSegment& s : segments) {
        sink.begin_object();
        sink.key("detail");
        sink.text(s.detail);
        sink.key("end");
        sink.integer(s.end);
        sink.key("group");
        if (s.group) {
            sink.integer(*s.group);
        } else {
            sink.null();
        }
        sink.key("kind");
        sink.trusted_text(segment_kind_serialized_name(s.kind));
        sink.key("layer");
        sink.trusted_text(segment_layer_name(s.layer));
        sink.key("start");
        sink.integer(s.start);
        sink.end_object();
    }
    sink.end_array();
}

// Each byte as a decimal integer, e.g. 0x68 as 104.
void write_bytes(PrettyJsonSink& sink, ByteSpan bytes) {
    sink.key("bytes");
    sink.begin_array();
    for (std::uint8_t b : bytes) sink.integer(b);
    sink.end_array();
}

// Appends `text` and pads it with spaces to `width` characters; a longer text is kept whole.
void append_padded(std::string& out, std::string_view text, std::size_t width) {
    out.append(text);
    std::size_t chars = 0;
    // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so "─", three bytes
    // long, counts as one column.
    for (char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (chars < width) out.append(width - chars, ' ');
}

// At least `digits` uppercase hexadecimal digits.
void append_hex_offset(std::string& out, std::uint64_t value, int digits) {
    // Digits are produced least significant first and emitted in reverse; 16 digits cover a 64-bit
    // value. Example: 0x1A with 4 digits gives "001A".
    char buf[16];
    int n = 0;
    do {
        buf[n++] = kHexUpper[value & 0x0F];
        value >>= 4;
    } while (value != 0 || n < digits);
    while (n != 0) out.push_back(buf[--n]);
}

void append_hex_dump(std::string& out, ByteSpan bytes) {
    out.append("Hex Dump:\n");
    append_repeated(out, "─", 68);
    out.push_back('\n');
    // Rows of 16 bytes: a four-digit offset, the hex bytes with an extra space after the eighth,
    // then the characters.
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        const ByteSpan row = bytes.subspan(line, std::min<std::size_t>(16, bytes.size() - line));
        out.append("  ");
        append_hex_offset(out, line, 4);
        out.append("  ");
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i == 8) out.push_back(' ');
            append_hex_byte(out, row[i]);
            out.push_back(' ');
        }
        // Pads short rows to full width, three columns per missing byte plus the mid-row space
        // when the row never reached it, so the character column lines up.
        out.append(3 * (16 - row.size()), ' ');
        if (row.size() <= 8) out.push_back(' ');
        out.push_back(' ');
        for (std::uint8_t b : row) {
            // Printable ASCII is shown as is, any other byte as a middle dot.
            if (b >= 32 && b <= 126) {
                out.push_back(static_cast<char>(b));
            } else {
                out.append("·");
            }
        }
        out.push_back('\n');
    }
    out.push_back('\n');
}

void append_segment_line(std::string& out, const AnnotationSegment& s, ByteSpan bytes) {
    std::string offset = "[";
    append_hex_offset(offset, s.start, 2);
    // Single bytes show as [0A], longer ranges as [0A..0C] with the exclusive end.
    if (s.end - s.start != 1) {
        offset.append("..");
        append_hex_offset(offset, s.end, 2);
    }
    offset.push_back(']');

    std::string hex;
    // A segment starting past the supplied bytes gets an empty hex column.
    if (s.start < bytes.size()) {
        const std::uint64_t last = std::min<std::uint64_t>(s.end, bytes.size());
        const std::uint64_t shown = std::min<std::uint64_t>(last - s.start, 8);
        for (std::uint64_t i = 0; i < shown; ++i) {
            append_hex_byte(hex, bytes[s.start + i]);
            hex.push_back(' ');
        }
        // At most eight bytes are shown; longer segments end in "...", otherwise the trailing
        // space is dropped.
        if (s.end - s.start > 8) {
            hex.append("...");
        } else if (!hex.empty()) {
            hex.pop_back();
        }
    }

    out.append("│  ");
    append_padded(out, offset, 10);
    out.push_back(' ');
    append_padded(out, hex, 24);
    out.push_back(' ');
    append_padded(out, segment_kind_display_name(s.kind), 22);
    out.push_back(' ');
    append_terminal_safe(out, s.detail);  // details carry telegram text
    out.push_back('\n');
}

}  // namespace

std::expected<std::string, ApiError> render_annotated_json(ByteSpan frame, const SecretKey* key) {
    // The received frame is annotated first, so a frame that cannot be annotated fails before any
    // decryption is tried.
    auto original = annotate_or_fail(frame);
    if (!original) return std::unexpected(std::move(original.error()));

    std::optional<Bytes> copy;
    // Without a key, or when decryption yields nothing, copy stays empty and the output reads
    // decrypted false.
    if (key != nullptr) copy = decrypted_frame_copy(frame, *key);

    std::string out;
    PrettyJsonSink sink(out);
    sink.begin_object();
    // With a copy, the top-level bytes and segments describe the decrypted copy and the received
    // frame moves under "original"; keys still come in ascending order.
    if (copy) {
        auto decrypted = annotate_or_fail(*copy, true);
        if (!decrypted) return std::unexpected(std::move(decrypted.error()));
        write_bytes(sink, *copy);
        sink.key("decrypted");
        sink.boolean(true);
        sink.key("original");
        sink.begin_object();
        write_bytes(sink, frame);
        write_segments(sink, *original);
        sink.end_object();
        sink.key("schema_version");
        sink.integer(kSchemaVersion);
        write_segments(sink, *decrypted);
    } else {
        write_bytes(sink, frame);
        sink.key("decrypted");
        sink.boolean(false);
        sink.key("schema_version");
        sink.integer(kSchemaVersion);
        write_segments(sink, *original);
    }
    sink.end_object();
    return out;
}

std::expected<std::string, ApiError> render_annotated_text(ByteSpan frame) {
    auto segments = annotate_or_fail(frame);
    if (!segments) return std::unexpected(std::move(segments.error()));

    std::string out;
    out.reserve(256 + frame.size() * 8 + segments->size() * 96);
    append_hex_dump(out, frame);

    append_padded(out, "Offset", 12);
    out.push_back(' ');
    append_padded(out, "Hex", 24);
    out.push_back(' ');
    append_padded(out, "Kind", 22);
    out.append(" Detail\n");
    append_repeated(out, "─", 12);
    out.push_back(' ');
    append_repeated(out, "─", 24);
    out.push_back(' ');
    append_repeated(out, "─", 22);
    out.push_back(' ');
    append_repeated(out, "─", 26);
    out.push_back('\n');

    // Both start empty, so the first segment always opens a layer heading.
    std::optional<SegmentLayer> layer;
    std::optional<std::uint64_t> group;
    for (const AnnotationSegment& s : *segments) {
        if (layer != s.layer) {
            layer = s.layer;
            // Reset so the first record of the new layer gets its heading.
            group.reset();
            out.append("┌─ ");
            out.append(segment_layer_title(s.layer));
            out.push_back(' ');
            append_repeated(out, "─", 56);
            out.push_back('\n');
        }
        // Record headings appear only for record-field segments with an ordinal, each time the
        // ordinal changes.
        if (s.layer == SegmentLayer::RecordField && s.group != group) {
            group = s.group;
            if (s.group) {
                out.append("│  ── Record ");
                append_decimal(out, *s.group);
                out.append(" ──\n");
            }
        }
        append_segment_line(out, s, frame);
    }
    return out;
}

}  // namespace vovudiza
