/*
 * Renders a canonical document as YAML text by driving libyaml's event emitter. render_yaml
 * configures an emitter that appends its output to a string, emits the stream and document start
 * events, lets write_document walk the document through YamlSink, and then closes the document and
 * stream and flushes. YamlSink turns each walk callback into one libyaml event and records the
 * first failure. It uses the scalar classifiers here to quote any text that a plain scalar would
 * let a reader take as null, a boolean or a number.
 */
#include "render/yaml.hpp"

#include <yaml.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/json_writer.hpp"
#include "render/document_walk.hpp"

namespace vovudiza {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts digits 0-9 and a-f in either case, each below base, so "1F" passes for base 16 but "19"
// fails for base 8. Empty input is rejected.
bool all_digits_in_base(std::string_view digits, int base) {
    if (digits.empty()) return false;
    for (char c : digits) {
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            return false;
        }
        if (v >= base) return false;
    }
    return true;
}

// Optional sign, then decimal digits or 0x / 0o / 0b and digits, within 64 bits.
bool is_yaml_integer(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // Requiring more than two characters makes "0x" alone fall through to the base-10 check, which
    // rejects it. Only a lowercase prefix letter is recognised.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
        base = text[1] == 'x' ? 16 : text[1] == 'o' ? 8 : 2;
        text.remove_prefix(2);
    }
    if (!all_digits_in_base(text, base)) return false;
    std::uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars reports overflow past 64 bits as an error, so "18446744073709551616" is not
    // counted as an integer here.
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) return false;
    // A negative magnitude may reach 2^63, so "-9223372036854775808" passes and
    // "-9223372036854775809" does not.
    return !negative || value <= (std::uint64_t{1} << 63);
}

// [sign] (digits [. digits] | . digits) [(e|E) [sign] digits]
bool is_decimal_float(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t int_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++int_digits;
    std::size_t frac_digits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++frac_digits;
    }
    // Rejects text with no digits on either side of the point, such as "." or "-". "1." and ".5"
    // pass.
    if (int_digits + frac_digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
        // An exponent marker needs at least one digit, so "1e" and "1e+" are rejected.
        if (exp_digits == 0) return false;
    }
    return i == text.size();
}

// A run of at least two digits that starts with 0, optionally after a sign.
bool is_zero_led_digits(std::string_view text) {
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
    // Matches text such as "0123" or "-00". A lone "0" is not matched here.
    return text.size() >= 2 && text[0] == '0' && all_digits_in_base(text, 10);
}

