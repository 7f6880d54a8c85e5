/*
 * Turns telegram inputs into column batches of decoded rows, one row per data record or
 * manufacturer reading, or one row for a telegram that failed or yields nothing usable.
 * decode_record_table splits the inputs into contiguous runs, each decoded on its own thread by
 * decode_run into its own RecordBatchBuilder. The calling thread also polls for cancellation
 * through a shared RunControl. A builder fills typed column buffers in which validity bits appear
 * only once a column mixes nulls and values, and it interns repeated texts in per-column
 * dictionaries with small caches in front. finish() hands over the batch and reset() must follow
 * before the builder is reused. Batches from all runs are concatenated in run order, so rows keep
 * telegram order.
 */
#include "render/record_table.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <type_traits>
#include <variant>

#include "core/hex_input.hpp"
#include "core/identity.hpp"
#include "core/json_writer.hpp"
#include "core/records/value_texts.hpp"
#include "render/document_texts.hpp"
#include "render/record_texts.hpp"

namespace vovudiza {

namespace {

// A 64-bit xor-then-multiply hash over each byte. Dictionary slots are chosen from its low bits by
// masking with a power-of-two table size.
std::uint64_t text_hash(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h;
}

// Texts above this size start a new batch: offsets are 32-bit.
constexpr std::size_t kBatchTextLimit = std::size_t{1} << 30;

// The diagnostics after which a telegram's records cannot be trusted: noise from a wrong
// key, a failed MAC, or a telegram that proves less than its meter did or repeats a counter.
constexpr std::array<std::string_view, 4> kUntrustedCodes{"security.key_mismatch", "security.authentication_failed",
                                                          "security.downgraded", "security.replayed"};

}  // namespace

// DictionaryText columns hold their row data as 32-bit entry indices in i32; the entry texts live
// in chars and offsets.
const void* ColumnData::value_buffer(ColumnType type) const {
    switch (type) {
        case ColumnType::Int64: return i64.data();
        case ColumnType::Int32: return i32.data();
        case ColumnType::Int16: return i16.data();
        case ColumnType::Float64: return f64.data();
        case ColumnType::Text: return chars.data();
        case ColumnType::DictionaryText: return i32.data();
    }
    return nullptr;
}

// An empty validity vector means every row is valid, since finish() gives all-null columns their
// zero bits. Otherwise row r is bit r&7 of byte r>>3, least significant bit first.
bool RecordBatch::is_valid(Column c, std::int64_t row) const {
    const ColumnData& data = column(c);
    if (data.validity.empty()) return true;
    const auto r = static_cast<std::size_t>(row);
    return (data.validity[r >> 3] >> (r & 7)) & 1;
}

// The stored type is read from kRecordColumns. Non-integer columns read as 0.
std::int64_t RecordBatch::int_at(Column c, std::int64_t row) const {
    const ColumnData& data = column(c);
    const auto r = static_cast<std::size_t>(row);
    switch (kRecordColumns[static_cast<std::size_t>(c)].type) {
        case ColumnType::Int64: return data.i64[r];
        case ColumnType::Int32: return data.i32[r];
        case ColumnType::Int16: return data.i16[r];
        default: return 0;
    }
}

double RecordBatch::real_at(Column c, std::int64_t row) const { return column(c).f64[static_cast<std::size_t>(row)]; }

std::string_view RecordBatch::text_at(Column c, std::int64_t row) const {
    const ColumnData& data = column(c);
    const auto r = static_cast<std::size_t>(row);
    // A dictionary column maps the row to its entry index first; a plain text column's entries are
    // its rows.
    if (kRecordColumns[static_cast<std::size_t>(c)].type == ColumnType::DictionaryText) return data.entry(data.i32[r]);
    return data.entry(static_cast<std::int32_t>(r));
}

void RecordBatchBuilder::reset(std::size_t expected_rows) {
    // In place: a fresh or finished builder has empty buffers, and nothing is reallocated twice.
    batch_.rows = 0;
    // The three caches are emptied because the entry indices they hold belong to the dictionaries
    // being cleared below.
    recent_units_ = {};
    manufacturers_ = {};
    device_types_ = {};
    // At least 32 rows are reserved even for an empty or tiny run.
    const std::size_t rows = std::max<std::size_t>(expected_rows, 32);
    expected_rows_ = rows;
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        ColumnData& data = batch_.columns[i];
        // Validity bits are written only once a column has both nulls and values.
        data.validity.clear();
        data.null_count = 0;
        data.offsets.clear();
        data.chars.clear();
        switch (kRecordColumns[i].type) {
            case ColumnType::Int64:
                data.i64.clear();
                data.i64.reserve(rows);
                break;
            case ColumnType::Int32:
                data.i32.clear();
                data.i32.reserve(rows);
                break;
            case ColumnType::Int16:
                data.i16.clear();
                data.i16.reserve(rows);
                break;
            case ColumnType::Float64:
                data.f64.clear();
                data.f64.reserve(rows);
                break;
            case ColumnType::Text:
                // Offsets hold one more element than entries: a leading 0, then each entry's end
                // in chars.
                data.offsets.reserve(rows + 1);
                data.offsets.push_back(0);
                break;
            case ColumnType::DictionaryText: {
                data.i32.clear();
                data.i32.reserve(rows);
                data.offsets.push_back(0);
                Dictionary& d = dictionaries_[i];
                d.spilled.clear();
                // -1 marks an empty slot in the probe table used by entry_of.
                d.inline_slots.fill(-1);
                d.entries = 0;
                d.by_address = {};
                break;
            }
        }
    }
}

