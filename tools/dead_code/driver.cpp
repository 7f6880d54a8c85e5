// Stands in for libFuzzer so that a fuzz target links with the system compiler:
// the entry becomes the program's root and keeps what it calls.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main() {
    const std::uint8_t empty[1] = {0};
    return LLVMFuzzerTestOneInput(empty, 0);
}
