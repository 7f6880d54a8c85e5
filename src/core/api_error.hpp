// The failure value of every entry operation; the Python layer turns it into
// KelvraError("[code] message").
#pragma once

#include <string>
#include <string_view>

namespace vovudiza {

struct ApiError {
    std::string_view code;  // static text
    std::string message;

    static ApiError empty_input() { return {"input.empty", "input must not be empty"}; }
    static ApiError invalid_hex(std::size_t position, std::string_view detail);
    static ApiError invalid_frame(std::string_view wired, std::string_view wireless);
    static ApiError coded(std::string_view code, std::string message) { return {code, std::move(message)}; }
    static ApiError invalid_option(std::string_view option, std::string_view detail);
    static ApiError serialization(std::string message) { return {"render.serialization", std::move(message)}; }
};

}  // namespace vovudiza
