// Detection of scrambled stanza files and the descrambler. The descrambler state is one
// for the whole process: isplain prepares it for one file, whose bytes then pass through
// descramble in order.
#include "stanza/scramble.h"

#include <cerrno>
#include <cstdint>

#include "runtime/platform_file.h"

namespace {

enum class Phase { First, Running, Passthrough };

Phase phase = Phase::First;
std::int32_t countdown = 0;  // bytes left before the generator is reseeded
std::uint32_t state = 0;     // generator state

// One generator step on x; returns bits 16 to 30 of the new state.
unsigned Step(std::uint32_t& x) {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7FFFu;
}

}  // namespace

int isplain(const char* path) {
    phase = Phase::First;
    countdown = 0;
    // Non-blocking, so that a pipe without a writer does not hold the open.
    int fd = platform::Open(path, platform::kOpenRead | platform::kOpenNonBlocking);
    if (fd < 0) return 1;
    unsigned char first = 0;
    long long n;
    do {
        n = platform::Read(fd, &first, 1);
    } while (n < 0 && errno == EINTR);
    platform::Close(fd);
    if (n != 1) return 1;
    return (first & 0x80) ? 0 : 1;
}

int descramble(int byte) {
    unsigned b = static_cast<unsigned>(byte) & 0xFFu;
    switch (phase) {
        case Phase::Passthrough:
            return static_cast<int>(b);
        case Phase::First: {
            phase = Phase::Running;
            if (b < 128) {
                phase = Phase::Passthrough;
                return static_cast<int>(b);
            }
            std::uint32_t x = STANZA_SCRAMBLE_SEED;
            unsigned result;
            do {
                result = Step(x) ^ b;
            } while (result & 0x80u);
            state = x;
            return static_cast<int>(result & 0xFFu);
        }
        case Phase::Running:
            break;
    }
    unsigned result = (Step(state) ^ b) & 0xFFu;
    if (countdown == 0) {
        state = b;
        countdown = static_cast<std::int32_t>(b) + 2;
    } else {
        --countdown;
    }
    return static_cast<int>(result);
}
