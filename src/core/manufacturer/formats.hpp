// The decoders of the bundled formats, one file per maker family; registry.cpp lists them.
#pragma once

#include "core/manufacturer/payload.hpp"

namespace vovudiza {

// diehl.cpp: PRIOS water meters (CI 0xA0..0xA7), scrambled with a 32-bit LFSR.
PayloadResult decode_prios(const PayloadInput& input);
std::optional<PayloadIdentity> prios_address(ByteSpan frame, const PayloadIdentity& header);

// techem.cpp
PayloadResult decode_techem_compact5(const PayloadInput& input);
PayloadResult decode_techem_vario451(const PayloadInput& input);
PayloadResult decode_techem_fhkvdataiii(const PayloadInput& input);
PayloadResult decode_techem_mkradio3(const PayloadInput& input);
PayloadResult decode_techem_mkradio3a(const PayloadInput& input);
PayloadResult decode_techem_mkradio4(const PayloadInput& input);
PayloadResult decode_techem_tsd2(const PayloadInput& input);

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
