// Errors of one data record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vovudiza {

struct DataInformationError {
    enum class Kind : std::uint8_t { NoData, DataTooLong, DataTooShort, InvalidValueInformation, Unimplemented };
    Kind kind = Kind::NoData;
    std::string_view feature;  // Unimplemented; always static text

    std::string message() const;  // "Data too short", "Unimplemented feature: ..."
};

struct DataRecordError {
    bool insufficient_data = false;  // else: the wrapped DataInformationError
    DataInformationError information;

    static DataRecordError insufficient() { return {true, {}}; }
    static DataRecordError wrap(DataInformationError e) { return {false, e}; }
    std::string message() const;  // "Insufficient data" or the wrapped message
};

}  // namespace vovudiza