namespace {

// Large column buffers are written once from start to end: huge pages fault them in
// with a fraction of the kernel work, which two threads filling their runs otherwise
// contend on. Only whole 2 MiB pages inside the buffer are advised.
void advise_huge_pages([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    // Example: a 5 MiB buffer at address 0x1000 rounds its start up to 0x200000 and its end down
    // to 0x400000, so exactly one 2 MiB page is advised. Buffers under 4 MiB are skipped.
    constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
    if (bytes < 2 * kHugePage) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace

void RecordBatchBuilder::reserve_scaled(double factor) {
    // A foresight, not a need: capped, and a refused reservation leaves growth to doubling.
    constexpr double kMostBytes = double(std::size_t{1} << 30);
    // Each buffer is scaled by its current size. Empty buffers, which have no sample to scale, are
    // skipped, as are growths beyond 1 GiB. Huge pages are advised over the whole new capacity.
    const auto grow = [factor](auto& buffer) {
        const double bytes = static_cast<double>(buffer.size() * sizeof(buffer[0])) * factor;
        if (buffer.empty() || bytes > kMostBytes) return;
        try {
            buffer.reserve(static_cast<std::size_t>(static_cast<double>(buffer.size()) * factor));
        } catch (const std::bad_alloc&) {
            return;
        }
        advise_huge_pages(buffer.data(), buffer.capacity() * sizeof(buffer[0]));
    };
    for (ColumnData& data : batch_.columns) {
        grow(data.validity);
        grow(data.i64);
        grow(data.i32);
        grow(data.i16);
        grow(data.f64);
        grow(data.offsets);
        grow(data.chars);
    }
}

std::size_t RecordBatchBuilder::largest_text() const {
    std::size_t largest = 0;
    // Measures the text bytes in chars of every column; decode_run compares this against
    // kBatchTextLimit.
    for (const ColumnData& c : batch_.columns) largest = std::max(largest, c.chars.size());
    return largest;
}

RecordBatch RecordBatchBuilder::finish() {
    // batch_ is moved out, so the builder must be reset() before more rows are added.
    RecordBatch done = std::move(batch_);
    for (ColumnData& c : done.columns) {
        // A column of nulls only has its bits (all zero) written now.
        if (c.validity.empty() && c.null_count > 0) c.validity.assign((static_cast<std::size_t>(done.rows) + 7) / 8, 0);
    }
    return done;
}

// The bits of rows [0, row) of a column that was all valid or all null so far.
void RecordBatchBuilder::write_validity(ColumnData& data, std::int64_t row) {
    // While validity is empty, a column is either all valid (null_count 0) or all null (null_count
    // equal to the row count), so one flag gives every earlier bit. Example: row 10, all valid,
    // writes two bytes, 0xFF and then 0x03, which sets the bits of rows 0 to 9.
    const auto r = static_cast<std::size_t>(row);
    const bool valid = data.null_count == 0;
    // Capacity for the whole expected batch is reserved, so the later one-byte pushes do not
    // reallocate.
    data.validity.reserve((std::max(expected_rows_, r + 1) + 7) / 8);
    data.validity.assign((r + 7) / 8, valid ? 0xFF : 0x00);
    if (valid && (r & 7) != 0) data.validity.back() = static_cast<std::uint8_t>((1u << (r & 7)) - 1);
}

void RecordBatchBuilder::push_valid(ColumnData& data, std::int64_t row) {
    if (data.validity.empty()) {
        // With validity empty and null_count above zero, every earlier row was null.
        // write_validity then writes zero bytes for them before this row's bit is set.
        if (data.null_count == 0) return;  // all valid so far
        write_validity(data, row);
    }
    const auto r = static_cast<std::size_t>(row);
    // A new byte starts at each multiple of eight rows. Row 10 sets bit 2 of the second byte.
    if ((r & 7) == 0) data.validity.push_back(0);
    data.validity.back() = static_cast<std::uint8_t>(data.validity.back() | (1u << (r & 7)));
}

void RecordBatchBuilder::push_null(Column c) {
    ColumnData& data = column(c);
    const auto r = static_cast<std::size_t>(batch_.rows);
    // All null so far: still no bits; all valid so far: the bits start here.
    if (data.validity.empty() && data.null_count != batch_.rows) write_validity(data, batch_.rows);
    // The null's own bit is left at zero; only a fresh byte needs appending.
    if (!data.validity.empty() && (r & 7) == 0) data.validity.push_back(0);
    ++data.null_count;
    switch (kRecordColumns[static_cast<std::size_t>(c)].type) {
        // A placeholder keeps each value buffer one element per row. A null text repeats the
        // previous end offset, giving an empty entry.
        case ColumnType::Int64: data.i64.push_back(0); break;
        case ColumnType::Int32: data.i32.push_back(0); break;
        case ColumnType::Int16: data.i16.push_back(0); break;
        case ColumnType::Float64: data.f64.push_back(0.0); break;
        case ColumnType::Text: data.offsets.push_back(static_cast<std::int32_t>(data.chars.size())); break;
        case ColumnType::DictionaryText: data.i32.push_back(0); break;
    }
}

void RecordBatchBuilder::push_int(Column c, std::int64_t value) {
    ColumnData& data = column(c);
    push_valid(data, batch_.rows);
    switch (kRecordColumns[static_cast<std::size_t>(c)].type) {
        case ColumnType::Int64: data.i64.push_back(value); break;
        // Narrower columns take the value truncated by static_cast; the column's declared type
        // decides the width.
        case ColumnType::Int32: data.i32.push_back(static_cast<std::int32_t>(value)); break;
        case ColumnType::Int16: data.i16.push_back(static_cast<std::int16_t>(value)); break;
        default: break;
    }
}

void RecordBatchBuilder::push_real(Column c, double value) {
    ColumnData& data = column(c);
    push_valid(data, batch_.rows);
    data.f64.push_back(value);
}

void RecordBatchBuilder::push_text(Column c, std::string_view text) {
    ColumnData& data = column(c);
    push_valid(data, batch_.rows);
    data.chars.append(text);
    // The new end offset is stored as 32-bit, which is why batches are cut at kBatchTextLimit.
    data.offsets.push_back(static_cast<std::int32_t>(data.chars.size()));
}

void RecordBatchBuilder::push_index(Column c, std::int32_t index) {
    ColumnData& data = column(c);
    push_valid(data, batch_.rows);
    data.i32.push_back(index);
}

// Open addressing with linear probing: the probe walks forward from the hash slot until it finds
// the same text, returning its index, or an empty slot, where the text becomes a new entry
// numbered in insertion order.
std::int32_t RecordBatchBuilder::entry_of(Column c, std::string_view text) {
    Dictionary& d = dictionary(c);
    ColumnData& data = column(c);
    std::span<std::int32_t> slots = d.slots();
    std::size_t mask = slots.size() - 1;
    std::size_t slot = static_cast<std::size_t>(text_hash(text)) & mask;
    while (slots[slot] >= 0) {
        if (data.entry(slots[slot]) == text) return slots[slot];
        slot = (slot + 1) & mask;
    }
    const std::int32_t entry = d.entries++;
    data.chars.append(text);
    data.offsets.push_back(static_cast<std::int32_t>(data.chars.size()));
    slots[slot] = entry;
    // Growth keeps the table at most half full, so the probe loops always reach an empty slot. The
    // table doubles into spilled, and every entry is re-placed by its hash because the mask has
    // changed.
    if (static_cast<std::size_t>(d.entries) * 2 > slots.size()) {
        // Grow and place every entry again.
        d.spilled.assign(slots.size() * 2, -1);
        slots = d.slots();
        mask = slots.size() - 1;
        for (std::int32_t e = 0; e < d.entries; ++e) {
            std::size_t s = static_cast<std::size_t>(text_hash(data.entry(e))) & mask;
            while (slots[s] >= 0) s = (s + 1) & mask;
            slots[s] = e;
        }
    }
    return entry;
}

std::int32_t RecordBatchBuilder::fixed_entry_of(Column c, std::string_view fixed_text) {
    Dictionary& d = dictionary(c);
    const auto address = reinterpret_cast<std::uintptr_t>(fixed_text.data());
    // Keyed on the text's address and size, so only texts with a fixed address benefit. The top
    // three bits of the product pick one of slots 0 to 7; a miss falls back to entry_of and
    // overwrites that slot.
    Dictionary::Fixed& cached = d.by_address[(address * 0x9E3779B97F4A7C15ull) >> 61];
    if (cached.data == fixed_text.data() && cached.size == fixed_text.size()) return cached.entry;
    const std::int32_t entry = entry_of(c, fixed_text);
    cached = {fixed_text.data(), static_cast<std::uint32_t>(fixed_text.size()), entry};
    return entry;
}

std::int32_t RecordBatchBuilder::unit_entry_of(std::span<const UnitFactor> units) {
    // Two unit lists match when they hold the same factors, unit and power, in the same order.
    const auto same = [&](const UnitEntry& e) {
        if (e.count != units.size()) return false;
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (e.factors[i].unit != units[i].unit || e.factors[i].power != units[i].power) return false;
        }
        return true;
    };
    for (const UnitEntry& e : recent_units_) {
        if (same(e)) return e.entry;
    }
    scratch_.clear();
    append_unit_text(scratch_, units);
    const std::int32_t entry = entry_of(Column::Unit, scratch_);
    // Only lists of at most two factors are cached. They go into the recent ring round-robin,
    // overwriting the oldest slot.
    if (units.size() <= 2) {
        UnitEntry& slot = recent_units_[next_unit_slot_++ % recent_units_.size()];
        slot.count = static_cast<std::uint8_t>(units.size());
        std::copy(units.begin(), units.end(), slot.factors.begin());
        slot.entry = entry;
    }
    return entry;
}

std::int32_t RecordBatchBuilder::manufacturer_entry_of(const ManufacturerCode& code) {
    // The three letters are packed into 24 bits, for example letters[0] in bits 16 to 23. The top
    // four bits of the 32-bit product pick one of slots 0 to 15, and a different key in that slot
    // is simply replaced.
    const std::uint32_t key = static_cast<std::uint32_t>(static_cast<unsigned char>(code.letters[0])) << 16 |
                              static_cast<std::uint32_t>(static_cast<unsigned char>(code.letters[1])) << 8 |
                              static_cast<unsigned char>(code.letters[2]);
    CodeEntry& cached = manufacturers_[(key * 0x9E3779B1u) >> 28];
    if (cached.code != key) cached = {key, entry_of(Column::Manufacturer, code.text())};
    return cached.entry;
}

std::int32_t RecordBatchBuilder::device_type_entry_of(const MeterIdentity& identity) {
    // The text is that of the device type (its kind and byte), else of the fixed medium and unit.
    std::uint32_t key = 0;
    // Needs device_type or fixed_medium_unit, since the else branch dereferences the latter;
    // add_document checks this before calling.
    if (identity.device_type) {
        key = static_cast<std::uint32_t>(identity.device_type->kind) << 8 | identity.device_type->byte;
    } else {
        // Bit 16 marks keys that come from the fixed medium and unit.
        key = 0x10000u | *identity.fixed_medium_unit;
    }
    CodeEntry& cached = device_types_[(key * 0x9E3779B1u) >> 28];
    if (cached.code != key) {
        scratch_.clear();
        append_identity_device_type(scratch_, identity);
        cached = {key, entry_of(Column::DeviceType, scratch_)};
    }
    return cached.entry;
}

// Writes one complete row: the telegram columns, as far as identity is known, then the failure
// state, code and message, then a null for every record column.
void RecordBatchBuilder::add_failure(std::int64_t telegram, const ApiError& error, const MeterIdentity* identity) {
    push_int(Column::Telegram, telegram);
    if (identity != nullptr && identity->id.has_value()) {
        scratch_.clear();
        append_identification_text(scratch_, *identity->id, identity->id_is_bcd);
        push_text(Column::MeterId, scratch_);
    } else {
        push_null(Column::MeterId);
    }
    if (identity != nullptr && identity->manufacturer_code) {
        push_entry(Column::Manufacturer, identity->manufacturer_code->text());
    } else {
        push_null(Column::Manufacturer);
    }
    if (identity != nullptr && (identity->device_type || identity->fixed_medium_unit)) {
        scratch_.clear();
        append_identity_device_type(scratch_, *identity);
        push_entry(Column::DeviceType, scratch_);
    } else {
        push_null(Column::DeviceType);
    }
    if (identity != nullptr && identity->device_type) {
        push_int(Column::DeviceTypeCode, device_type_code(*identity->device_type));
    } else {
        push_null(Column::DeviceTypeCode);
    }
    // The failure's texts go through push_fixed_entry and push_entry rather than the caches, since
    // a failure row carries no precomputed entries.
    push_fixed_entry(Column::DecodeState, kFailedDecodeState);
    push_fixed_entry(Column::ErrorCode, error.code);
    push_text(Column::Error, error.message);
    push_null(Column::DecryptionState);
    push_null(Column::Warnings);
    push_null_record();
    ++batch_.rows;
}

void RecordBatchBuilder::push_null_record() {
    // Covers the same eleven record columns that push_record and push_payload_reading fill.
    for (Column c :
         {Column::RecordIndex, Column::Function, Column::StorageNumber, Column::Tariff, Column::Subunit,
          Column::Quantity, Column::ValueKind, Column::Value, Column::ValueNumber, Column::Unit, Column::Reading}) {
        push_null(c);
    }
}

// A reading of a manufacturer payload: no record columns, its value and its name.
void RecordBatchBuilder::push_payload_reading(const Reading& reading) {
    for (Column c : {Column::RecordIndex, Column::Function, Column::StorageNumber, Column::Tariff, Column::Subunit,
                     Column::Quantity}) {
        push_null(c);
    }
    push_fixed_entry(Column::ValueKind, value_kind_name(reading_value_kind(reading.kind)));
    push_text(Column::Value, reading.value);
    if (reading.kind == ReadingKind::Number) {
        // Exact decimal text of a few digits: the nearest double, as float() reads it.
        double number = 0.0;
        // If the text does not parse, from_chars leaves number at 0.0.
        std::from_chars(reading.value.data(), reading.value.data() + reading.value.size(), number);
        push_real(Column::ValueNumber, number);
    } else {
        push_null(Column::ValueNumber);
    }
    push_null(Column::Unit);  // the name carries it
    // The name that the reading-name table hands back for this reading is what is interned.
    push_entry(Column::Reading, reading_names_.add(reading.name));
}

void RecordBatchBuilder::push_record(const DataRecord& record, std::size_t index) {
    push_int(Column::RecordIndex, static_cast<std::int64_t>(index));
    push_fixed_entry(Column::Function, record.function_text());
    push_int(Column::StorageNumber, static_cast<std::int64_t>(record.storage_number));
    push_int(Column::Tariff, static_cast<std::int64_t>(record.tariff));
    push_int(Column::Subunit, static_cast<std::int64_t>(record.subunit));

    const bool has_vib = record.has_vib();
    const auto& labels = record.value_information.labels;
    // A single quantity label has a fixed text and uses the address cache. Several labels are
    // joined with " / " into one dictionary entry.
    if (!has_vib || labels.empty()) {
        push_null(Column::Quantity);
    } else if (labels.size() == 1) {
        push_fixed_entry(Column::Quantity, quantity_text_view(labels[0]));
    } else {
        scratch_.clear();
        append_quantities(scratch_, record, " / ");
        push_entry(Column::Quantity, scratch_);
    }

    const ValueInformation& info = record.value_information;
    push_fixed_entry(Column::ValueKind, value_kind_name(value_kind(record.value)));
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Number>) {
                number_text_.clear();
                append_decimal_text(number_text_, v.value, info.exponent, info.additive);
                const std::string_view text = number_text_.view();
                push_text(Column::Value, text);
                double number = 0.0;
                // Exact decimal text: the nearest double, as float() reads it.
                const auto parsed = std::from_chars(text.data(), text.data() + text.size(), number);
                if (parsed.ec == std::errc::result_out_of_range) {
                    // Beyond the range of a double: infinity, or zero below its smallest magnitude.
                    const bool negative = text.front() == '-';
                    const bool tiny = text.substr(negative ? 1 : 0).starts_with("0.");
                    number = tiny ? 0.0 : HUGE_VAL;
                    if (negative) number = -number;
                }
                push_real(Column::ValueNumber, number);
            } else if constexpr (std::is_same_v<V, Real>) {
                const double scaled = scaled_real(v.value, info.exponent, info.additive);
                // Infinities and NaN are written as their name in Value, while ValueNumber keeps
                // the raw non-finite double.
                if (const std::string_view name = non_finite_value_name(scaled); !name.empty()) {
                    push_text(Column::Value, name);
                } else {
                    char text[json::kDoubleTextMax];
                    push_text(Column::Value, std::string_view(text, json::write_double(text, scaled)));
                }
                push_real(Column::ValueNumber, scaled);
            } else if constexpr (std::is_same_v<V, Text>) {
                push_text(Column::Value, v.value);
                push_null(Column::ValueNumber);
            } else if constexpr (std::is_same_v<V, Date> || std::is_same_v<V, DateTime> ||
                                 std::is_same_v<V, DateTimeWithSeconds>) {
                scratch_.clear();
                append_value_text(scratch_, record);
                push_text(Column::Value, scratch_);
                push_null(Column::ValueNumber);
            } else {
                // An error value (InvalidBcd) has no value, as in its record element.
                static_assert(std::is_same_v<V, NoData> || std::is_same_v<V, ManufacturerSpecificData> ||
                              std::is_same_v<V, InvalidBcd>);
                push_null(Column::Value);
                push_null(Column::ValueNumber);
            }
        },
        record.value);

    // Structured unit factors go through the recent-unit cache as an index. A plain-text unit is
    // formatted and interned. A record without a unit gets a null.
    if (has_record_unit(record) && !has_plain_text_unit(record)) {
        push_index(Column::Unit, unit_entry_of(info.units.span()));
    } else if (has_record_unit(record)) {
        scratch_.clear();
        append_record_unit(scratch_, record);
        push_entry(Column::Unit, scratch_);
    } else {
        push_null(Column::Unit);
    }

    if (const std::string_view name = reading_names_.name_record(record); !name.empty()) {
        push_entry(Column::Reading, name);
    } else {
        push_null(Column::Reading);
    }
}

