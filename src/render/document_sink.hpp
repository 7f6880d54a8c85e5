// What the one document walk (document_walk.hpp) asks of a sink. The compact and
// indented JSON sinks, the YAML event sink and the value-text sink of the record texts
// satisfy it, each checked where it is defined.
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

// begin_object() end_object() begin_array() end_array()
// key(name)          member name: a member<"..."> constant, or trusted ASCII without
//                    characters to escape
// text(s)            any UTF-8 text, escaped as needed
// trusted_text(s)    fixed table text that needs no escapes
// fill_text(f)       trusted text written piecewise straight into the sink's own buffer:
//                    f must be generic ([&](auto& out) {...}) and takes whatever that buffer is
// fill_text_through_string(f)
//                    the same for a writer that only takes std::string&; costs a copy
//                    through a string on the compact path, so the hot members use fill_text
// integer(u) real(d) boolean(b)
template <typename S>
concept DocumentSink = requires(S& sink, std::string_view text, std::uint64_t number, double real, bool flag,
                                void (*string_fill)(std::string&)) {
    sink.begin_object();
    sink.end_object();
    sink.begin_array();
    sink.end_array();
    sink.key(text);
    sink.key(member<"kind">);
    sink.text(text);
    sink.trusted_text(text);
    sink.fill_text(sink_detail::AnyOutputFill{});
    sink.fill_text_through_string(string_fill);
    sink.integer(number);
    sink.real(real);
    sink.boolean(flag);
};

}  // namespace vovudiza
