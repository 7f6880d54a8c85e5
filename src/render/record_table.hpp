// The record table: one row per data record of every telegram of a batch, and one
// row for a telegram that fails or has no records. Columns are laid out as the Arrow
// columnar format wants them (validity bits, offsets, values), so that they can be
// handed out without copies. The command line's multi-telegram CSV writes the same
// columns in the same order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.hpp"
#include "core/bytes.hpp"
#include "core/decode.hpp"
#include "core/document/document.hpp"
#include "core/readings/standard_names.hpp"
#include "core/text_buffer.hpp"

namespace vovudiza {

enum class ColumnType : std::uint8_t { Int64, Int32, Int16, Float64, Text, DictionaryText };

enum class Nulls : bool { Allowed, Never };

struct ColumnSpec {
    std::string_view name;
    ColumnType type;
    Nulls nulls = Nulls::Allowed;
};

enum class Column : std::uint8_t {
    Telegram,
    MeterId,
    Manufacturer,
    DeviceType,
    DeviceTypeCode,
    DecodeState,
    ErrorCode,
    Error,
    RecordIndex,
    Function,
    StorageNumber,
    Tariff,
    Subunit,
    Quantity,
    ValueKind,
    Value,
    ValueNumber,
    Unit,
    Reading,
    DecryptionState,
    Warnings,
};

inline constexpr std::size_t kColumnCount = 21;

// Name and type of every column, in table order. Small vocabularies are dictionary encoded.
inline constexpr std::array<ColumnSpec, kColumnCount> kRecordColumns{{
    {"telegram", ColumnType::Int64, Nulls::Never},
    {"meter_id", ColumnType::Text},
    {"manufacturer", ColumnType::DictionaryText},
    {"device_type", ColumnType::DictionaryText},
    {"device_type_code", ColumnType::Int16},
    {"decode_state", ColumnType::DictionaryText},
    {"error_code", ColumnType::DictionaryText},
    {"error", ColumnType::Text},
    {"record_index", ColumnType::Int32},
    {"function", ColumnType::DictionaryText},
    {"storage_number", ColumnType::Int64},
    {"tariff", ColumnType::Int32},
    {"subunit", ColumnType::Int32},
    {"quantity", ColumnType::DictionaryText},
    {"value_kind", ColumnType::DictionaryText},
    {"value", ColumnType::Text},
    {"value_number", ColumnType::Float64},
    {"unit", ColumnType::DictionaryText},
    {"reading", ColumnType::DictionaryText},  // the record's reading name (docs/readings.md)
    {"decryption_state", ColumnType::DictionaryText},
    {"warnings", ColumnType::DictionaryText},
}};

// The decode_state of a telegram that did not decode; decoded ones are "complete" or "partial".
inline constexpr std::string_view kFailedDecodeState = "failed";

// One column of a finished batch. Only the members of its type are filled: the
// indices of a dictionary column are in `i32`; `offsets` and `chars` hold the texts
// of a text column or the entries of a dictionary.
struct ColumnData {
    std::vector<std::uint8_t> validity;  // one bit per row, least significant first; empty without nulls
    std::int64_t null_count = 0;
    std::vector<std::int64_t> i64;
    std::vector<std::int32_t> i32;
    std::vector<std::int16_t> i16;
    std::vector<double> f64;
    std::vector<std::int32_t> offsets;  // from {0} on in text and dictionary columns
    std::string chars;

    // The values buffer of the Arrow layout (fixed-width values or dictionary indices).
    const void* value_buffer(ColumnType type) const;
    std::string_view entry(std::int32_t i) const {
        return {
            chars.data() + offsets[static_cast<std::size_t>(i)],
            static_cast<std::size_t>(offsets[static_cast<std::size_t>(i) + 1] - offsets[static_cast<std::size_t>(i)])};
    }
};

struct RecordBatch {
    std::int64_t rows = 0;
    std::array<ColumnData, kColumnCount> columns;

