#include "core/records/compact_profile.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/records/records.hpp"

#include "core/records/data_field.hpp"

namespace vovudiza {

namespace {

bool is_profile_label(ValueLabel label) {
    return label == ValueLabel::CompactProfile || label == ValueLabel::CompactProfileWithRegisterNumbers ||
           label == ValueLabel::InverseCompactProfile;
}

// Spacing control bits 6-7.
enum class ProfileMode : std::uint8_t { Absolute, Increments, Decrements, SignedDifferences };

// The slot width of a binary data coding in the spacing control's low nibble; 0 for
// the other codings, which no profile seen so far uses.
std::size_t slot_width(std::uint8_t coding) {
    switch (coding) {
        case 0x1: return 1;
        case 0x2: return 2;
        case 0x3: return 3;
        case 0x4: return 4;
        case 0x6: return 6;
        case 0x7: return 8;
        default: return 0;
    }
}

DataCoding integer_coding(std::size_t width) {
    switch (width) {
        case 1: return DataCoding::Integer8;
        case 2: return DataCoding::Integer16;
        case 3: return DataCoding::Integer24;
        case 4: return DataCoding::Integer32;
        case 6: return DataCoding::Integer48;
        default: return DataCoding::Integer64;
    }
}

bool same_place(const DataRecord& a, const DataRecord& b) {
    return a.storage_number == b.storage_number && a.tariff == b.tariff && a.subunit == b.subunit;
}

// Days since 1970-01-01 of a civil date, and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// A date step of the spacing: whole days, or calendar months.
struct DateStep {
    bool months = false;
    unsigned count = 0;
};

// Only the day unit (bits 4-5 = 11) gives dates: spacing value 1-250 days, 254 one month.
// Seconds, minutes and hours steps need a time of day, which a date record has not.
std::optional<DateStep> date_step(std::uint8_t control, std::uint8_t spacing) {
    if (((control >> 4) & 0x03) != 0x03) return std::nullopt;
    if (spacing == 254) return DateStep{true, 1};
    if (spacing >= 1 && spacing <= 250) return DateStep{false, spacing};
    return std::nullopt;
}

// The date `steps` spacings after `base`; an end-of-month base stays at month ends.
std::optional<Civil> step_date(const Civil& base, DateStep step, std::uint64_t steps) {
    if (step.months) {
        const std::int64_t months = static_cast<std::int64_t>(base.month - 1) + static_cast<std::int64_t>(steps);
        const Civil at{base.year + months / 12, static_cast<unsigned>(months % 12) + 1, 1};
        const unsigned last = days_in_month(at.year, at.month);
        const bool month_end = base.day == days_in_month(base.year, base.month);
        return Civil{at.year, at.month, month_end ? last : std::min(base.day, last)};
    }
    return civil_from_days(days_from_civil(base.year, base.month, base.day) +
                           static_cast<std::int64_t>(steps) * step.count);
}

// Type G bytes of a date from 2000 to 2126.
std::optional<std::array<std::uint8_t, 2>> encode_date_g(const Civil& c) {
    if (c.year < 2000 || c.year > 2126) return std::nullopt;
    const auto y = static_cast<unsigned>(c.year - 2000);
    return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>((c.day & 0x1F) | ((y & 0x07) << 5)),
                                       static_cast<std::uint8_t>((c.month & 0x0F) | ((y & 0x78) << 1))};
}

// The reference date: a type G date record before the profile with its storage number.
std::optional<std::pair<const DataRecord*, Civil>> reference_date(const std::vector<DataRecord>& records,
                                                                  std::size_t profile) {
    for (std::size_t i = profile; i-- > 0;) {
        const DataRecord& r = records[i];
        if (!r.has_vib() || r.coding != DataCoding::DateG || !same_place(r, records[profile])) continue;
        const auto* date = std::get_if<Date>(&r.value);
        if (date == nullptr || !date->day.is_number() || !date->month.is_number() || !date->year.is_number()) {
            return std::nullopt;
        }
        const Civil c{date->year.number, date->month.number, date->day.number};
        if (c.day < 1 || c.day > days_in_month(c.year, c.month)) return std::nullopt;
        return std::pair{&r, c};
    }
    return std::nullopt;
}

// The base value of an inverse profile's increments: the plain record before it with
// the same VIF (without its extension bit), storage number, tariff and subunit.
std::optional<std::int64_t> base_value(const std::vector<DataRecord>& records, std::size_t profile) {
    const DataRecord& p = records[profile];
    for (std::size_t i = profile; i-- > 0;) {
        const DataRecord& r = records[i];
        if (!r.has_vib() || (r.vif & 0x7F) != (p.vif & 0x7F) || !same_place(r, p) || marks_compact_profile(r)) continue;
        const auto* number = std::get_if<Number>(&r.value);
        if (number == nullptr || !number->value.fits_int64()) return std::nullopt;
        return number->value.low64();
    }
    return std::nullopt;
}

// A DIF and DIFEs for the storage number, tariff and subunit given.
void append_dib(Bytes& out, FunctionField function, DataCoding coding, std::uint64_t storage, std::uint64_t tariff,
                std::uint64_t subunit) {
    const std::size_t dif_at = out.size();
    out.push_back(static_cast<std::uint8_t>((static_cast<unsigned>(function) << 4) |
                                            (static_cast<unsigned>(coding) & 0x0F) | ((storage & 1) << 6)));
    storage >>= 1;
    std::size_t last = dif_at;
    while (storage != 0 || tariff != 0 || subunit != 0) {
        out[last] |= 0x80;
        last = out.size();
        out.push_back(static_cast<std::uint8_t>((storage & 0x0F) | ((tariff & 0x03) << 4) | ((subunit & 1) << 6)));
        storage >>= 4;
        tariff >>= 2;
        subunit >>= 1;
    }
}

// The record written at `at` of `bytes` (to its end), read back by the record parser,
// so that its header and data say what the record holds.
std::expected<DataRecord, std::string> reparse(const Bytes& bytes, std::size_t at, std::size_t start) {
    DataRecord record;
    const ByteSpan span = ByteSpan(bytes).subspan(at);
    auto length = parse_record_into(span, false, record);
    if (!length || *length != span.size()) {
        return std::unexpected(std::string("a compact profile value does not form a record of its own"));
    }
    record.start = start;
    return record;
}

// The smallest integer width, not below the slot's, that holds `value` as a signed number.
std::size_t width_for(std::int64_t value, std::size_t width) {
    for (std::size_t w : {1, 2, 3, 4, 6, 8}) {
        if (w < width) continue;
        if (w == 8) return 8;
        const std::int64_t limit = std::int64_t{1} << (8 * w - 1);
        if (value >= -limit && value < limit) return w;
    }
    return 8;
}

// One value of the series: the profile record's header with its own storage number and an
// integer coding, without the profile VIFE.
std::expected<DataRecord, std::string> build_value_record(const DataRecord& record, std::uint64_t storage,
                                                          std::int64_t value, std::size_t slot, Bytes& out) {
    const std::size_t width = width_for(value, slot);
    const std::size_t at = out.size();
    append_dib(out, record.function, integer_coding(width), storage, record.tariff, record.subunit);
    // The VIF and any plain-text unit as sent; the VIFEs without the first profile marker
    // (the first VIFE after 0xFB or 0xFD is a code of its own table).
    const std::size_t vif_at = 1 + record.difes.size();
    const std::size_t vifes_at = record.header.size() - record.vifes.size();
    const std::size_t vif_pos = out.size();
    out.insert(out.end(), record.header.begin() + static_cast<std::ptrdiff_t>(vif_at),
               record.header.begin() + static_cast<std::ptrdiff_t>(vifes_at));
    const bool table_code = record.vif == 0xFB || record.vif == 0xFD;
    bool removed = false;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < record.vifes.size(); ++i) {
        const std::uint8_t code = record.vifes[i] & 0x7F;
        if (!removed && (i > 0 || !table_code) && (code == 0x13 || code == 0x1E || code == 0x1F)) {
            removed = true;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(record.vifes[i] | 0x80));
        ++kept;
    }
    if (kept == 0) {
        out[vif_pos] &= 0x7F;
    } else {
        out.back() &= 0x7F;
    }
    for (std::size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
    }
    auto built = reparse(out, at, record.start);
    if (built && marks_compact_profile(*built)) {
        return std::unexpected(std::string("the compact profile's VIFE chain marks a profile twice"));
    }
    return built;
}

