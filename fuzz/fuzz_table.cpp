// The batch record table on a batch of fuzzed telegrams: one or more rows per
// telegram in input order, consistent columns, the same rows on one thread and on
// several, and an Arrow export that holds together and releases everything.
//
// Input: a flags byte (bit 0: one key for all, bit 1: a key table), then per
// telegram a byte (bits 0-2: how to frame it, bit 3: as hexadecimal text), a
// length byte and that many bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"
#include "framing.hpp"
#include "json_check.hpp"
#include "render/arrow_export.hpp"
#include "render/record_table.hpp"

namespace {

using vovudiza::Column;
using vovudiza::ColumnType;
using vovudiza::RecordBatch;
using vovudiza::RecordTable;

// These 16 bytes are used both for the single key of flag bit 0 and for each key-table entry of
// flag bit 1, so both key sources hold the same key.
constexpr std::array<std::uint8_t, 16> kKeyBytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Builds a new SecretKey from the fixed-extent span on each call.
vovudiza::SecretKey test_key() { return vovudiza::SecretKey(std::span<const std::uint8_t, 16>(kKeyBytes)); }

// Checks one column against the shape its declared type in kRecordColumns requires. Validity is
// either absent or one bit per row. There is exactly one value per row in the vector that type
// uses. Only text types have offsets, which never decrease and end at the character count. The
// characters must be valid UTF-8, and valid dictionary rows must index an existing entry.
void check_column(const RecordBatch& batch, std::size_t index) {
    const vovudiza::ColumnData& data = batch.columns[index];
    const auto rows = static_cast<std::size_t>(batch.rows);
    const ColumnType type = vovudiza::kRecordColumns[index].type;
    // An empty bitmap means every row is valid; otherwise bits are rounded up to bytes, e.g. 9
    // rows need (9 + 7) / 8 = 2 bytes.
    if (!data.validity.empty() && data.validity.size() != (rows + 7) / 8) fuzzcheck::fail("validity size", {}, index);
    std::size_t values = 0;
    switch (type) {
        case ColumnType::Int64: values = data.i64.size(); break;
        case ColumnType::Int32:
        // A dictionary column keeps its per-row indexes in the 32-bit vector, so it is counted
        // like Int32.
        case ColumnType::DictionaryText: values = data.i32.size(); break;
        case ColumnType::Int16: values = data.i16.size(); break;
        case ColumnType::Float64: values = data.f64.size(); break;
        // Text stores n + 1 offsets for n rows, so the value count is one less than the offset
        // count.
        case ColumnType::Text: values = data.offsets.size() - 1; break;
    }
    if (values != rows) fuzzcheck::fail("column length differs from the rows", {}, index);
    const bool has_texts = type == ColumnType::Text || type == ColumnType::DictionaryText;
    // A text type without offsets fails here, and so does any other type that has them.
    if (has_texts != !data.offsets.empty()) fuzzcheck::fail("offsets where there are no texts", {}, index);
    for (std::size_t i = 1; i < data.offsets.size(); ++i) {
        if (data.offsets[i] < data.offsets[i - 1]) fuzzcheck::fail("offsets go back", {}, index);
    }
    // The final offset must equal the character buffer length, so the last text ends exactly where
    // the characters do.
    if (has_texts && static_cast<std::size_t>(data.offsets.back()) != data.chars.size()) {
        fuzzcheck::fail("offsets end", {}, index);
    }
    // This is checked for every column, so a text column's whole character buffer must be UTF-8,
    // not just each cell.
    fuzzcheck::require_utf8(data.chars);
    if (type == ColumnType::DictionaryText) {
        // In a dictionary column the offsets describe the entries, not the rows, so entries bounds
        // the index; e.g. 3 entries allow indexes 0 to 2.
        const auto entries = static_cast<std::int32_t>(data.offsets.size() - 1);
        for (std::size_t row = 0; row < rows; ++row) {
            const std::int32_t i = data.i32[row];
            // Null rows may hold any index; only valid rows are range-checked.
            const bool valid = batch.is_valid(static_cast<Column>(index), static_cast<std::int64_t>(row));
            if (valid && (i < 0 || i >= entries)) fuzzcheck::fail("dictionary index out of range", {}, index);
        }
    }
}

// Walks every row across all batches in order. Telegram numbers must start at 0 and rise by one.
// Rows after a telegram's first must carry records indexed 0, 1, 2 and so on. The error,
// decode-state, decryption and record columns must agree, and exactly `telegrams` telegrams must
// appear.
void check_table(const RecordTable& table, std::size_t telegrams) {
    std::int64_t expected_telegram = 0;
    std::int64_t next_record = 0;
    for (const auto& batch : table.batches) {
        for (std::size_t c = 0; c < vovudiza::kColumnCount; ++c) check_column(*batch, c);
        for (std::int64_t row = 0; row < batch->rows; ++row) {
            const std::int64_t telegram = batch->int_at(Column::Telegram, row);
            const bool has_record = batch->is_valid(Column::RecordIndex, row);
            // Trace: telegram 0's first row, with record index 0, sets expected_telegram to 1 and
            // next_record to 1. A second row of telegram 0 then passes, because 0 == 1 - 1, it has
            // a record and next_record is 1.
            if (telegram == expected_telegram) {
                // The first row of the next telegram.
                ++expected_telegram;
                next_record = 0;
            } else if (telegram != expected_telegram - 1 || !has_record || next_record == 0) {
                fuzzcheck::fail("telegram rows out of order", {}, static_cast<std::size_t>(row));
            }
            // The post-increment advances the counter only on rows that have a record.
            if (has_record && batch->int_at(Column::RecordIndex, row) != next_record++) {
                fuzzcheck::fail("record index out of order", {}, static_cast<std::size_t>(row));
            }
            // A failed telegram has an error and no record; a decoded one has an error only
            // when its records cannot be trusted (a wrong key's code), and its decryption state.
            const bool failed = batch->text_at(Column::DecodeState, row) == vovudiza::kFailedDecodeState;
            const bool has_error = batch->is_valid(Column::Error, row);
            // Error and code are null together, and a failed row has an error but no record. The
            // decryption state is present exactly when the row did not fail. An error on a decoded
            // row must carry a security. code.
            if (has_error != batch->is_valid(Column::ErrorCode, row) || (failed && (!has_error || has_record)) ||
                failed == batch->is_valid(Column::DecryptionState, row) ||
                (has_error && !failed && !batch->text_at(Column::ErrorCode, row).starts_with("security."))) {
                fuzzcheck::fail("failed row inconsistent", batch->text_at(Column::DecodeState, row), 0);
            }
            // Value kind and function are null exactly when the record index is.
            if (has_record != batch->is_valid(Column::ValueKind, row) ||
                has_record != batch->is_valid(Column::Function, row)) {
                fuzzcheck::fail("record columns partly null", {}, static_cast<std::size_t>(row));
            }
            if (has_record) {
                const std::string_view kind = batch->text_at(Column::ValueKind, row);
                // Only the decimal and float kinds carry a number; every other kind must leave
                // value_number null.
                const bool numeric = kind == "decimal" || kind == "float";
                if (numeric != batch->is_valid(Column::ValueNumber, row)) fuzzcheck::fail("value_number", kind, 0);
            }
        }
    }
    // expected_telegram ends as the count of telegrams seen, so an input that produced no row
    // makes the count fall short.
    if (static_cast<std::size_t>(expected_telegram) != telegrams) fuzzcheck::fail("a telegram has no row", {}, 0);
}

// Both tables are flattened into (batch, row) lists, so different batch splits compare equal. Each
// cell is compared by nullness first, then by value through the accessor of its column type.
bool same_cells(const RecordTable& a, const RecordTable& b) {
    std::vector<std::pair<const RecordBatch*, std::int64_t>> rows_a, rows_b;
    for (const auto& batch : a.batches)
        for (std::int64_t r = 0; r < batch->rows; ++r) rows_a.emplace_back(batch.get(), r);
    for (const auto& batch : b.batches)
        for (std::int64_t r = 0; r < batch->rows; ++r) rows_b.emplace_back(batch.get(), r);
    if (rows_a.size() != rows_b.size()) return false;
    for (std::size_t i = 0; i < rows_a.size(); ++i) {
        const auto [ba, ra] = rows_a[i];
        const auto [bb, rb] = rows_b[i];
        for (std::size_t c = 0; c < vovudiza::kColumnCount; ++c) {
            const auto column = static_cast<Column>(c);
            const bool valid = ba->is_valid(column, ra);
            if (valid != bb->is_valid(column, rb)) return false;
            if (!valid) continue;
            switch (vovudiza::kRecordColumns[c].type) {
                case ColumnType::Float64: {
                    const double x = ba->real_at(column, ra), y = bb->real_at(column, rb);
                    // NaN is unequal to itself, so two NaN cells (x != x) count as equal; other
                    // values must match exactly.
                    if (!(x == y || (x != x && y != y))) return false;
                    break;
                }
                case ColumnType::Text:
                case ColumnType::DictionaryText:
                    if (ba->text_at(column, ra) != bb->text_at(column, rb)) return false;
                    break;
                // Int64, Int32 and Int16 columns are all read through int_at.
                default:
                    if (ba->int_at(column, ra) != bb->int_at(column, rb)) return false;
            }
        }
    }
    return true;
}

// Consumes the export through the Arrow C stream interface. The schema must have one child per
// column, and every child of a batch must have the batch's length. Each structure is released
// once.
void check_export(const std::shared_ptr<const RecordTable>& table) {
    ArrowArrayStream stream;
    vovudiza::export_record_stream(table, &stream);
    ArrowSchema schema;
    if (stream.get_schema(&stream, &schema) != 0 ||
        schema.n_children != static_cast<std::int64_t>(vovudiza::kColumnCount))
        fuzzcheck::fail("schema", {}, 0);
    // The schema is not used after the count check, so it is released at once.
    schema.release(&schema);
    for (;;) {
        ArrowArray array;
        if (stream.get_next(&stream, &array) != 0) fuzzcheck::fail("get_next", {}, 0);
        // Under the Arrow stream contract, a returned array whose release is null marks the end of
        // the stream.
        if (array.release == nullptr) break;
        for (std::int64_t c = 0; c < array.n_children; ++c) {
            const ArrowArray* child = array.children[c];
            if (child->length != array.length) fuzzcheck::fail("child length", {}, static_cast<std::size_t>(c));
        }
        // A child moved out and released on its own, as consumers may do.
        ArrowArray moved = *array.children[2];
        // Nulling release in the parent's child marks it as moved, so the parent's release must
        // skip it, while moved frees its own buffers under the sanitizer.
        array.children[2]->release = nullptr;
        moved.release(&moved);
        array.release(&array);
    }
    // The stream is released only after every array it produced.
    stream.release(&stream);
}

}  // namespace