    const ColumnData& column(Column c) const { return columns[static_cast<std::size_t>(c)]; }
    bool is_valid(Column c, std::int64_t row) const;
    std::int64_t int_at(Column c, std::int64_t row) const;  // Int64, Int32, Int16 columns
    double real_at(Column c, std::int64_t row) const;
    std::string_view text_at(Column c, std::int64_t row) const;  // Text and DictionaryText columns
};

// Fills one batch row by row. Not shared between threads: each thread has its own.
class RecordBatchBuilder {
public:
    // Room for this many rows is made at once: small batches then never grow their buffers.
    explicit RecordBatchBuilder(std::size_t expected_rows = 0) { reset(expected_rows); }

    // One row: the telegram did not decode. `identity`, when known from its headers (a
    // decoding without the key), fills the meter columns.
    void add_failure(std::int64_t telegram, const ApiError& error, const MeterIdentity* identity = nullptr);
    // A row per record, or one row with null record columns when there are none. The
    // records of a telegram decrypted with a wrong key or failing its authentication are
    // noise: one row carries the code in error_code, and no record, unless kept.
    void add_document(std::int64_t telegram, const CanonicalDocument& document);
    void set_keep_untrusted(bool keep) { keep_untrusted_ = keep; }

    std::int64_t rows() const { return batch_.rows; }
    // The largest text buffer so far: offsets are 32-bit, so batches stay below 2 GiB of text.
    std::size_t largest_text() const;
    // The batch so far; reset() starts the next one.
    RecordBatch finish();
    void reset(std::size_t expected_rows);
    // Makes room for `factor` times what the batch holds now, so that a batch whose size
    // can be foreseen is written once instead of being copied at every doubling.
    void reserve_scaled(double factor);

private:
    struct Dictionary {
        // A power-of-two hash table of entry numbers, -1 when free: inline while the
        // vocabulary is small, so that a small batch allocates nothing for it.
        std::array<std::int32_t, 64> inline_slots;
        std::vector<std::int32_t> spilled;
        std::span<std::int32_t> slots() { return spilled.empty() ? std::span(inline_slots) : std::span(spilled); }
        std::int32_t entries = 0;
        // Entries of fixed texts by address: their text never changes under one address.
        struct Fixed {
            const char* data = nullptr;
            std::uint32_t size = 0;
            std::int32_t entry = -1;
        };
        std::array<Fixed, 8> by_address{};
    };

    ColumnData& column(Column c) { return batch_.columns[static_cast<std::size_t>(c)]; }
    Dictionary& dictionary(Column c) { return dictionaries_[static_cast<std::size_t>(c)]; }

    // Inlined, so that a call with a known column has its type's case only.
    void write_validity(ColumnData& data, std::int64_t row);
    [[gnu::always_inline]] void push_valid(ColumnData& data, std::int64_t row);
    [[gnu::always_inline]] void push_null(Column c);
    [[gnu::always_inline]] void push_int(Column c, std::int64_t value);
    [[gnu::always_inline]] void push_real(Column c, double value);
    [[gnu::always_inline]] void push_text(Column c, std::string_view text);
    [[gnu::always_inline]] void push_index(Column c, std::int32_t index);
    std::int32_t entry_of(Column c, std::string_view text);
    std::int32_t fixed_entry_of(Column c, std::string_view fixed_text);
    void push_entry(Column c, std::string_view text) { push_index(c, entry_of(c, text)); }
    void push_fixed_entry(Column c, std::string_view fixed_text) { push_index(c, fixed_entry_of(c, fixed_text)); }
    void push_record(const DataRecord& record, std::size_t index);
    void push_null_record();
    void push_payload_reading(const Reading& reading);

    // The unit entries of recent unit lists: records of one meter repeat a few units.
    struct UnitEntry {
        std::array<UnitFactor, 2> factors{};
        std::uint8_t count = 0xFF;  // no entry
        std::int32_t entry = -1;
    };
    std::int32_t unit_entry_of(std::span<const UnitFactor> units);

