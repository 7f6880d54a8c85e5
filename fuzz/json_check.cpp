// Built without coverage instrumentation (see CMakeLists.txt): the checks are
// not what is being fuzzed, and instrumenting them halves the speed.
#include "json_check.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {

// Length of the UTF-8 sequence at `at`, or 0 when it is not well-formed
// (overlong forms, surrogates and code points past U+10FFFF are rejected).
static std::size_t utf8_sequence(std::string_view s, std::size_t at) {
    // Callers must pass at < s.size(), since b(0) is read before any length check.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
    const std::size_t left = s.size() - at;
    const unsigned char b0 = b(0);
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    // The lead byte narrows this range. E0 needs A0 or more, against overlong 3-byte forms. ED
    // stops at 9F, excluding surrogates. F0 needs 90 or more, against overlong 4-byte forms. F4
    // stops at 8F, so nothing passes U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    // C0 and C1 could only encode overlong ASCII, so 2-byte leads start at C2.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // Continuation bytes 80–BF, C0, C1 and F5–FF cannot lead a sequence.
        return 0;
    }
    if (left < need) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (std::size_t i = 2; i < need; ++i) {
        // Bytes after the second need only the 10xxxxxx continuation pattern.
        if ((b(i) & 0xC0) != 0x80) return 0;
    }
    return need;
}

// An empty string is valid. E.g. C3 A9: lead C3 needs 2 bytes and A9 lies in 80–BF, so at advances
// by 2 and the loop ends.
bool valid_utf8(std::string_view s) {
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t n = utf8_sequence(s, at);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

namespace {

class JsonValidator {
public:
    explicit JsonValidator(std::string_view text) : s_(text) {}

    // Where the text stops being JSON, or npos when it is one valid value.
    std::size_t check() {
        skip_ws();
        // On failure at_ is where parsing stopped, which fail() uses to place its context.
        if (!value(0)) return at_;
        skip_ws();
        // E.g. "1 2": the number ends at 1, whitespace moves at_ to 2, and 2 is returned because
        // text remains.
        return at_ == s_.size() ? std::string_view::npos : at_;
    }

private:
    static constexpr int kMaxDepth = 64;  // the document is a few levels deep

    bool value(int depth) {
        // The top value is at depth 0 and each container adds one, so a value at depth 65 or more
        // is rejected, which bounds the recursion.
        if (at_ >= s_.size() || depth > kMaxDepth) return false;
        switch (s_[at_]) {
            case '{': return object(depth + 1);
            case '[': return array(depth + 1);
            case '"': return string();
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            // number() also rejects stray characters, since it needs at least a digit.
            default: return number();
        }
    }

    bool object(int depth) {
        ++at_;
        skip_ws();
        // The comma operator steps past the brace and then yields true.
        if (peek('}')) return ++at_, true;
        for (;;) {
            skip_ws();
            // Keys must be strings; after a comma a missing key fails here, so a trailing comma is
            // rejected.
            if (!peek('"') || !string()) return false;
            skip_ws();
            if (!peek(':')) return false;
            ++at_;
            skip_ws();
            if (!value(depth)) return false;
            skip_ws();
            if (peek('}')) return ++at_, true;
            if (!peek(',')) return false;
            ++at_;
        }
    }

    bool array(int depth) {
        ++at_;
        skip_ws();
        if (peek(']')) return ++at_, true;
        for (;;) {
            skip_ws();
            if (!value(depth)) return false;
            skip_ws();
            if (peek(']')) return ++at_, true;
            // A comma must be followed by a value, so "[1,]" fails in value().
            if (!peek(',')) return false;
            ++at_;
        }
    }

    bool string() {
        ++at_;
        while (at_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') return ++at_, true;
            // Raw control bytes below 0x20 must be escaped in JSON.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++at_ >= s_.size()) return false;
                const char e = s_[at_];
                if (e == 'u') {
                    // Fewer than 5 bytes left means 'u' and four hex digits cannot all fit.
                    if (s_.size() - at_ < 5) return false;
                    for (std::size_t i = 1; i <= 4; ++i) {
                        if (!is_hex(s_[at_ + i])) return false;
                    }
                    at_ += 5;
                    continue;
                }
                if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return false;
                ++at_;
                continue;
            }
            // Unescaped bytes must form well-formed UTF-8, so a bad byte inside a string fails
            // JSON checking on its own.
            const std::size_t n = utf8_sequence(s_, at_);
            if (n == 0) return false;
            at_ += n;
        }
        // The text ran out before a closing quote.
        return false;
    }

    bool number() {
        const std::size_t start = at_;
        if (peek('-')) ++at_;
        // A leading zero takes no further digits, so "01" stops after 0 and then fails as trailing
        // text at offset 1.
        if (peek('0')) {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        if (peek('.')) {
            ++at_;
            if (!digits()) return false;
        }
        if (peek('e') || peek('E')) {
            ++at_;
            if (peek('+') || peek('-')) ++at_;
            if (!digits()) return false;
        }
        return at_ > start;
    }

    bool digits() {
        const std::size_t start = at_;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
        return at_ > start;
    }

    bool literal(std::string_view word) {
        // substr clamps at the end, so a truncated "tru" compares unequal.
        if (s_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    void skip_ws() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }

    bool peek(char c) const { return at_ < s_.size() && s_[at_] == c; }
    static bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    std::string_view s_;
    std::size_t at_ = 0;
};

}  // namespace

void fail(const char* what, std::string_view text, std::size_t at) {
    std::fprintf(stderr, "fuzz check failed: %s at offset %zu\n", what, at);
    // Shows up to 80 bytes before the offset and 160 bytes in all; from is clamped to the text
    // size. E.g. at = 200 on 300 bytes prints bytes 120 to 279.
    const std::size_t from = std::min(at > 80 ? at - 80 : 0, text.size());
    std::fprintf(stderr, "context: %.*s\n", static_cast<int>(std::min<std::size_t>(text.size() - from, 160)),
                 text.data() + from);
    std::abort();
}

void require_json(std::string_view text) {
    const std::size_t bad = JsonValidator(text).check();
    if (bad != std::string_view::npos) fail("JSON is not well-formed", text, bad);
}

void require_utf8(std::string_view text) {
    if (!valid_utf8(text)) fail("text is not valid UTF-8", text, 0);
}

}  // namespace fuzzcheck
