// Compact profiles: one record whose VIFE chain marks a series (VIFE 0x13, 0x1E, 0x1F)
// carries a spacing control byte, a spacing value and the values. A Decoder turns it
// into one record per value (and a date record per value when a reference date allows).
#pragma once

#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "core/records/data_record.hpp"

namespace vovudiza {

// Whether the record's VIFE chain marks a compact profile.
bool marks_compact_profile(const DataRecord& record);

// Replaces each compact-profile record of `records` with its series. Date records get
// their two data bytes from `dates`, which this grows once (spans stay valid while it
// is unchanged). A profile that cannot be read stays as it was; `problems` gets why.
void expand_compact_profiles(std::vector<DataRecord>& records, Bytes& dates, std::vector<std::string>& problems);

}  // namespace vovudiza