    // Entries of recent manufacturer codes and device types, by their code: an archive
    // repeats a few, and their text need not be built and hashed for every telegram.
    struct CodeEntry {
        std::uint32_t code = 0xFFFFFFFF;
        std::int32_t entry = -1;
    };
    using CodeCache = std::array<CodeEntry, 16>;
    std::int32_t manufacturer_entry_of(const ManufacturerCode& code);
    std::int32_t device_type_entry_of(const MeterIdentity& identity);
    CodeCache manufacturers_{};
    CodeCache device_types_{};

    RecordBatch batch_;
    std::array<Dictionary, kColumnCount> dictionaries_;
    std::array<UnitEntry, 4> recent_units_{};
    std::size_t next_unit_slot_ = 0;
    std::size_t expected_rows_ = 0;
    std::string scratch_;
    TextBuffer number_text_;
    bool keep_untrusted_ = false;
    ReadingNamer reading_names_;  // the names of the current telegram's records
};

// Decodes one telegram into rows. Implementations hold read-only state (a key, a key
// table, learned formats) and are called from several threads at once.
class TelegramDecoder {
public:
    virtual ~TelegramDecoder() = default;
    virtual void decode(ByteSpan frame, std::int64_t telegram, RecordBatchBuilder& rows) const = 0;
};

// decode_frame with these options, its document or its error added as rows.
void add_decoded_frame(ByteSpan frame, std::int64_t telegram, const DecodeOptions& options, RecordBatchBuilder& rows);

// The decoder of the module function: one key for every telegram, else the key table's
// key for the meter that sent it (applied exactly as that one key would be), else none.
class KeyedTelegramDecoder final : public TelegramDecoder {
public:
    // `key` and `keys` stay owned by the caller and outlive the decoder.
    KeyedTelegramDecoder(const SecretKey* key, const KeyTable* keys, bool include_enrichment)
        : key_(key), keys_(keys), include_enrichment_(include_enrichment) {}
    void decode(ByteSpan frame, std::int64_t telegram, RecordBatchBuilder& rows) const override;

private:
    const SecretKey* key_;
    const KeyTable* keys_;
    bool include_enrichment_;
};

// One telegram of a batch: raw bytes, or hexadecimal text still to be read.
struct TelegramInput {
    ByteSpan bytes;
    bool hex_text = false;
};

// Finished batches in telegram order; shared read-only by whatever exports them.
struct RecordTable {
    std::vector<std::shared_ptr<const RecordBatch>> batches;
    bool stopped = false;  // a DecodePoll stopped the decoding: the batches are dropped
    std::int64_t rows() const;
};

// Asked by the calling thread every few milliseconds while a table decodes (between
// telegrams, and while it waits for the other threads); false stops the decoding, and
// every thread stops at its next telegram. The caller looks for signals here.
class DecodePoll {
public:
    virtual ~DecodePoll() = default;
    virtual bool keep_going() = 0;
};

struct TableOptions {
    unsigned threads = 1;
    std::int64_t first_telegram = 0;  // the position of inputs[0]
    // Below this many telegrams per thread, starting a thread costs more than it saves.
    std::size_t min_telegrams_per_thread = 64;
    // Keep the record rows of telegrams whose records cannot be trusted (wrong key, failed MAC).
    bool keep_untrusted = false;
    // A batch ends at the first telegram that brings it to this many rows; 0: at each thread's run.
    std::int64_t max_batch_rows = 0;
    DecodePoll* poll = nullptr;
};

// Decodes every telegram; with several threads each takes a contiguous run of the
// input, so the rows and their order are the same as with one.
RecordTable decode_record_table(std::span<const TelegramInput> inputs, const TelegramDecoder& decoder,
                                const TableOptions& options);

}  // namespace vovudiza
