// An append-only text buffer whose appends inline to a bounds check and a copy.
//
// std::string's members are instantiated out of line in the standard library, so
// each push_back or append of a short piece costs a call; the document writer
// makes thousands of them per telegram. This buffer writes through a raw pointer
// and tracks the length itself, so fixed-length pieces (member names, punctuation,
// hex digits) compile to plain stores. Short texts stay in an inline array and
// never touch the heap; longer ones move to a std::string whose size is its
// capacity.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace vovudiza {

class TextBuffer {
public:
    static constexpr std::size_t kInlineCapacity = 1536;

    // Texts expected to be longer than the inline array go to the heap at once.
    explicit TextBuffer(std::size_t expected = 0) {
        if (expected > kInlineCapacity) move_to_heap(expected);
    }
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    [[gnu::always_inline]] void push_back(char c) {
        ensure(1);
        data_[length_++] = c;
    }
    [[gnu::always_inline]] void append(const char* text, std::size_t n) {
        ensure(n);
        std::memcpy(data_ + length_, text, n);
        length_ += n;
    }
    [[gnu::always_inline]] void append(std::string_view text) { append(text.data(), text.size()); }
    [[gnu::always_inline]] void append(std::size_t n, char c) {
        ensure(n);
        std::memset(data_ + length_, c, n);
        length_ += n;
    }
    // Room for n more characters; write them at the pointer, then commit(n).
    [[gnu::always_inline]] char* reserve_more(std::size_t n) {
        ensure(n);
        return data_ + length_;
    }
    [[gnu::always_inline]] void commit(std::size_t n) { length_ += n; }

    // Empty again, keeping the room it has (a scratch buffer reused per value).
    void clear() { length_ = 0; }
    std::string_view view() const { return {data_, length_}; }

    // Hands a std::string to code that only appends to one (rarely used texts).
    template <typename Append>
    void append_through_string(Append&& append_to) {
        if (data_ == inline_.data()) move_to_heap(kInlineCapacity);
        heap_.resize(length_);
        append_to(heap_);
        length_ = heap_.size();
        grow_heap_to(heap_.capacity());
    }

    // The text as a std::string, leaving the buffer empty.
    std::string release() {
        std::string text;
        if (data_ == inline_.data()) {
            text.assign(data_, length_);
        } else {
            heap_.resize(length_);
            text = std::move(heap_);
            heap_.clear();
            data_ = inline_.data();
            capacity_ = kInlineCapacity;
        }
        length_ = 0;
        return text;
    }

private:
    [[gnu::always_inline]] void ensure(std::size_t n) {
        if (capacity_ - length_ < n) [[unlikely]]
            move_to_heap(std::max(capacity_ * 2, length_ + n));
    }
    void move_to_heap(std::size_t capacity) {
        if (data_ == inline_.data()) {
            grow_heap_to(capacity);
            std::memcpy(heap_.data(), inline_.data(), length_);
        } else {
            grow_heap_to(capacity);
        }
    }
    // Sets the string's size to `capacity` without writing the new characters.
    void grow_heap_to(std::size_t capacity) {
        heap_.resize_and_overwrite(std::max(capacity, heap_.size()), [](char*, std::size_t n) { return n; });
        data_ = heap_.data();
        capacity_ = heap_.size();
    }

    std::array<char, kInlineCapacity> inline_;
    std::string heap_;
    char* data_ = inline_.data();
    std::size_t capacity_ = kInlineCapacity;
    std::size_t length_ = 0;
};

}  // namespace vovudiza