// Compared exactly and case-sensitively, so "tRuE" is not in the set.
constexpr std::array<std::string_view, 22> kReadsBackAsOther{
    "~",    "null", "Null",  "NULL",  "true",  "True",  "TRUE",  "false", "False", "FALSE", ".inf",
    ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF", ".nan",  ".NaN",  ".NAN"};

// Owns an initialised emitter.
struct Emitter {
    yaml_emitter_t emitter{};
    // Set in the member initialiser, so the destructor deletes the emitter only when
    // initialisation succeeded.
    bool initialised = yaml_emitter_initialize(&emitter) != 0;
    Emitter() = default;
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;
    ~Emitter() {
        if (initialised) yaml_emitter_delete(&emitter);
    }
};

// libyaml write handler. The data pointer is the std::string passed to yaml_emitter_set_output,
// and returning 1 reports success.
int append_output(void* data, unsigned char* buffer, size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
}

// Feeds the document walk into libyaml as events.
class YamlSink {
public:
    explicit YamlSink(yaml_emitter_t* emitter) : emitter_(emitter) {}

    void begin_object() {
        yaml_event_t event;
        if (!yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_ANY_MAPPING_STYLE)) return fail();
        emit(event);
    }
    void end_object() {
        yaml_event_t event;
        if (!yaml_mapping_end_event_initialize(&event)) return fail();
        emit(event);
    }
    void begin_array() {
        yaml_event_t event;
        if (!yaml_sequence_start_event_initialize(&event, nullptr, nullptr, 1, YAML_ANY_SEQUENCE_STYLE)) {
            return fail();
        }
        emit(event);
    }
    void end_array() {
        yaml_event_t event;
        if (!yaml_sequence_end_event_initialize(&event)) return fail();
        emit(event);
    }
    void key(std::string_view name) { scalar(name, YAML_ANY_SCALAR_STYLE); }
    template <FixedString Name>
    void key(MemberName<Name> member) {
        key(member.name());
    }
    void text(std::string_view value) {
        // Text containing a newline uses literal block style, whatever its content.
        if (value.find('\n') != std::string_view::npos) return scalar(value, YAML_LITERAL_SCALAR_STYLE);
        scalar(value, yaml_text_needs_quotes(value) ? YAML_SINGLE_QUOTED_SCALAR_STYLE : YAML_ANY_SCALAR_STYLE);
    }
    void trusted_text(std::string_view value) { text(value); }
    template <typename Fill>
    void fill_text(Fill&& fill) {
        // scratch_ is reused across calls, so it is cleared before fill appends into it.
        scratch_.clear();
        fill(scratch_);
        text(scratch_);
    }
    template <typename Fill>
    void fill_text_through_string(Fill&& fill) {
        fill_text(fill);
    }
    void integer(std::uint64_t value) {
        scratch_.clear();
        append_decimal(scratch_, value);
        // Plain style writes the digits unquoted, so they read back as an integer.
        scalar(scratch_, YAML_PLAIN_SCALAR_STYLE);
    }
    void real(double value) {
        scratch_.clear();
        if (std::isnan(value)) {
            // Spelled as YAML's special float forms, because a plain scalar cannot show NaN or
            // infinity otherwise.
            scratch_ = ".nan";
        } else if (std::isinf(value)) {
            scratch_ = value > 0 ? ".inf" : "-.inf";
        } else {
            json::append_double(scratch_, value);
            // YAML writes a non-negative exponent without its sign.
            if (const auto plus = scratch_.find("e+"); plus != std::string::npos) scratch_.erase(plus + 1, 1);
        }
        scalar(scratch_, YAML_PLAIN_SCALAR_STYLE);
    }
    void boolean(bool value) { scalar(value ? "true" : "false", YAML_PLAIN_SCALAR_STYLE); }

    void emit(yaml_event_t& event) {
        // After the first failure, later events are deleted rather than emitted, so their memory
        // is still released.
        if (failed_) {
            yaml_event_delete(&event);
            return;
        }
        // The emitter takes the event over, also when it fails.
        if (!yaml_emitter_emit(emitter_, &event)) failed_ = true;
    }
    bool failed() const { return failed_; }

private:
    void scalar(std::string_view value, yaml_scalar_style_t style) {
        yaml_event_t event;
        const auto* bytes = reinterpret_cast<const yaml_char_t*>(value.data());
        // Both implicit flags are set, so no tag is written for the scalar. The style chosen by
        // the caller decides the quoting.
        if (!yaml_scalar_event_initialize(&event, nullptr, nullptr, const_cast<yaml_char_t*>(bytes),
                                          static_cast<int>(value.size()), 1, 1, style)) {
            return fail();
        }
        emit(event);
    }
    void fail() { failed_ = true; }

    yaml_emitter_t* emitter_;
    std::string scratch_;
    bool failed_ = false;
};
// write_document needs a sink that meets DocumentSink, and this check catches a mismatch where the
// sink is defined.
static_assert(DocumentSink<YamlSink>);

ApiError emitter_error(const yaml_emitter_t* emitter) {
    // Prefers libyaml's own problem text, falling back to a fixed message when the emitter gives
    // none.
    return ApiError::serialization(emitter->problem != nullptr ? emitter->problem : "YAML emitter failed");
}

}  // namespace

bool yaml_text_needs_quotes(std::string_view text) {
    // An empty plain scalar reads back as null, so empty text is always quoted.
    if (text.empty()) return true;
    for (std::string_view word : kReadsBackAsOther) {
        if (text == word) return true;
    }
    return is_yaml_integer(text) || is_decimal_float(text) || is_zero_led_digits(text);
}

std::expected<std::string, ApiError> render_yaml(const CanonicalDocument& document) {
    Emitter owner;
    if (!owner.initialised) return std::unexpected(ApiError::serialization("YAML emitter could not be initialised"));
    yaml_emitter_t* const emitter = &owner.emitter;
    std::string out;
    out.reserve(4096);
    // out is written through a pointer held by the emitter, so it must stay alive until the flush
    // below.
    yaml_emitter_set_output(emitter, append_output, &out);
    yaml_emitter_set_encoding(emitter, YAML_UTF8_ENCODING);
    yaml_emitter_set_unicode(emitter, 1);
    // A negative width stops libyaml from wrapping long scalars across lines.
    yaml_emitter_set_width(emitter, -1);
    yaml_emitter_set_break(emitter, YAML_LN_BREAK);

    YamlSink sink(emitter);
    yaml_event_t event;
    // Events must follow the order stream start, document start, document body, document end,
    // stream end. A failure to build the stream start event ends rendering at once.
    if (!yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING)) return std::unexpected(emitter_error(emitter));
    sink.emit(event);
    if (yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1)) sink.emit(event);
    write_document(sink, document);
    if (yaml_document_end_event_initialize(&event, 1)) sink.emit(event);
    if (yaml_stream_end_event_initialize(&event)) sink.emit(event);
    // Output can stay buffered in the emitter until the flush, so out is complete only after this
    // call succeeds.
    if (sink.failed() || !yaml_emitter_flush(emitter)) return std::unexpected(emitter_error(emitter));
    return out;
}

}  // namespace vovudiza
