// The decode driver: wired grammar first, else format-A CRC removal and the
// wireless grammar; then transport header, security and document assembly.
#pragma once

#include <expected>
#include <optional>

#include "core/api_error.hpp"
#include "core/compact_frames.hpp"
#include "core/document/document.hpp"
#include "core/key_table.hpp"
#include "core/security.hpp"

namespace vovudiza {

struct DecodeOptions {
    const SecretKey* key = nullptr;  // owned by the caller, who wipes it
    // The key of each meter when no `key` is given; applied exactly as `key` would be.
    const KeyTable* keys = nullptr;
    bool include_enrichment = true;
    // Set by a Decoder and the record table: run the bundled manufacturer payload
    // formats with these settings; null (vovudiza.parse) leaves them out.
    const PayloadSettings* payloads = nullptr;
};

// Owns every buffer the document refers to. It stays where it was created:
// the document holds views into its members.
struct DecodeSession {
    DecodeSession() = default;
    DecodeSession(const DecodeSession&) = delete;
    DecodeSession& operator=(const DecodeSession&) = delete;

    Bytes normalized;  // format-A frames without their block CRCs
    std::optional<WirelessLinkHeader> link;
    std::optional<TransportHeader> transport;
    std::optional<ApplicationLayerError> transport_error;
    SecurityOutcome security;
    // The key table's key the security stage used (none: a key argument, or no key). It
    // stays where the table holds it; valid while the table is unchanged.
    const SecretKey* table_key = nullptr;
    // A Decoder withholds the records of a downgraded or replayed telegram of a meter with a key.
    bool withheld = false;
    std::optional<CompactOutcome> compact;  // a compact frame, with a Decoder only
    Bytes profile_dates;  // the date bytes of expanded compact profiles, with a Decoder only
    Bytes joined;  // a message a Decoder joined from fragments: its user data
    // Why the application layer inside a readable ELL payload gives no records.
    std::optional<ApplicationLayerError> inner_error;
    // A bundled format read the whole application payload as the maker's bytes: no records.
    bool payload_not_records = false;
    CanonicalDocument document;
};

class DecoderState;

// The records of the application layer inside a readable ELL payload (it starts with its
// own CI): no transport header, or one without encryption of its own.
std::expected<RecordInput, ApplicationLayerError> ell_application_records(ByteSpan bytes);

// `frame` must outlive the session.
std::expected<void, ApiError> decode_frame(ByteSpan frame, const DecodeOptions& options, DecodeSession& session);

// The same with what a Decoder remembers: its key table when no key is given,
// compact frames decoded with learned record formats, full frames teaching their
// format, and repeated telegrams marked. The document never refers to `state`.
std::expected<void, ApiError> decode_frame(ByteSpan frame, const DecodeOptions& options, DecoderState& state,
                                           DecodeSession& session);

}  // namespace vovudiza
