/*
 * Exposes the record table through the Arrow C data and stream structs without an Arrow library.
 * export_record_schema builds a "+s" struct schema with one child per entry of kRecordColumns, and
 * export_record_batch builds a matching struct array whose buffers point straight into the batch's
 * column data. Every ArrayParts holds a shared_ptr to its batch, so those buffers stay valid until
 * the consumer calls release. export_batch_stream wraps a BatchSource in an ArrowArrayStream whose
 * get_next pulls one batch at a time and exports it; stream_release deletes the source.
 */
#include "render/arrow_export.hpp"

#include <array>
#include <cerrno>
#include <new>
#include <vector>

namespace vovudiza {

namespace {

// DictionaryText shares "i" with Int32 because its parent carries the int32 indices while the
// attached dictionary schema carries the "u" strings; "n" is reached only by a value outside the
// enumerated cases.
const char* format_of(ColumnType type) {
    switch (type) {
        case ColumnType::Int64: return "l";
        case ColumnType::Int32: return "i";
        case ColumnType::Int16: return "s";
        case ColumnType::Float64: return "g";
        case ColumnType::Text: return "u";
        case ColumnType::DictionaryText: return "i";  // int32 indices into a utf8 dictionary
    }
    return "n";
}

// Each schema and array owns its children and dictionary through its own private
// data, so that a consumer may move a child out and release it on its own.
struct SchemaParts {
    std::vector<ArrowSchema> children;
    // The Arrow layout wants an array of pointers; these point into `children`, which is sized
    // once before they are taken, so they never dangle.
    std::vector<ArrowSchema*> child_pointers;
    ArrowSchema dictionary{};
};

// Children whose release is already null are skipped, which covers a child the consumer moved out
// and released itself; clearing `release` last marks this schema released.
void release_schema(ArrowSchema* schema) {
    auto* parts = static_cast<SchemaParts*>(schema->private_data);
    for (ArrowSchema& child : parts->children) {
        if (child.release != nullptr) child.release(&child);
    }
    if (parts->dictionary.release != nullptr) parts->dictionary.release(&parts->dictionary);
    delete parts;
    schema->release = nullptr;
}

// The new parts are allocated before *out is written, so a bad_alloc here leaves *out untouched.
void fill_schema(ArrowSchema* out, const char* format, const char* name, std::int64_t flags) {
    auto* parts = new SchemaParts();
    *out = ArrowSchema{format, name, nullptr, flags, 0, nullptr, nullptr, release_schema, parts};
}

// A dictionary schema is owned by the parent's parts, so the parent's release frees it; if its
// allocation throws, `out` already has release_schema set and can be released whole.
void export_column_schema(const ColumnSpec& spec, ArrowSchema* out) {
    const std::int64_t flags = spec.nulls == Nulls::Allowed ? ARROW_FLAG_NULLABLE : 0;
    fill_schema(out, format_of(spec.type), spec.name.data(), flags);
    if (spec.type == ColumnType::DictionaryText) {
        auto* parts = static_cast<SchemaParts*>(out->private_data);
        fill_schema(&parts->dictionary, "u", nullptr, 0);
        out->dictionary = &parts->dictionary;
    }
}

// `buffers` is the storage that ArrowArray::buffers points at, filled by the caller after
// fill_array returns; `batch` keeps every buffer it names alive.
struct ArrayParts {
    std::shared_ptr<const RecordBatch> batch;
    std::array<const void*, 3> buffers{};
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_pointers;
    ArrowArray dictionary{};
};

void release_array(ArrowArray* array) {
    auto* parts = static_cast<ArrayParts*>(array->private_data);
    for (ArrowArray& child : parts->children) {
        if (child.release != nullptr) child.release(&child);
    }
    if (parts->dictionary.release != nullptr) parts->dictionary.release(&parts->dictionary);
    delete parts;
    array->release = nullptr;
}

// Zero-length buffers still get an address: some consumers reject a null one.
alignas(64) constexpr std::int64_t kEmptyBuffer[2] = {0, 0};

// Only the value and character buffers go through this; a validity buffer stays null when the
// column has no bitmap.
const void* or_empty(const void* buffer) { return buffer != nullptr ? buffer : kEmptyBuffer; }

// Offset is 0 and there are no children; the caller fills parts->buffers and, for a struct, the
// children afterwards.
ArrayParts* fill_array(ArrowArray* out, const std::shared_ptr<const RecordBatch>& batch, std::int64_t length,
                       std::int64_t null_count, std::int64_t n_buffers) {
    auto* parts = new ArrayParts();
    parts->batch = batch;
    *out =
        ArrowArray{length, null_count, 0, n_buffers, 0, parts->buffers.data(), nullptr, nullptr, release_array, parts};
    return parts;
}

void export_column(const std::shared_ptr<const RecordBatch>& batch, std::size_t index, ArrowArray* out) {
    const ColumnSpec& spec = kRecordColumns[index];
    const ColumnData& data = batch->columns[index];
    const void* validity = data.validity.empty() ? nullptr : data.validity.data();
    switch (spec.type) {
        case ColumnType::Text: {
            // Utf8 layout: validity, int32 offsets and the character bytes, the last given an
            // address even when there are no characters.
            ArrayParts* parts = fill_array(out, batch, batch->rows, data.null_count, 3);
            parts->buffers = {validity, data.offsets.data(), or_empty(data.chars.data())};
            return;
        }
        case ColumnType::DictionaryText: {
            ArrayParts* parts = fill_array(out, batch, batch->rows, data.null_count, 2);
            parts->buffers = {validity, or_empty(data.value_buffer(spec.type)), nullptr};
            // The dictionary has one entry fewer than offsets, e.g. offsets {0, 3, 7} give 2
            // strings; its array has no validity buffer and a null count of 0.
            const auto entries = static_cast<std::int64_t>(data.offsets.size()) - 1;
            ArrayParts* dictionary = fill_array(&parts->dictionary, batch, entries, 0, 3);
            dictionary->buffers = {nullptr, data.offsets.data(), or_empty(data.chars.data())};
            out->dictionary = &parts->dictionary;
            return;
        }
        default: {
            // Fixed-width numeric columns: validity plus the one value buffer.
            ArrayParts* parts = fill_array(out, batch, batch->rows, data.null_count, 2);
            parts->buffers = {validity, or_empty(data.value_buffer(spec.type)), nullptr};
            return;
        }
    }
}

// The finished batches of a table, one after the other.
class TableSource final : public BatchSource {
public:
    explicit TableSource(std::shared_ptr<const RecordTable> table) : table_(std::move(table)) {}
    int next(std::shared_ptr<const RecordBatch>& out) override {
        // Hands out the batches in order, then nullptr on every later call; it never reports an
        // error.
        out = next_ < table_->batches.size() ? table_->batches[next_++] : nullptr;
        return 0;
    }
    const char* last_error() const override { return nullptr; }

private:
    std::shared_ptr<const RecordTable> table_;
    std::size_t next_ = 0;
};

BatchSource* source_of(ArrowArrayStream* stream) { return static_cast<BatchSource*>(stream->private_data); }

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    // A released stream has a null release, so EINVAL is returned instead of touching freed parts.
    if (stream->release == nullptr) return EINVAL;
    try {
        export_record_schema(out);
    } catch (const std::bad_alloc&) {
        // export_record_schema clears out->release before allocating, so this check tells whether
        // anything was built to free.
        if (out->release != nullptr) out->release(out);
        return ENOMEM;
    }
    return 0;
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
    // Cleared first so that at the end of the stream, and on any error, `out` reads as released,
    // which is how a consumer sees the end.
    out->release = nullptr;
    if (stream->release == nullptr) return EINVAL;
    try {
        std::shared_ptr<const RecordBatch> batch;
        if (const int error = source_of(stream)->next(batch); error != 0) return error;
        if (batch) export_record_batch(std::move(batch), out);  // else the end of the stream
    } catch (const std::bad_alloc&) {
        if (out->release != nullptr) out->release(out);
        return ENOMEM;
    }
    return 0;
}

const char* stream_get_last_error(ArrowArrayStream* stream) {
    return stream->release != nullptr ? source_of(stream)->last_error() : nullptr;
}

void stream_release(ArrowArrayStream* stream) {
    // Deleting the source also drops whatever it owns, e.g. a TableSource's reference to the
    // table.
    delete source_of(stream);
    stream->release = nullptr;
}

}  // namespace

