// Box tables drawn with Unicode box characters, and cells wrapped by display columns:
// the building blocks of the table view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vovudiza {

// The lines of one cell, stored back to back in `text`.
struct WrappedCell {
    struct Line {
        std::size_t begin = 0;
        std::size_t size = 0;
        std::uint64_t width = 0;  // display columns
    };
    std::string text;
    std::vector<Line> lines;

    std::string_view line(std::size_t i) const { return std::string_view(text).substr(lines[i].begin, lines[i].size); }
};

// Splits at line feeds, then breaks between characters so that no line is wider than
// `columns` (a single wider character stands alone). Control characters come out as
// U+FFFD, one column wide, so that a cell can neither move the cursor nor send escape
// sequences to the terminal.
WrappedCell wrap_cell(std::string_view text, std::uint64_t columns);

// Draws one table: a header row, then the rows, with a separator between any two rows.
// `cells` holds the rows one after another, widths.size() cells each. Every line is
// sum(widths) + 3 * widths.size() + 1 columns wide.
void box_table(std::string& out, std::span<const std::string_view> headers, std::span<const std::string_view> cells,
               std::span<const std::uint64_t> widths);

struct FieldPair {
    std::string_view label;
    std::string_view value;
};

// Reserves room for `bytes` more; refuses (std::bad_alloc) a table text beyond 1 GiB
// before anything is allocated for it.
void reserve_table_text(std::string& out, std::uint64_t bytes);

// A "Field" / "Value" table exactly `width` columns wide (at least 32).
void field_table(std::string& out, std::span<const FieldPair> pairs, std::uint64_t width);

}  // namespace vovudiza
