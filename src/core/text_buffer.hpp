// An append-only text buffer whose appends inline to a bounds check and a copy.
//
// std::string's members are instantiated out of line in the standard library, so
// each push_back or append of a short piece costs a call; the document writer
// makes thousands of them per telegram. This buffer keeps a std::string whose
// size is its capacity and tracks the written length itself, so fixed-length
// pieces (member names, punctuation, hex digits) compile to plain stores.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace vovudiza {

class TextBuffer {
public:
    explicit TextBuffer(std::size_t capacity = 256) { grow_to(std::max<std::size_t>(capacity, 64)); }

    [[gnu::always_inline]] void push_back(char c) {
        ensure(1);
        storage_[length_++] = c;
    }
    [[gnu::always_inline]] void append(const char* text, std::size_t n) {
        ensure(n);
        std::memcpy(storage_.data() + length_, text, n);
        length_ += n;
    }
    [[gnu::always_inline]] void append(std::string_view text) { append(text.data(), text.size()); }
    [[gnu::always_inline]] void append(std::size_t n, char c) {
        ensure(n);
        std::memset(storage_.data() + length_, c, n);
        length_ += n;
    }
    // Room for n more characters; write them at the pointer, then commit(n).
    [[gnu::always_inline]] char* reserve_more(std::size_t n) {
        ensure(n);
        return storage_.data() + length_;
    }
    [[gnu::always_inline]] void commit(std::size_t n) { length_ += n; }

    std::size_t size() const { return length_; }
    std::string_view view() const { return {storage_.data(), length_}; }

    // Hands a std::string to code that only appends to one (rarely used texts).
    template <typename Append>
    void append_through_string(Append&& append_to) {
        storage_.resize(length_);
        append_to(storage_);
        length_ = storage_.size();
        grow_to(storage_.capacity());
    }

    // The text as a std::string, leaving the buffer empty.
    std::string release() {
        storage_.resize(length_);
        length_ = 0;
        return std::move(storage_);
    }

private:
    [[gnu::always_inline]] void ensure(std::size_t n) {
        if (storage_.size() - length_ < n) [[unlikely]] grow_to(std::max(storage_.size() * 2, length_ + n));
    }
    // Sets the string's size to `capacity` without writing the new characters.
    void grow_to(std::size_t capacity) {
        storage_.resize_and_overwrite(capacity, [](char*, std::size_t n) { return n; });
    }

    std::string storage_;
    std::size_t length_ = 0;
};

}  // namespace vovudiza
