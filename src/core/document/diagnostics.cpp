/*
 * Builds a diagnostic from its table row. Severity, code and layer always come from the row; the
 * message is either the row's fixed text or a text the caller passes, with an optional offset.
 */
#include "core/document/diagnostics.hpp"

#include <utility>

namespace vovudiza {

Diagnostic make_diagnostic(DiagnosticId id) {
    const DiagnosticRow& row = diagnostic_row(id);
    return Diagnostic{row.severity, row.code, row.layer, std::string(row.message), std::nullopt};
}

Diagnostic make_diagnostic(DiagnosticId id, std::string message, std::optional<std::uint64_t> offset_start) {
    const DiagnosticRow& row = diagnostic_row(id);
    return Diagnostic{row.severity, row.code, row.layer, std::move(message), offset_start};
}

}  // namespace vovudiza