void export_record_schema(ArrowSchema* out) {
    // A throw from fill_schema then leaves `out` marked released for the caller's catch.
    out->release = nullptr;
    fill_schema(out, "+s", nullptr, 0);
    auto* parts = static_cast<SchemaParts*>(out->private_data);
    parts->children.resize(kColumnCount);
    parts->child_pointers.resize(kColumnCount);
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        // A column is exported (with a release callback) before the next is begun, so a
        // failure part way leaves nothing for the parent's release to trip over.
        parts->children[i].release = nullptr;
        export_column_schema(kRecordColumns[i], &parts->children[i]);
        parts->child_pointers[i] = &parts->children[i];
    }
    // Set only after every child exists, so a partly built schema never advertises children.
    out->n_children = static_cast<std::int64_t>(kColumnCount);
    out->children = parts->child_pointers.data();
}

void export_record_batch(std::shared_ptr<const RecordBatch> batch, ArrowArray* out) {
    out->release = nullptr;
    // A struct array has one buffer slot, its validity, left null with a null count of 0; the
    // length is the batch's row count.
    ArrayParts* parts = fill_array(out, batch, batch->rows, 0, 1);
    parts->buffers = {nullptr, nullptr, nullptr};
    parts->children.resize(kColumnCount);
    parts->child_pointers.resize(kColumnCount);
    for (std::size_t i = 0; i < kColumnCount; ++i) {
        parts->children[i].release = nullptr;
        export_column(batch, i, &parts->children[i]);
        parts->child_pointers[i] = &parts->children[i];
    }
    out->n_children = static_cast<std::int64_t>(kColumnCount);
    out->children = parts->child_pointers.data();
}

void export_record_stream(std::shared_ptr<const RecordTable> table, ArrowArrayStream* out) {
    export_batch_stream(std::make_unique<TableSource>(std::move(table)), out);
}

void export_batch_stream(std::unique_ptr<BatchSource> source, ArrowArrayStream* out) {
    *out =
        ArrowArrayStream{stream_get_schema, stream_get_next, stream_get_last_error, stream_release, source.release()};
}

}  // namespace vovudiza
