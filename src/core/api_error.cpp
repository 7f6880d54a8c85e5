/*
 * Builds the ApiError values whose messages carry runtime details (a character position, the wired
 * and wireless parsers' reasons, an option name), each under a fixed code.
 */
#include "core/api_error.hpp"

#include "core/bytes.hpp"

namespace vovudiza {

ApiError ApiError::invalid_hex(std::size_t position, std::string_view detail) {
    std::string message = "invalid hexadecimal input at character ";
    append_decimal(message, position);
    message.append(": ").append(detail);
    // The code is a string literal, so its string_view stays valid after return; only the message
    // text is owned by the value.
    return {"input.invalid_hex", std::move(message)};
}

ApiError ApiError::invalid_frame(std::string_view wired, std::string_view wireless) {
    std::string message = "data is not a valid wired or wireless M-Bus frame (wired: ";
    message.append(wired).append("; wireless: ").append(wireless).push_back(')');
    return {"frame.invalid", std::move(message)};
}

ApiError ApiError::invalid_option(std::string_view option, std::string_view detail) {
    std::string message = "invalid ";
    message.append(option).append(": ").append(detail);
    return {"option.invalid", std::move(message)};
}

}  // namespace vovudiza
