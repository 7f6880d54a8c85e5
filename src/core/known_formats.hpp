// Record formats of common meters' compact frames, known before any full frame.
#pragma once

#include <cstdint>
#include <optional>

#include "core/compact_frames.hpp"
#include "core/decoder_state.hpp"

namespace vovudiza {

// The known format with this signature for this meter (manufacturer, version, device
// type), or nothing.
std::optional<RecordFormat> known_format(const MeterKey& meter, std::uint16_t signature);

}  // namespace vovudiza
