// Every output format on arbitrary frames.
//
// Byte 0 is the selector of fuzz_decode (key, enrichment, wrapping). Byte 1 picks
// the format (bits 0-2, in the order table, json, yaml, csv, mermaid, xml,
// annotated, annotated-text) and the table width (bits 3-7: 24 + 4 × value, so
// widths below the minimum are tried too). Then the key, if any, then the frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "framing.hpp"
#include "json_check.hpp"
#include "render/render.hpp"

namespace {

using vovudiza::Bytes;
using vovudiza::ByteSpan;
using vovudiza::OutputFormat;

std::string render_to_text(ByteSpan frame, OutputFormat format, const vovudiza::RenderOptions& options, bool& ok) {
    auto rendered = vovudiza::render_frame(frame, format, options);
    ok = rendered.has_value();
    if (!rendered) {
        if (rendered.error().code.empty()) fuzzcheck::fail("error without a code", rendered.error().message, 0);
        std::string text(rendered.error().code);
        text.append(" ").append(rendered.error().message);
        fuzzcheck::require_utf8(text);
        return text;
    }
    if (format == OutputFormat::Json || format == OutputFormat::Annotated) {
        fuzzcheck::require_json(*rendered);
    } else {
        fuzzcheck::require_utf8(*rendered);
    }
    return std::move(*rendered);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t selector = data[0];
    const std::uint8_t view = data[1];
    std::size_t at = 2;
    vovudiza::RenderOptions options;
    options.include_enrichment = (selector & 0x02) != 0;
    options.width = 24 + 4 * static_cast<std::uint64_t>(view >> 3);
    std::optional<vovudiza::SecretKey> key;
    if (selector & 0x01) {
        if (size - at < vovudiza::SecretKey::kSize) return 0;
        key.emplace(std::span<const std::uint8_t, vovudiza::SecretKey::kSize>(data + at, vovudiza::SecretKey::kSize));
        options.key = &*key;
        at += vovudiza::SecretKey::kSize;
    }
    const Bytes frame = fuzzframing::wrap(ByteSpan(data + at, size - at), (selector >> 2) & 0x07, options.key);
    if (frame.empty()) return 0;  // the entry never receives empty input
    const auto format = static_cast<OutputFormat>(view & 0x07);

    bool ok_first = false;
    bool ok_second = false;
    const std::string first = render_to_text(frame, format, options, ok_first);
    // Rendering is a pure function of its input: a second run must agree.
    const std::string second = render_to_text(frame, format, options, ok_second);
    if (ok_first != ok_second || first != second) fuzzcheck::fail("two renders of one frame differ", first, 0);
    return 0;
}
