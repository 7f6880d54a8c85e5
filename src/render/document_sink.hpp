// What the one document walk (document_walk.hpp) asks of a sink. The compact and
// indented JSON sinks and the YAML event sink are document sinks; the value-text sink
// of the record texts is a value sink. Each is checked where it is defined.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "render/json_sinks.hpp"

namespace vovudiza {

namespace sink_detail {

// Stands for a piecewise writer that appends to any output type (std::string, TextBuffer).
struct AnyOutputFill {
    template <typename Out>
    void operator()(Out& out) const;
};

}  // namespace sink_detail

// What the walk of a record value's content asks of a sink:
// begin_object() end_object()
// key(name)          member name: a member<"..."> constant, or trusted ASCII without
//                    characters to escape
// text(s)            any UTF-8 text, escaped as needed
// trusted_text(s)    fixed table text that needs no escapes
// fill_text(f)       trusted text written piecewise straight into the sink's own buffer:
//                    f must be generic ([&](auto& out) {...}) and take whatever that buffer is
// integer(u) real(d)
template <typename S>
concept ValueSink = requires(S& sink, std::string_view text, std::uint64_t number, double real) {
    sink.begin_object();
    sink.end_object();
    sink.key(text);
    sink.key(member<"kind">);
    sink.text(text);
    sink.trusted_text(text);
    sink.fill_text(sink_detail::AnyOutputFill{});
    sink.integer(number);
    sink.real(real);
};

// What the walk of the whole document asks, beyond that:
// begin_array() end_array() boolean(b)
// fill_text_through_string(f)
//                    trusted text from a writer that only takes std::string&; on the compact
//                    path that costs a copy through a string, so the members written for
//                    every record use fill_text
template <typename S>
concept DocumentSink = ValueSink<S> && requires(S& sink, bool flag, void (*string_fill)(std::string&)) {
    sink.begin_array();
    sink.end_array();
    sink.boolean(flag);
    sink.fill_text_through_string(string_fill);
};

}  // namespace vovudiza
