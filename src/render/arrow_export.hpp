// The record table through the Arrow C data and C stream interfaces: a few C structs
// whose layout the Arrow project fixes, filled here without any Arrow library. The
// buffers are the table's own; every exported array keeps its batch alive until the
// consumer releases it.
#pragma once

#include <cstdint>
#include <memory>

#include "render/record_table.hpp"

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE

#define ARROW_FLAG_DICTIONARY_ORDERED 1
#define ARROW_FLAG_NULLABLE 2
#define ARROW_FLAG_MAP_KEYS_SORTED 4

extern "C" {

struct ArrowSchema {
    const char* format;
    const char* name;
    const char* metadata;
    int64_t flags;
    int64_t n_children;
    struct ArrowSchema** children;
    struct ArrowSchema* dictionary;
    void (*release)(struct ArrowSchema*);
    void* private_data;
};

struct ArrowArray {
    int64_t length;
    int64_t null_count;
    int64_t offset;
    int64_t n_buffers;
    int64_t n_children;
    const void** buffers;
    struct ArrowArray** children;
    struct ArrowArray* dictionary;
    void (*release)(struct ArrowArray*);
    void* private_data;
};

}  // extern "C"

#endif  // ARROW_C_DATA_INTERFACE

#ifndef ARROW_C_STREAM_INTERFACE
#define ARROW_C_STREAM_INTERFACE

extern "C" {

struct ArrowArrayStream {
    int (*get_schema)(struct ArrowArrayStream*, struct ArrowSchema* out);
    int (*get_next)(struct ArrowArrayStream*, struct ArrowArray* out);
    const char* (*get_last_error)(struct ArrowArrayStream*);
    void (*release)(struct ArrowArrayStream*);
    void* private_data;
};

}  // extern "C"

#endif  // ARROW_C_STREAM_INTERFACE

namespace vovudiza {

// The struct schema of the record table's columns. `out` is overwritten.
void export_record_schema(ArrowSchema* out);

// One batch as a struct array.
void export_record_batch(std::shared_ptr<const RecordBatch> batch, ArrowArray* out);

// A stream of the table's batches in order; it keeps the table alive until released.
void export_record_stream(std::shared_ptr<const RecordTable> table, ArrowArrayStream* out);

// Batches made when the consumer asks for them, so that a stream of any length holds
// one batch at a time. Called from whichever thread the consumer reads on.
class BatchSource {
public:
    virtual ~BatchSource() = default;
    // 0 with the next batch (nullptr at the end), or an errno value with last_error() set.
    virtual int next(std::shared_ptr<const RecordBatch>& out) = 0;
    virtual const char* last_error() const = 0;
};

// A stream of the source's batches; it owns the source until released.
void export_batch_stream(std::unique_ptr<BatchSource> source, ArrowArrayStream* out);

}  // namespace vovudiza