void RecordBatchBuilder::add_document(std::int64_t telegram, const CanonicalDocument& document) {
    // The telegram's own columns, worked out once and repeated on each of its rows.
    const MeterIdentity* identity = document.meter.identity ? &*document.meter.identity : nullptr;
    // The meter id text is formatted once into eight chars and copied into every row of this
    // telegram.
    char meter_id[8] = {};
    const bool has_id = identity != nullptr && identity->id.has_value();
    if (has_id) {
        struct Fixed8 {
            char* out;
            void append(const char* text, std::size_t n) { std::memcpy(out, text, std::min<std::size_t>(n, 8)); }
        } writer{meter_id};
        append_identification_text(writer, *identity->id, identity->id_is_bcd);
    }
    // An entry of -1 means the column is null for this telegram.
    std::int32_t manufacturer = -1;
    if (identity != nullptr && identity->manufacturer_code) {
        manufacturer = manufacturer_entry_of(*identity->manufacturer_code);
    }
    std::int32_t device_type = -1;
    if (identity != nullptr && (identity->device_type || identity->fixed_medium_unit)) {
        device_type = device_type_entry_of(*identity);
    }
    const std::int32_t decode_state = fixed_entry_of(Column::DecodeState, decode_state_text(document));
    const std::int32_t decryption_state = fixed_entry_of(Column::DecryptionState, document.security.decryption_state);
    // The warning codes, in document order, and the diagnostic that makes the records noise.
    const Diagnostic* untrusted = nullptr;
    scratch_.clear();
    // untrusted is the first diagnostic with a listed code, whatever its severity. Warnings are
    // the codes of diagnostics with severity "warning", joined by single spaces, for example a b,
    // and interned as one entry.
    for (const Diagnostic& diagnostic : document.diagnostics) {
        if (std::ranges::find(kUntrustedCodes, diagnostic.code) != kUntrustedCodes.end()) {
            if (untrusted == nullptr) untrusted = &diagnostic;
        }
        if (diagnostic.severity != "warning") continue;
        if (!scratch_.empty()) scratch_.push_back(' ');
        scratch_.append(diagnostic.code);
    }
    const std::int32_t warnings = scratch_.empty() ? -1 : entry_of(Column::Warnings, scratch_);

    // Pushes the same ten columns on every row of the telegram. ErrorCode and Error carry the
    // untrusted diagnostic even when keep_untrusted_ keeps its records.
    const auto push_telegram_columns = [&] {
        push_int(Column::Telegram, telegram);
        if (has_id) {
            push_text(Column::MeterId, std::string_view(meter_id, sizeof meter_id));
        } else {
            push_null(Column::MeterId);
        }
        if (manufacturer >= 0) {
            push_index(Column::Manufacturer, manufacturer);
        } else {
            push_null(Column::Manufacturer);
        }
        if (device_type >= 0) {
            push_index(Column::DeviceType, device_type);
        } else {
            push_null(Column::DeviceType);
        }
        if (identity != nullptr && identity->device_type) {
            push_int(Column::DeviceTypeCode, device_type_code(*identity->device_type));
        } else {
            push_null(Column::DeviceTypeCode);
        }
        push_index(Column::DecodeState, decode_state);
        if (untrusted != nullptr) {
            push_fixed_entry(Column::ErrorCode, untrusted->code);
            push_text(Column::Error, untrusted->message);
        } else {
            push_null(Column::ErrorCode);
            push_null(Column::Error);
        }
        push_index(Column::DecryptionState, decryption_state);
        if (warnings >= 0) {
            push_index(Column::Warnings, warnings);
        } else {
            push_null(Column::Warnings);
        }
    };

    const Readings* payload_readings = document.manufacturer_payload && !document.manufacturer_payload->readings.empty()
                                           ? &document.manufacturer_payload->readings
                                           : nullptr;
    // A single row with null record columns stands for the telegram when it has neither records
    // nor payload readings, or when its records are untrusted and not kept.
    if ((document.records.empty() && payload_readings == nullptr) || (untrusted != nullptr && !keep_untrusted_)) {
        push_telegram_columns();
        push_null_record();
        ++batch_.rows;
        return;
    }
    // The reading names are cleared for each document before its records are named.
    reading_names_.clear();
    for (std::size_t i = 0; i < document.records.size(); ++i) {
        push_telegram_columns();
        push_record(document.records[i], i);
        ++batch_.rows;
    }
    // A Decoder's manufacturer payload: one row per reading, after the records.
    if (payload_readings != nullptr) {
        for (const Reading& reading : *payload_readings) {
            push_telegram_columns();
            push_payload_reading(reading);
            ++batch_.rows;
        }
    }
}

