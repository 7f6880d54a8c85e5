// The arguments of parse(data, *, key, include_enrichment) and render(data, format, *,
// key, width, include_enrichment), read once for the module functions and the
// Decoder's methods of the same names, so that both take and refuse the same things.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "core/bytes.hpp"
#include "core/decode.hpp"
#include "core/security.hpp"
#include "python/binder.hpp"
#include "render/render.hpp"

namespace vovudiza::py {

inline constexpr std::string_view kParsePositional[] = {"data"};
inline constexpr std::string_view kParseKeywords[] = {"key", "include_enrichment"};
inline constexpr FunctionSignature kParseSignature{"parse", kParsePositional, 1, kParseKeywords};
using ParseSlots = std::array<PyObject*, 3>;

inline constexpr std::string_view kRenderPositional[] = {"data", "format"};
inline constexpr std::string_view kRenderKeywords[] = {"key", "width", "include_enrichment"};
inline constexpr FunctionSignature kRenderSignature{"render", kRenderPositional, 1, kRenderKeywords};
using RenderSlots = std::array<PyObject*, 5>;

// Where include_enrichment is omitted: the module's functions say true and refuse None;
// a Decoder gives its own setting, for None too.
struct EnrichmentDefault {
    bool value = true;
    bool none_means_default = false;
};

// Arguments whose options point into their own members: read in place, never copied
// or moved.
struct Pinned {
    Pinned() = default;
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
};

// `options` points into `key` and `data` into `storage` or the data object.
struct ParseArguments : Pinned {
    Bytes storage;
    ByteSpan data;
    std::optional<SecretKey> key;  // wipes itself when the call ends
    DecodeOptions options;
};
// False with an exception set.
bool read_parse_arguments(const ParseSlots& slots, EnrichmentDefault enrichment, ParseArguments& out);

struct RenderArguments : Pinned {
    Bytes data;
    OutputFormat format{};
    std::optional<SecretKey> key;  // wipes itself when the call ends
    RenderOptions options;
};
bool read_render_arguments(const RenderSlots& slots, EnrichmentDefault enrichment, RenderArguments& out);

}  // namespace vovudiza::py
