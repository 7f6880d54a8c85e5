// Compact and indented JSON writers with one interface, so that a single walk of a
// tree (document, record element, annotation) serves both layouts. They differ only
// in where white space goes.
//
// The sink interface, shared with the YAML event sink:
//   begin_object() end_object() begin_array() end_array()
//   key(name)               member name; trusted ASCII without characters to escape
//   text(s)                 any UTF-8 text, escaped as needed
//   trusted_text(s)         fixed table text that needs no escapes
//   fill_text(f)            trusted text produced piecewise: f(std::string&) appends it
//   integer(u) signed_integer(i) real(d) boolean(b) null()
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.hpp"
#include "core/json_writer.hpp"

namespace vovudiza {

template <typename Layout>
class JsonSink {
public:
    explicit JsonSink(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    void key(std::string_view name) {
        separate();
        out_.push_back('"');
        out_.append(name);
        out_.push_back('"');
        out_.push_back(':');
        if constexpr (Layout::kPretty) out_.push_back(' ');
        after_key_ = true;
    }

    void text(std::string_view value) {
        separate();
        json::append_string(out_, value);
    }
    void trusted_text(std::string_view value) {
        separate();
        out_.push_back('"');
        out_.append(value);
        out_.push_back('"');
    }
    template <typename Fill>
    void fill_text(Fill&& fill) {
        separate();
        out_.push_back('"');
        fill(out_);
        out_.push_back('"');
    }
    void integer(std::uint64_t value) {
        separate();
        append_decimal(out_, value);
    }
    void signed_integer(std::int64_t value) {
        separate();
        append_signed_decimal(out_, value);
    }
    void real(double value) {
        separate();
        json::append_double(out_, value);
    }
    void boolean(bool value) {
        separate();
        if (value) {
            out_.append("true", 4);
        } else {
            out_.append("false", 5);
        }
    }
    void null() {
        separate();
        out_.append("null", 4);
    }

    std::string& buffer() { return out_; }

private:
    // Before every value and member: a comma after a sibling, and in the
    // indented layout a line break and the indentation.
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (!first_) out_.push_back(',');
        first_ = false;
        if constexpr (Layout::kPretty) {
            if (depth_ != 0) {
                out_.push_back('\n');
                out_.append(2 * depth_, ' ');
            }
        }
    }
    void open(char bracket) {
        separate();
        out_.push_back(bracket);
        first_ = true;
        ++depth_;
    }
    void close(char bracket) {
        --depth_;
        if constexpr (Layout::kPretty) {
            if (!first_) {
                out_.push_back('\n');
                out_.append(2 * depth_, ' ');
            }
        }
        out_.push_back(bracket);
        first_ = false;
    }

    std::string& out_;
    std::size_t depth_ = 0;
    bool first_ = true;
    bool after_key_ = false;
};

struct CompactLayout {
    static constexpr bool kPretty = false;
};
struct PrettyLayout {
    static constexpr bool kPretty = true;
};

using CompactJsonSink = JsonSink<CompactLayout>;
using PrettyJsonSink = JsonSink<PrettyLayout>;

}  // namespace vovudiza