void add_decoded_frame(ByteSpan frame, std::int64_t telegram, const DecodeOptions& options, RecordBatchBuilder& rows) {
    DecodeSession session;
    // A fresh session per frame: add_document reads session.document only after a successful
    // decode.
    auto decoded = decode_frame(frame, options, session);
    if (decoded) {
        rows.add_document(telegram, session.document);
        return;
    }
    // Retried only when some key was given. The headers decoded without keys supply the identity,
    // while the reported error stays the first decode's.
    if (options.key != nullptr || (options.keys != nullptr && !options.keys->empty())) {
        // A key for a mode that cannot be decrypted: the headers still say who sent it.
        DecodeOptions keyless = options;
        keyless.key = nullptr;
        keyless.keys = nullptr;
        DecodeSession headers;
        if (decode_frame(frame, keyless, headers) && headers.document.meter.identity) {
            rows.add_failure(telegram, decoded.error(), &*headers.document.meter.identity);
            return;
        }
    }
    // Either no key was given or the keyless retry gave no identity: the failure row has no
    // identity columns.
    rows.add_failure(telegram, decoded.error());
}

void KeyedTelegramDecoder::decode(ByteSpan frame, std::int64_t telegram, RecordBatchBuilder& rows) const {
    DecodeOptions options;
    options.key = key_;
    options.keys = keys_;
    options.include_enrichment = include_enrichment_;
    add_decoded_frame(frame, telegram, options, rows);
}

