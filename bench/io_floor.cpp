// The I/O floor of a prototype expansion run: reads every byte of the inputs and
// writes as many bytes as the run's outputs hold, in 1 MiB blocks, computing nothing.
//
//   io_floor INPUT... -- OUTPUT:BYTES...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlock = size_t{1} << 20;

[[noreturn]] void Fail(const std::string& what) {
    std::perror(what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<unsigned char> block(kBlock, 0);
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const int fd = open(argv[i], O_RDONLY);
        if (fd < 0) Fail(argv[i]);
        ssize_t got;
        while ((got = read(fd, block.data(), kBlock)) > 0) {
        }
        if (got < 0) Fail(argv[i]);
        close(fd);
    }
    std::fill(block.begin(), block.end(), 0);
    for (++i; i < argc; ++i) {
        const std::string output = argv[i];
        const size_t colon = output.rfind(':');
        if (colon == std::string::npos) Fail("OUTPUT:BYTES expected");
        const std::string path = output.substr(0, colon);
        unsigned long long left = std::strtoull(output.c_str() + colon + 1, nullptr, 10);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) Fail(path);
        while (left > 0) {
            const size_t n = left < kBlock ? size_t(left) : kBlock;
            if (write(fd, block.data(), n) != ssize_t(n)) Fail(path);
            left -= n;
        }
        if (close(fd) != 0) Fail(path);
    }
    return 0;
}
