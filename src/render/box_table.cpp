#include "render/box_table.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

#include <utf8proc.h>

#include "render/terminal_text.hpp"

namespace vovudiza {

namespace {

// Refused as out of memory beyond this: no terminal is that wide, and the text would be
// allocated in full before any of it is shown.
constexpr std::uint64_t kMaxTableTextBytes = std::uint64_t{1} << 30;

constexpr std::string_view kHorizontal = "\u2500";
constexpr std::string_view kVertical = "\u2502";

struct BorderGlyphs {
    std::string_view left, junction, right;
};
constexpr BorderGlyphs kTopBorder{"\u250C", "\u252C", "\u2510"};
constexpr BorderGlyphs kSeparator{"\u251C", "\u253C", "\u2524"};
constexpr BorderGlyphs kBottomBorder{"\u2514", "\u2534", "\u2518"};

// Every drawing character is three bytes of UTF-8.
constexpr std::uint64_t kGlyphBytes = 3;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
}

struct Glyph {
    std::string_view bytes;  // what the cell shows
    std::uint64_t width = 0;
    std::size_t advance = 0;  // bytes consumed from the source text
};

// The character at text[at] (not a line feed) as a cell shows it.
Glyph next_glyph(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
        if (is_terminal_control(byte)) return {kReplacementCharacter, 1, 1};
        return {text.substr(at, 1), 1, 1};
    }
    utf8proc_int32_t cp = 0;
    const auto* start = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
    const utf8proc_ssize_t length = utf8proc_iterate(start, static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
    if (length <= 0) return {kReplacementCharacter, 1, 1};  // not UTF-8: one byte at a time
    const auto size = static_cast<std::size_t>(length);
    if (is_terminal_control(static_cast<char32_t>(cp))) return {kReplacementCharacter, 1, size};
    const int width = utf8proc_charwidth(cp);
    return {text.substr(at, size), static_cast<std::uint64_t>(std::max(width, 0)), size};
}

void append_border(std::string& out, const BorderGlyphs& glyphs, std::span<const std::uint64_t> widths) {
    out.append(glyphs.left);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        if (i != 0) out.append(glyphs.junction);
        append_repeated(out, kHorizontal, widths[i] + 2);
    }
    out.append(glyphs.right);
    out.push_back('\n');
}

// Bytes of one row line, cells left empty.
std::uint64_t empty_row_line_bytes(std::span<const std::uint64_t> widths) {
    std::uint64_t bytes = saturating_add(saturating_mul(kGlyphBytes, widths.size() + 1), 1);
    for (std::uint64_t w : widths) bytes = saturating_add(bytes, saturating_add(w, 2));
    return bytes;
}

std::uint64_t border_bytes(std::span<const std::uint64_t> widths) {
    std::uint64_t bytes = saturating_add(saturating_mul(kGlyphBytes, widths.size() + 1), 1);
    for (std::uint64_t w : widths) bytes = saturating_add(bytes, saturating_mul(kGlyphBytes, saturating_add(w, 2)));
    return bytes;
}

std::uint64_t padding(const WrappedCell::Line& line, std::uint64_t width) {
    return width > line.width ? width - line.width : 0;
}

// One row: as many lines as its tallest cell.
void append_row(std::string& out, std::span<const WrappedCell> row, std::span<const std::uint64_t> widths) {
    std::size_t height = 0;
    for (const WrappedCell& cell : row) height = std::max(height, cell.lines.size());
    for (std::size_t j = 0; j < height; ++j) {
        out.append(kVertical);
        for (std::size_t i = 0; i < row.size(); ++i) {
            out.push_back(' ');
            std::uint64_t pad = widths[i];
            if (j < row[i].lines.size()) {
                out.append(row[i].line(j));
                pad = padding(row[i].lines[j], widths[i]);
            }
            out.append(static_cast<std::size_t>(pad), ' ');
            out.push_back(' ');
            out.append(kVertical);
        }
        out.push_back('\n');
    }
}