std::int64_t RecordTable::rows() const {
    std::int64_t total = 0;
    // Total over every batch.
    for (const auto& batch : batches) total += batch->rows;
    return total;
}

namespace {

// How often the calling thread asks its DecodePoll: well inside the 100 ms in which a
// Ctrl-C should be seen, and rare enough to cost nothing measurable.
constexpr auto kPollInterval = std::chrono::milliseconds(20);
// Telegrams between two looks at the clock on the calling thread.
constexpr std::size_t kTelegramsPerClockRead = 32;

// What the runs of one call share: the stop flag, and the poll of the calling thread.
class RunControl {
public:
    explicit RunControl(DecodePoll* poll) : poll_(poll), next_poll_(std::chrono::steady_clock::now() + kPollInterval) {}

    // Relaxed loads suffice: the flag only ever goes from false to true, and the workers merely
    // check it between telegrams.
    bool stopped() const { return stop_.load(std::memory_order_relaxed); }
    // On the calling thread: asks the poll once its interval has passed; true when decoding must stop.
    bool poll_due() {
        if (poll_ == nullptr) return false;
        const auto now = std::chrono::steady_clock::now();
        // Before the interval has passed, only the flag is checked; the poll itself is not asked.
        if (now < next_poll_) return stopped();
        next_poll_ = now + kPollInterval;
        return poll_now();
    }
    bool poll_now() {
        // The poll is asked only while not yet stopped; once set, the flag stays set.
        if (poll_ != nullptr && !stopped() && !poll_->keep_going()) stop_.store(true, std::memory_order_relaxed);
        return stopped();
    }

private:
    std::atomic<bool> stop_{false};
    DecodePoll* poll_;
    std::chrono::steady_clock::time_point next_poll_;
};

// Decodes a contiguous run of the input into batches; `calling` on the thread that polls.
void decode_run(std::span<const TelegramInput> inputs, std::int64_t first, const TelegramDecoder& decoder,
                bool keep_untrusted, std::int64_t max_rows, RunControl& control, bool calling,
                std::vector<std::shared_ptr<const RecordBatch>>& out) {
    // At least a row per telegram; once a sample of the run is decoded, room for the
    // whole run (or a whole batch) at that sample's rows and text per telegram.
    const auto batch_telegrams = [&](std::size_t left) {
        // Rows are estimated at one per telegram, capped by max_rows when batches are bounded.
        return max_rows > 0 ? std::min(left, static_cast<std::size_t>(max_rows)) : left;
    };
    RecordBatchBuilder builder(batch_telegrams(inputs.size()));
    builder.set_keep_untrusted(keep_untrusted);
    constexpr std::size_t kSample = 256;
    Bytes frame;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The stop check runs every 32 telegrams; the calling thread polls, workers only read the
        // flag. A stop returns without finishing the open batch, and its rows are lost, which the
        // callers discard anyway by returning no batches.
        if (i % kTelegramsPerClockRead == 0 && (calling ? control.poll_due() : control.stopped())) return;
        // Example: a run of 10,000 telegrams gives a factor of 10000/256 ≈ 39.1. With max_rows
        // 65,536 and 512 rows after the sample, the cap is 128, so about 41.5 after the 1.0625
        // margin. Runs of 512 telegrams or fewer skip this.
        if (i == kSample && inputs.size() > 2 * kSample) {
            double factor = static_cast<double>(inputs.size()) / kSample;
            if (max_rows > 0 && builder.rows() > 0) {
                factor = std::min(factor, static_cast<double>(max_rows) / static_cast<double>(builder.rows()));
            }
            if (factor > 1.0) builder.reserve_scaled(factor * 1.0625);
        }
        const std::int64_t telegram = first + static_cast<std::int64_t>(i);
        const TelegramInput& input = inputs[i];
        if (input.bytes.empty()) {
            builder.add_failure(telegram, ApiError::empty_input());
        } else if (input.hex_text) {
            const std::string_view text(reinterpret_cast<const char*>(input.bytes.data()), input.bytes.size());
            // The compact reader fills the reused frame buffer. Otherwise parse_hex_text is tried,
            // and its error becomes the failure row.
            if (read_compact_hex(text, frame)) {
                decoder.decode(frame, telegram, builder);
            } else if (auto bytes = parse_hex_text(text)) {
                decoder.decode(*bytes, telegram, builder);
            } else {
                builder.add_failure(telegram, bytes.error());
            }
        } else {
            decoder.decode(input.bytes, telegram, builder);
        }
        // Checked after each whole telegram, so a batch can exceed max_rows by the rows of its
        // last telegram. The next builder is sized for the telegrams still left in the run.
        if (builder.largest_text() > kBatchTextLimit || (max_rows > 0 && builder.rows() >= max_rows)) {
            out.push_back(std::make_shared<const RecordBatch>(builder.finish()));
            builder.reset(batch_telegrams(inputs.size() - i - 1));
        }
    }
    // A run always yields at least one batch, empty if it had no rows; decode_record_table later
    // drops empty batches.
    if (builder.rows() > 0 || out.empty()) out.push_back(std::make_shared<const RecordBatch>(builder.finish()));
}

