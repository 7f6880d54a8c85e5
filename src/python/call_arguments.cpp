/*
 * Reads the bound slots of parse and render into their argument structs, converting each slot into
 * a flag, bytes, key, width or format and stopping at the first failure with its exception set.
 */
#include "python/call_arguments.hpp"

#include "python/convert.hpp"

namespace vovudiza::py {

namespace {

bool enrichment_from_object(PyObject* object, EnrichmentDefault enrichment, bool& out) {
    out = enrichment.value;
    // An absent argument, or None where the default allows it, keeps the default already written
    // to out.
    if (object == nullptr || (object == Py_None && enrichment.none_means_default)) return true;
    return flag_from_object(object, "include_enrichment", out);
}

}  // namespace

bool read_parse_arguments(const ParseSlots& slots, EnrichmentDefault enrichment, ParseArguments& out) {
    if (!enrichment_from_object(slots[2], enrichment, out.options.include_enrichment)) return false;
    if (!bytes_view_from_object(slots[0], "data", out.storage, out.data)) return false;
    if (!key_from_object(slots[1], out.key)) return false;
    out.options.key = out.key ? &*out.key : nullptr;
    return true;
}

bool read_render_arguments(const RenderSlots& slots, EnrichmentDefault enrichment, RenderArguments& out) {
    std::string_view format_name = "json";
    // An absent format stays "json"; its name is validated only after width, enrichment and data
    // have been read.
    if (slots[1] != nullptr && !text_from_object(slots[1], "format", format_name)) return false;
    if (!width_from_object(slots[3], out.options.width)) return false;
    if (!enrichment_from_object(slots[4], enrichment, out.options.include_enrichment)) return false;
    if (!bytes_from_object(slots[0], "data", out.data)) return false;
    auto format = parse_output_format(format_name);
    if (!format) {
        raise_api_error(format.error());
        return false;
    }
    out.format = *format;
    if (!key_from_object(slots[2], out.key)) return false;
    // Null when no key was given, else the key held in out itself.
    out.options.key = out.key ? &*out.key : nullptr;
    return true;
}

}  // namespace vovudiza::py
