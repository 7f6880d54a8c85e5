// The floor of decoding a telegram: hexadecimal text to bytes, the link and transport
// headers skipped, and the data records walked by their lengths (DIF, DIFEs, VIF, VIFEs,
// data), with no values read and nothing written. bench_walker.py sets decode_table's
// instructions per telegram beside this walker's over the same telegrams.
//
// Build: g++ -O2 -std=c++20 -o walker bench/walker.cpp
// Run:   walker FILE ROUNDS   (telegrams in hexadecimal, one per line; lines starting with '#' skipped)
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::array<std::uint8_t, 256> kDigits = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        t[c] = c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : 0;
    }
    return t;
}();

std::size_t to_bytes(const std::string& hex, std::uint8_t* out) {
    const std::size_t n = hex.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(kDigits[static_cast<unsigned char>(hex[2 * i])] << 4 |
                                           kDigits[static_cast<unsigned char>(hex[2 * i + 1])]);
    }
    return n;
}

// Data bytes of a DIF's data field; 0xFF: variable length (LVAR).
constexpr std::array<std::uint8_t, 16> kDataLength{0, 1, 2, 3, 4, 4, 6, 8, 0, 1, 2, 3, 4, 0xFF, 6, 0};

// Walks the records from `at`; returns how many it found.
std::size_t walk_records(const std::uint8_t* p, std::size_t at, std::size_t end) {
    std::size_t records = 0;
    while (at < end) {
        const std::uint8_t dif = p[at++];
        if (dif == 0x2F) continue;                 // idle filler
        if ((dif & 0x0F) == 0x0F) break;           // manufacturer data to the end
        while (at < end && (p[at - 1] & 0x80)) ++at;  // DIFEs
        if (at >= end) break;
        const std::uint8_t vif = p[at++];
        if ((vif & 0x7F) == 0x7C && at < end) at += 1 + p[at];  // plain-text unit
        while (at < end && (p[at - 1] & 0x80)) ++at;          // VIFEs
        std::size_t length = kDataLength[dif & 0x0F];
        if (length == 0xFF) length = at < end ? 1 + (p[at] < 0xC0 ? p[at] : (p[at] & 0x0F)) : 0;
        at += length;
        ++records;
    }
    return records;
}

// Skips the link and transport headers; returns the records walked.
std::size_t walk(const std::uint8_t* p, std::size_t n) {
    std::size_t at = 0;
    if (n >= 6 && p[0] == 0x68) {
        at = 6;  // 68 L L 68 C A, then CI
    } else if (n >= 11) {
        at = 10;  // L C M M A A A A A A, then CI
    } else {
        return 0;
    }
    // Extended link layer and authentication layers before the application CI.
    for (;;) {
        if (at >= n) return 0;
        const std::uint8_t ci = p[at];
        if (ci == 0x8C)
            at += 3;
        else if (ci == 0x8D)
            at += 9;
        else if (ci == 0x8E)
            at += 11;
        else if (ci == 0x90 && at + 1 < n)
            at += 2 + p[at + 1];
        else
            break;
    }
    const std::uint8_t ci = p[at++];
    if (ci == 0x72)
        at += 12;
    else if (ci == 0x7A)
        at += 4;
    const std::size_t end = p[0] == 0x68 ? n - 2 : n;
    return at < end ? walk_records(p, at, end) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ifstream in(argv[1]);
    std::vector<std::string> telegrams;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') telegrams.push_back(line);
    }
    const long rounds = std::atol(argv[2]);
    std::vector<std::uint8_t> bytes(1024);
    std::size_t records = 0;
    for (long r = 0; r < rounds; ++r) {
        for (const std::string& hex : telegrams) {
            if (hex.size() / 2 > bytes.size()) bytes.resize(hex.size() / 2);
            records += walk(bytes.data(), to_bytes(hex, bytes.data()));
        }
    }
    std::printf("%zu\n", records);
    return 0;
}
