// Named readings of standard records: one table of rows from a record's quantity and
// unit to a name and a fixed unit, the rules that add storage, function, tariff and
// sub-unit to the name, and the exact value in that unit. docs/readings.md shows the
// same rows; a test holds the two equal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/readings/reading.hpp"
#include "core/records/data_record.hpp"
#include "core/records/value_information.hpp"

namespace vovudiza {

// A "forward" or "backward" VIFE (accumulation only of positive or negative values).
enum class FlowDirection : std::uint8_t { Any, Forward, Backward };

// How a row's value is shown: a number in its unit, the record's value as text (ids and
// versions), or a point in time whose unit word is "date" or "datetime" by its coding.
enum class NameForm : std::uint8_t { Number, Text, TimePoint };

struct ReadingNameRow {
    ValueLabel quantity;
    FlowDirection direction;
    std::span<const UnitFactor> record_unit;  // the record's unit factors; empty: none
    std::string_view storage_0;               // storage number 0
    std::string_view storage_n;               // storage n >= 1; "_<n>" follows for n >= 2
    std::string_view during_error;            // function "value during error"
    std::string_view unit;                    // the unit word after the last "_"; empty for texts
    NameForm form;
    // value in `unit` = record value × multiply / divide × 10^shift
    std::int8_t shift = 0;
    std::uint32_t multiply = 1;
    std::uint32_t divide = 1;
};

std::span<const ReadingNameRow> reading_name_rows();
// "Instantaneous" → "", for the docs table: "any", "forward", "backward".
std::string_view flow_direction_name(FlowDirection direction);
// The factor of a row as text: "1", "0.001", "60", "1/3600".
std::string reading_factor_text(const ReadingNameRow& row);

// Reading names that the flat mapping of a telegram uses for itself.
inline constexpr std::string_view kReservedReadingNames[] = {"meter_id", "manufacturer", "device_type", "timestamp"};

// The names of one telegram's readings, made unique: a name met before gets "_2", "_3", ...
class ReadingNamer {
public:
    ReadingNamer();
    // Forgets the names given so far: the next telegram starts.
    void clear();
    // The record's unique reading name; empty for a record that has no reading (a special
    // function, manufacturer data after 0F, or a record without a quantity).
    std::string_view name_record(const DataRecord& record);
    // `name` made unique among the names given so far (for readings of other sources).
    std::string_view add(std::string_view name);

    enum class Outcome : std::uint8_t { NoReading, NoValue, Value };
    // The record's unique name and its value in the name's unit, exact; NoValue when the
    // record has none to show (no data, an invalid BCD value, a date with invalid parts, a
    // real that is not finite).
    Outcome read_record(const DataRecord& record, Reading& out);

private:
    std::vector<std::string> names_;
    std::string scratch_;
};

// The record's reading name before it is made unique; false when it has none.
bool append_reading_name(std::string& out, const DataRecord& record);

}  // namespace vovudiza
