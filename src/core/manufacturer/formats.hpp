// The decoders of the bundled manufacturer payload formats, one file per maker family;
// registry.cpp lists them with the identities that select them.
#pragma once

#include "core/manufacturer/payload.hpp"

namespace vovudiza {

// apator.cpp
PayloadResult decode_apator08(const PayloadInput& input);
PayloadResult decode_apator162(const PayloadInput& input);
PayloadResult decode_apator172(const PayloadInput& input);
PayloadResult decode_apatoreitn(const PayloadInput& input);
PayloadResult decode_apatorna1(const PayloadInput& input);

// bfw.cpp
PayloadResult decode_bfw240radio(const PayloadInput& input);

// qundis.cpp
PayloadResult decode_qundis_walkby(const PayloadInput& input);

// bmeters.cpp
PayloadResult decode_hydrodigit(const PayloadInput& input);

// small_formats.cpp: the formats whose facts fit in a line or two
PayloadResult decode_zenner0b(const PayloadInput& input);
PayloadResult decode_gwfwater(const PayloadInput& input);

}  // namespace vovudiza
