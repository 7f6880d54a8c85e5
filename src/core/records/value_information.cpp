// Value information decoding: the VIF kind, the true VIF from the primary or an
// extension table, then the combinable VIFEs and the non-metric conversion.
#include "core/records/value_information.hpp"

#include "core/records/vif_tables.hpp"

namespace vovudiza {

namespace {

using namespace vif_tables;

// Static text, so the string_view the error keeps never dangles.
constexpr std::string_view kPrimaryUnimplemented = "Primary value information unit codes (partial)";

// In a VIFE chain this byte sends the next code to the combinable extension table.
constexpr std::uint8_t kCombinableExtensionByte = 0xFC;

DataInformationError invalid_value_information() { return {DataInformationError::Kind::InvalidValueInformation, {}}; }

// The index maps a 7-bit code to its row; each row can cover a range of codes.
const VifRow& row_for(std::span<const VifRow> table, const RowIndex& index, std::uint8_t code) {
    return table[index[code & 0x7F]];
}

void append_labels(ValueInformation& info, const VifRow& row) {
    for (ValueLabel label : row.labels.span()) info.labels.push_back(label);
}

// Labels, unit factors and exponent of a Describe row for one code of its range.
void apply_row(ValueInformation& info, const VifRow& row, std::uint8_t code) {
    append_labels(info, row);
    for (const UnitFactor& factor : row.units.all) info.units.push_back(factor);
    // choice holds one unit per code of the row's range, picked by the code's distance from
    // row.first.
    if (!row.units.choice.empty()) info.units.push_back(row.units.choice[code - row.first]);
    info.exponent += row.exponent.of(code);
}

// unit_count marks where the true VIF's own units end, so the non-metric conversion can replace
// exactly those.
struct TrueVif {
    std::uint8_t code;       // bit 7 cleared
    std::size_t unit_count;  // the leading unit factors that came from it
};

// The first row matching the VIF kind and code range wins. The new list is that row's units
// followed by the units the VIFEs added, with the exponent shifted. Without a match, nothing
// changes.
void apply_non_metric(ValueInformation& info, TrueVif true_vif) {
    for (const NonMetricRow& row : kNonMetricTable) {
        if (row.kind != info.kind || true_vif.code < row.first || true_vif.code > row.last) continue;
        InlineVec<UnitFactor, kMaxUnitFactors> units;
        for (const UnitFactor& factor : row.units) units.push_back(factor);
        // For example, one unit from the true VIF plus one from a VIFE keeps only the second after
        // the row's units.
        for (std::size_t i = true_vif.unit_count; i < info.units.size(); ++i) units.push_back(info.units[i]);
        info.units = units;
        info.exponent += row.exponent_change;
        return;
    }
}

void apply_combinable_vifes(ValueInformation& info, TrueVif true_vif, ByteSpan vifes) {
    bool through_extension = false;
    bool non_metric = false;
    bool non_metric_scan_open = true;
    for (std::uint8_t byte : vifes) {
        if (byte == kCombinableExtensionByte) {
            // Only the next byte that is not 0xFC is read through the extension table.
            through_extension = true;  // a run of 0xFC counts as one
            continue;
        }
        const std::uint8_t code = byte & 0x7F;
        if (through_extension) {
            through_extension = false;
            append_labels(info, row_for(kCombinableExtensionTable, kCombinableExtensionIndex, code));
            // The walk goes on here, but the scan for 0x3D stops at any byte of value 0x7F.
            if (code == 0x7F) non_metric_scan_open = false;
            continue;
        }
        const VifRow& row = row_for(kCombinableTable, kCombinableIndex, code);
        switch (row.effect) {
            case Effect::Additive:
                // Each additive VIFE overwrites the last, so the final one applies.
                info.additive = row.exponent.of(code);  // the last one applies
                break;
            case Effect::NonMetric:
                append_labels(info, row);
                // A non-metric VIFE only counts while the scan is still open, that is, before any
                // 0x7F reached through the extension table.
                non_metric = non_metric || non_metric_scan_open;
                break;
            case Effect::EndsWalk:
                append_labels(info, row);
                // The remaining VIFEs are ignored, so the pending conversion is applied here.
                if (non_metric) apply_non_metric(info, true_vif);
                return;
            case Effect::Describe:
            case Effect::Unimplemented: apply_row(info, row, code); break;
        }
    }
    if (non_metric) apply_non_metric(info, true_vif);
}

std::expected<void, DataInformationError> decode_primary_vif(std::uint8_t vif, ValueInformation& info) {
    const std::uint8_t code = vif & 0x7F;
    // An index past the table marks a code that has no row.
    if (kPrimaryIndex[code] >= kPrimaryTable.size()) return std::unexpected(invalid_value_information());
    const VifRow& row = kPrimaryTable[kPrimaryIndex[code]];
    // Unimplemented primary rows fail, whereas in the combinable chain such rows are applied like
    // Describe rows.
    if (row.effect == Effect::Unimplemented) {
        return std::unexpected(DataInformationError{DataInformationError::Kind::Unimplemented, kPrimaryUnimplemented});
    }
    info.kind = VifKind::Primary;
    apply_row(info, row, code);
    return {};
}

}  // namespace

// Both lookups index kUnitNames by the Unit value.
std::string_view unit_display_name(Unit unit) { return kUnitNames[static_cast<std::size_t>(unit)].display; }

std::string_view unit_code(Unit unit) { return kUnitNames[static_cast<std::size_t>(unit)].code; }

// Switches on the whole byte, so bit 7 matters; only plain text accepts both forms.
std::expected<VifKind, DataInformationError> classify_vif(std::uint8_t vif) {
    switch (vif) {
        case kPlainTextVif:
        case kPlainTextVif | 0x80: return VifKind::PlainText;
        case kMainExtensionVif: return VifKind::MainExtension;
        case kAlternateExtensionVif: return VifKind::AlternateExtension;
        case 0x7E:
        case 0x7F:
        case 0xFE:
        case 0xFF: return VifKind::ManufacturerSpecific;
        case 0x7D:  // the extension code without its extension bit
            return std::unexpected(invalid_value_information());
        default: return VifKind::Primary;
    }
}

std::expected<void, DataInformationError> decode_vib_into(std::uint8_t vif, ByteSpan vifes, ValueInformation& info) {
    // The framing refuses these first; checked again so that the capacities hold.
    if (vifes.size() > kMaxVifes) return std::unexpected(invalid_value_information());
    const auto kind = classify_vif(vif);
    if (!kind) return std::unexpected(kind.error());

    switch (*kind) {
        case VifKind::Primary: {
            auto primary = decode_primary_vif(vif, info);
            if (!primary) return primary;
            // The true VIF is the VIF without bit 7, and its units are those added by the primary
            // row.
            apply_combinable_vifes(info, {static_cast<std::uint8_t>(vif & 0x7F), info.units.size()}, vifes);
            return {};
        }
        case VifKind::MainExtension:
        case VifKind::AlternateExtension: {
            // The first VIFE holds the true code, so an extension VIF needs at least one; the rest
            // go through the combinable walk.
            if (vifes.empty())
                return std::unexpected(DataInformationError{DataInformationError::Kind::DataTooShort, {}});
            const std::uint8_t code = vifes[0] & 0x7F;
            const VifRow& row = *kind == VifKind::MainExtension
                                    ? row_for(kMainExtensionTable, kMainExtensionIndex, code)
                                    : row_for(kAlternateExtensionTable, kAlternateExtensionIndex, code);
            info.kind = *kind;
            apply_row(info, row, code);
            apply_combinable_vifes(info, {code, info.units.size()}, vifes.subspan(1));
            return {};
        }
        case VifKind::PlainText:
            info.kind = VifKind::PlainText;
            info.labels.push_back(ValueLabel::PlainText);
            // No leading units come from the true VIF, so unit_count is 0.
            apply_combinable_vifes(info, {static_cast<std::uint8_t>(vif & 0x7F), 0}, vifes);
            return {};
        case VifKind::ManufacturerSpecific:
            // VIFEs after a manufacturer-specific VIF are framed but carry no meaning we know.
            info.kind = VifKind::ManufacturerSpecific;
            info.labels.push_back(ValueLabel::ManufacturerSpecific);
            return {};
    }
    // Reached only for a kind value outside the enumerators.
    return std::unexpected(invalid_value_information());
}

}  // namespace vovudiza