// Waits for the workers, asking the poll between waits.
class WorkerCount {
public:
    explicit WorkerCount(std::size_t running) : running_(running) {}
    // Decremented under the lock so that wait's predicate sees the change.
    void done() {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        changed_.notify_one();
    }
    void wait(RunControl& control) {
        std::unique_lock lock(mutex_);
        while (running_ > 0) {
            // Waits up to one poll interval at a time and returns as soon as no worker is running.
            // Between waits the lock is released while the poll is asked, so cancellation is seen
            // even when the calling thread has no telegrams left.
            if (changed_.wait_for(lock, kPollInterval, [&] { return running_ == 0; })) return;
            lock.unlock();
            control.poll_now();
            lock.lock();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t running_;
};

}  // namespace

RecordTable decode_record_table(std::span<const TelegramInput> inputs, const TelegramDecoder& decoder,
                                const TableOptions& options) {
    RecordTable table;
    RunControl control(options.poll);
    std::size_t threads = std::max<std::size_t>(1, options.threads);
    const std::size_t per_thread_floor = std::max<std::size_t>(1, options.min_telegrams_per_thread);
    // Each thread gets at least min_telegrams_per_thread inputs: 1,000 inputs with a floor of 300
    // and 8 requested threads give 3 threads.
    threads = std::min(threads, std::max<std::size_t>(1, inputs.size() / per_thread_floor));
    if (threads == 1) {
        decode_run(inputs, options.first_telegram, decoder, options.keep_untrusted, options.max_batch_rows, control,
                   true, table.batches);
        // A stopped decode yields no batches and the true flag, whatever was decoded before the
        // stop.
        if (control.stopped()) table = RecordTable{{}, true};
        return table;
    }
    // Each run has its own batch list and exception slot, so threads share only the inputs, the
    // decoder and control.
    std::vector<std::vector<std::shared_ptr<const RecordBatch>>> parts(threads);
    std::vector<std::exception_ptr> failures(threads);
    std::vector<std::thread> workers;
    // Reserved up front so emplace_back never reallocates; thread start is then what can throw.
    workers.reserve(threads - 1);
    const std::size_t per_thread = inputs.size() / threads;
    const std::size_t extra = inputs.size() % threads;
    std::size_t begin = 0;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    // The remainder goes to the first runs: 10 inputs over 3 threads give counts 4, 3 and 3,
    // starting at 0, 4 and 7. Telegram numbers continue across runs from first_telegram plus each
    // run's start.
    for (std::size_t t = 0; t < threads; ++t) {
        const std::size_t count = per_thread + (t < extra ? 1 : 0);
        runs.emplace_back(begin, count);
        begin += count;
    }
    const auto work = [&](std::size_t t, bool calling) {
        try {
            decode_run(inputs.subspan(runs[t].first, runs[t].second),
                       options.first_telegram + static_cast<std::int64_t>(runs[t].first), decoder,
                       options.keep_untrusted, options.max_batch_rows, control, calling, parts[t]);
        } catch (...) {
            // Captured rather than propagated, so every thread still finishes and is joined before
            // an exception leaves this function.
            failures[t] = std::current_exception();
        }
    };
    // The calling thread takes the first run; a thread that cannot start leaves its
    // run to the calling thread afterwards.
    WorkerCount running(threads - 1);
    std::vector<std::size_t> left_over;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            workers.emplace_back([&, t] {
                work(t, false);
                running.done();
            });
        } catch (const std::system_error&) {
            // A thread that fails to start still counts as done, so wait does not block on it.
            left_over.push_back(t);
            running.done();
        }
    }
    // Run 0 and any left-over runs are decoded on the calling thread with polling enabled.
    work(0, true);
    for (std::size_t t : left_over) work(t, true);
    running.wait(control);
    // Every worker must be joined before returning, since each captures locals of this function by
    // reference.
    for (std::thread& w : workers) w.join();
    for (const auto& failure : failures) {
        // The first failure in run order is rethrown.
        if (failure) std::rethrow_exception(failure);
    }
    if (control.stopped()) return RecordTable{{}, true};
    for (auto& part : parts) {
        for (auto& batch : part) {
            // Appended in run order, so rows stay in telegram order. Empty batches, from empty
            // runs, are dropped.
            if (batch->rows > 0) table.batches.push_back(std::move(batch));
        }
    }
    return table;
}

}  // namespace vovudiza