// A length byte past the end is clipped to the bytes left; e.g. with 5 bytes from a telegram's
// header onward, a length of 200 takes 3.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    std::vector<vovudiza::Bytes> storage;
    std::vector<vovudiza::TelegramInput> inputs;
    for (std::size_t at = 1; at + 2 <= size;) {
        const std::uint8_t how = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const vovudiza::ByteSpan body(data + at + 2, length);
        at += 2 + length;
        vovudiza::Bytes frame = fuzzframing::wrap(body, how & 0x07);
        if ((how & 0x08) != 0) {
            std::string text;
            // Hexadecimal mode replaces the framed bytes by their uppercase hex digits, doubling
            // the length.
            vovudiza::append_hex_upper(text, frame);
            frame.assign(text.begin(), text.end());
        }
        storage.push_back(std::move(frame));
        // The span stays empty here and is attached after the loop, once storage holds its final
        // elements.
        inputs.push_back({{}, (how & 0x08) != 0});
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) inputs[i].bytes = storage[i];

    vovudiza::KeyTable keys;
    if ((flags & 0x02) != 0) {
        // Two entries for the same id, one with no second field and one with 'KAM', both holding
        // the test key.
        keys.set({{'1', '2', '3', '4', '5', '6', '7', '8'}, std::nullopt}, test_key());
        keys.set({{'1', '2', '3', '4', '5', '6', '7', '8'}, std::array<char, 3>{'K', 'A', 'M'}}, test_key());
    }
    std::optional<vovudiza::SecretKey> key;
    if ((flags & 0x01) != 0) key.emplace(std::span<const std::uint8_t, 16>(kKeyBytes));
    // Flag bit 2 is passed straight through as the decoder's third argument.
    const vovudiza::KeyedTelegramDecoder decoder(key ? &*key : nullptr, &keys, (flags & 0x04) != 0);

    // The one-thread table is held in a shared_ptr because export_record_stream takes one.
    auto one = std::make_shared<const RecordTable>(
        vovudiza::decode_record_table(inputs, decoder, vovudiza::TableOptions{1, 0, 1}));
    check_table(*one, inputs.size());
    const RecordTable three = vovudiza::decode_record_table(inputs, decoder, vovudiza::TableOptions{3, 0, 1});
    // The comparison is cell by cell, so a different batching between one and three threads does
    // not count as a difference.
    if (!same_cells(*one, three)) fuzzcheck::fail("three threads differ from one", {}, 0);
    check_export(one);
    return 0;
}
