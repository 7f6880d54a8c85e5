// Compact and indented JSON writers with one interface, so that a single walk of a
// tree (document, record element, annotation) serves both layouts. They differ only
// in where white space goes. The interface the document walk needs is the concept
// DocumentSink (document_sink.hpp); null() is for the annotation's own walk.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/bytes.hpp"
#include "core/json_writer.hpp"
#include "core/text_buffer.hpp"

namespace vovudiza {

// A string literal as a template argument.
template <std::size_t N>
struct FixedString {
    char text[N]{};
    consteval FixedString(const char (&literal)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = literal[i];
    }
};

// A member name known at compile time, with its compact JSON form `,"name":` built
// once, so that writing it is one fixed-size copy.
template <FixedString Name>
struct MemberName {
    static constexpr std::size_t kLength = sizeof(Name.text) - 1;
    static constexpr auto kFragment = [] {
        std::array<char, kLength + 4> fragment{};
        fragment[0] = ',';
        fragment[1] = '"';
        for (std::size_t i = 0; i < kLength; ++i) fragment[2 + i] = Name.text[i];
        fragment[kLength + 2] = '"';
        fragment[kLength + 3] = ':';
        return fragment;
    }();
    static_assert(json::needs_no_escape(std::string_view(Name.text, kLength)));
    static constexpr std::string_view name() { return {Name.text, kLength}; }
};

template <FixedString Name>
inline constexpr MemberName<Name> member{};

template <typename Layout, typename Buffer = std::string>
class JsonSink {
public:
    explicit JsonSink(Buffer& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // A literal name: its length is known here, so the copy needs no loop.
    template <std::size_t N>
    [[gnu::always_inline]] void key(const char (&name)[N]) {
        key_of_length(name, N - 1);
    }
    void key(std::string_view name) { key_of_length(name.data(), name.size()); }
    template <FixedString Name>
    [[gnu::always_inline]] void key(MemberName<Name> member) {
        if constexpr (!Layout::kPretty && std::is_same_v<Buffer, TextBuffer>) {
            // The first member starts at its object's '{', which the copy rewrites.
            constexpr auto& fragment = MemberName<Name>::kFragment;
            const std::size_t first = first_ ? 1 : 0;
            char* p = out_.reserve_more(fragment.size()) - first;
            std::memcpy(p, fragment.data(), fragment.size());
            p[0] = first_ ? '{' : ',';
            out_.commit(fragment.size() - first);
            first_ = false;
            after_key_ = true;
        } else {
            key(member.name());
        }
    }

    void text(std::string_view value) {
        separate();
        json::append_string(out_, value);
    }
    void trusted_text(std::string_view value) {
        separate();
        if constexpr (std::is_same_v<Buffer, TextBuffer>) {
            char* p = out_.reserve_more(value.size() + 2);
            p[0] = '"';
            std::memcpy(p + 1, value.data(), value.size());
            p[value.size() + 1] = '"';
            out_.commit(value.size() + 2);
        } else {
            out_.push_back('"');
            out_.append(value);
            out_.push_back('"');
        }
    }
    // Straight into the buffer: the writer must take it (a generic writer does).
    template <typename Fill>
    void fill_text(Fill&& fill) {
        static_assert(std::is_invocable_v<Fill, Buffer&>, "fill_text takes a generic writer");
        separate();
        out_.push_back('"');
        fill(out_);
        out_.push_back('"');
    }
    // For a writer that only takes std::string&: through a string unless that is the buffer.
    template <typename Fill>
    void fill_text_through_string(Fill&& fill) {
        separate();
        out_.push_back('"');
        if constexpr (std::is_invocable_v<Fill, Buffer&>) {
            fill(out_);
        } else {
            out_.append_through_string(fill);
        }
        out_.push_back('"');
    }
    void integer(std::uint64_t value) {
        separate();
        if (value < 10) {  // indexes, storage numbers, tariffs: mostly one digit
            out_.push_back(static_cast<char>('0' + value));
            return;
        }
        append_decimal(out_, value);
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

    Buffer& buffer() { return out_; }

private:
    [[gnu::always_inline]] void key_of_length(const char* name, std::size_t n) {
        if constexpr (!Layout::kPretty && std::is_same_v<Buffer, TextBuffer>) {
            // ,"name":  in one reservation
            char* p = out_.reserve_more(n + 4);
            std::size_t at = 0;
            if (!first_) p[at++] = ',';
            first_ = false;
            p[at++] = '"';
            std::memcpy(p + at, name, n);
            at += n;
            p[at++] = '"';
            p[at++] = ':';
            out_.commit(at);
        } else {
            separate();
            out_.push_back('"');
            out_.append(name, n);
            out_.push_back('"');
            out_.push_back(':');
            if constexpr (Layout::kPretty) out_.push_back(' ');
        }
        after_key_ = true;
    }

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

    Buffer& out_;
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

using CompactJsonSink = JsonSink<CompactLayout, TextBuffer>;
using PrettyJsonSink = JsonSink<PrettyLayout>;
using PrettyJsonBufferSink = JsonSink<PrettyLayout, TextBuffer>;

}  // namespace vovudiza