struct Slot {
    std::size_t position = 0;  // the slot's step after the base: storage number offset - 1
    std::int64_t value = 0;
};

// The series of one profile record, or why it cannot be read.
struct Series {
    std::vector<DataRecord> records;
    std::string problem;
};

Series read_profile(const std::vector<DataRecord>& records, std::size_t index, Bytes& dates) {
    const DataRecord& record = records[index];
    Series out;
    if (record.coding != DataCoding::VariableLength || record.data.empty() || record.data[0] > 0xBF) {
        out.problem = "the compact profile's data field is not a variable-length byte field";
        return out;
    }
    const ByteSpan body = record.data.subspan(1);
    if (body.size() < 2) {
        out.problem = "the compact profile has no spacing control and spacing value";
        return out;
    }
    const std::uint8_t control = body[0];
    const std::uint8_t spacing = body[1];
    const std::size_t width = slot_width(control & 0x0F);
    const ByteSpan values = body.subspan(2);
    if (width == 0) {
        out.problem = "the compact profile's spacing control names a value coding other than a binary integer";
        return out;
    }
    if (values.empty() || values.size() % width != 0) {
        out.problem = "the compact profile's values do not fill whole slots of its value width";
        return out;
    }
    const auto mode = static_cast<ProfileMode>(control >> 6);
    const bool is_signed = mode == ProfileMode::Absolute || mode == ProfileMode::SignedDifferences;
    bool forwards = true;
    bool inverse = false;
    for (ValueLabel label : record.value_information.labels) {
        if (label == ValueLabel::CompactProfile) forwards = false;
        if (label == ValueLabel::InverseCompactProfile) inverse = true;
    }

    // The slots in the order their storage numbers count up.
    const std::size_t count = values.size() / width;
    std::vector<Slot> slots;
    slots.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = forwards ? k : count - 1 - k;
        const ByteSpan bytes = values.subspan(at * width, width);
        const bool all_ff = std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0xFF; });
        std::uint64_t raw = 0;
        for (std::size_t i = 0; i < width; ++i) raw |= std::uint64_t{bytes[i]} << (8 * i);
        const bool top = (bytes[width - 1] & 0x80) != 0;
        if (mode != ProfileMode::Absolute && all_ff) break;
        if (all_ff) continue;
        if (mode == ProfileMode::SignedDifferences && top &&
            std::all_of(bytes.begin(), bytes.end() - 1, [](std::uint8_t b) { return b == 0; }) &&
            bytes[width - 1] == 0x80) {
            break;
        }
        std::int64_t value = 0;
        if (is_signed) {
            if (top && width < 8) raw |= ~std::uint64_t{0} << (8 * width);
            value = static_cast<std::int64_t>(raw);
        } else {
            if (raw > static_cast<std::uint64_t>(INT64_MAX)) {
                out.problem = "a compact profile value does not fit 63 bits";
                return out;
            }
            value = static_cast<std::int64_t>(raw);
        }
        slots.push_back({k, value});
    }

    if (inverse && mode != ProfileMode::Absolute) {
        const auto base = base_value(records, index);
        if (!base) {
            out.problem = "the inverse compact profile has no base value record before it";
            return out;
        }
        std::int64_t total = *base;
        for (Slot& slot : slots) {
            const std::int64_t step = mode == ProfileMode::Decrements ? -slot.value : slot.value;
            if (__builtin_add_overflow(total, step, &total)) {
                out.problem = "the compact profile's values overflow 64 bits when added up";
                return out;
            }
            slot.value = total;
        }
    }

    const auto step = date_step(control, spacing);
    const auto reference = step ? reference_date(records, index) : std::nullopt;
    std::vector<std::array<std::uint8_t, 2>> encoded;
    if (reference) {
        for (std::size_t k = 0; k < slots.size(); ++k) {
            const auto date = step_date(reference->second, *step, slots[k].position + 1);
            const auto bytes = date ? encode_date_g(*date) : std::nullopt;
            if (!bytes) {
                out.problem = "a compact profile date falls outside the years 2000 to 2126";
                return out;
            }
            encoded.push_back(*bytes);
        }
    }

    for (std::size_t k = 0; k < slots.size(); ++k) {
        const std::uint64_t storage = record.storage_number + 1 + slots[k].position;
        auto value = build_value_record(record, storage, slots[k].value, width, dates);
        if (!value) {
            out.problem = value.error();
            return out;
        }
        out.records.push_back(std::move(*value));
        if (!reference) continue;
        const DataRecord& ref = *reference->first;
        const std::size_t at = dates.size();
        append_dib(dates, ref.function, DataCoding::Integer16, storage, ref.tariff, ref.subunit);
        dates.push_back(kDateVif);
        dates.insert(dates.end(), encoded[k].begin(), encoded[k].end());
        auto date = reparse(dates, at, record.start);
        if (!date) {
            out.problem = date.error();
            return out;
        }
        out.records.push_back(std::move(*date));
    }
    if (out.records.empty()) out.problem = "the compact profile holds no value";
    return out;
}

}  // namespace

bool marks_compact_profile(const DataRecord& record) {
    return record.has_vib() && std::ranges::any_of(record.value_information.labels, is_profile_label);
}

void expand_compact_profiles(std::vector<DataRecord>& records, Bytes& dates, std::vector<std::string>& problems) {
    if (std::ranges::none_of(records, marks_compact_profile)) return;
    // Reserved once: the records hold spans into it. Each slot is a byte or more and
    // becomes a header (with up to kMaxDifes DIFEs) and up to 8 data bytes, and a date record.
    std::size_t bound = 0;
    for (const DataRecord& r : records) {
        if (marks_compact_profile(r)) bound += r.data.size() * (2 * r.header.size() + 64);
    }
    dates.clear();
    dates.reserve(bound);
    std::vector<DataRecord> expanded;
    expanded.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (!marks_compact_profile(records[i])) {
            expanded.push_back(records[i]);
            continue;
        }
        Series series = read_profile(records, i, dates);
        if (!series.problem.empty()) {
            problems.push_back(std::move(series.problem));
            expanded.push_back(records[i]);
            continue;
        }
        for (DataRecord& r : series.records) expanded.push_back(std::move(r));
    }
    records = std::move(expanded);
}

}  // namespace vovudiza