// Bytes of a row: each line costs an empty line plus the bytes its cells add or take away.
std::uint64_t row_bytes(std::span<const WrappedCell> row, std::span<const std::uint64_t> widths) {
    std::size_t height = 0;
    for (const WrappedCell& cell : row) height = std::max(height, cell.lines.size());
    std::uint64_t bytes = saturating_mul(height, empty_row_line_bytes(widths));
    for (std::size_t i = 0; i < row.size(); ++i) {
        for (const WrappedCell::Line& line : row[i].lines) {
            // A line of width w and b bytes takes the place of w of the column's spaces.
            const std::uint64_t replaced = std::min<std::uint64_t>(line.width, widths[i]);
            bytes = saturating_add(bytes, line.size > replaced ? line.size - replaced : 0);
        }
    }
    return bytes;
}

}  // namespace

void reserve_table_text(std::string& out, std::uint64_t bytes) {
    const std::uint64_t total = saturating_add(out.size(), bytes);
    if (total > kMaxTableTextBytes) throw std::bad_alloc();
    out.reserve(static_cast<std::size_t>(total));
}

WrappedCell wrap_cell(std::string_view text, std::uint64_t columns) {
    WrappedCell cell;
    if (columns == 0) {
        cell.lines.push_back({});
        return cell;
    }
    cell.text.reserve(text.size());
    std::size_t line_begin = 0;
    std::uint64_t line_width = 0;
    auto close_line = [&] {
        cell.lines.push_back({line_begin, cell.text.size() - line_begin, line_width});
        line_begin = cell.text.size();
        line_width = 0;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\n') {
            close_line();
            ++at;
            continue;
        }
        const Glyph glyph = next_glyph(text, at);
        if (line_width > 0 && line_width + glyph.width > columns) close_line();
        cell.text.append(glyph.bytes);
        line_width += glyph.width;
        at += glyph.advance;
    }
    close_line();
    return cell;
}

void box_table(std::string& out, std::span<const std::string_view> headers, std::span<const std::string_view> cells,
               std::span<const std::uint64_t> widths) {
    const std::size_t columns = widths.size();
    // Every cell is wrapped once, and the exact size is known before anything is written.
    std::vector<WrappedCell> wrapped;
    wrapped.reserve(headers.size() + cells.size());
    for (std::size_t i = 0; i < headers.size(); ++i) wrapped.push_back(wrap_cell(headers[i], widths[i]));
    for (std::size_t i = 0; i < cells.size(); ++i) wrapped.push_back(wrap_cell(cells[i], widths[i % columns]));
    const std::size_t rows = wrapped.size() / columns;  // the header row included
    const std::span<const WrappedCell> all(wrapped);

    // Top and bottom borders plus one separator between any two rows.
    std::uint64_t bytes = saturating_mul(rows + 1, border_bytes(widths));
    for (std::size_t r = 0; r < rows; ++r)
        bytes = saturating_add(bytes, row_bytes(all.subspan(r * columns, columns), widths));
    reserve_table_text(out, bytes);

    append_border(out, kTopBorder, widths);
    for (std::size_t r = 0; r < rows; ++r) {
        if (r != 0) append_border(out, kSeparator, widths);
        append_row(out, all.subspan(r * columns, columns), widths);
    }
    append_border(out, kBottomBorder, widths);
}

void field_table(std::string& out, std::span<const FieldPair> pairs, std::uint64_t width) {
    static constexpr std::array<std::string_view, 2> kHeaders{"Field", "Value"};
    const std::uint64_t label = std::clamp<std::uint64_t>((width - 7) / 3, 10, 24);
    const std::array<std::uint64_t, 2> widths{label, width - 7 - label};
    std::vector<std::string_view> cells;
    cells.reserve(pairs.size() * 2);
    for (const FieldPair& pair : pairs) {
        cells.push_back(pair.label);
        cells.push_back(pair.value);
    }
    box_table(out, kHeaders, cells, widths);
}

}  // namespace vovudiza
