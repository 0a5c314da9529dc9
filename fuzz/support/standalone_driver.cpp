// The driver of a fuzz target built without libFuzzer: replays every seed (files, or the
// files of folders, named on the command line), then feeds mutations of them for
// -max_total_time=N seconds (default 3). A crash ends the process as it would under
// libFuzzer; at the end the number of runs is printed.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Weak, so a target that defines no initialiser still links; the address is then null, which is
// why main() tests it before the call.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace {
using Bytes = std::vector<uint8_t>;

// An empty vector may hand over a null pointer together with size 0, so a target has to look at
// the size before it reads.
void run(const Bytes &input)
{
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

// A file that cannot be opened yields no characters and so becomes an empty seed instead of an
// error.
Bytes readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Byte-level mutations plus a few that matter for text formats: nesting, line breaks and
// repeating a piece.
Bytes mutate(Bytes b, const std::vector<Bytes> &seeds, std::mt19937_64 &rng)
{
    // Gives an index from 0 to n - 1, and 0 for n == 0, where the remainder would divide by zero.
    // Callers pass size() + 1 when the position after the last byte is allowed too.
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(rng() % n); };
    static const char *tokens[] = {"{", "}", "[", "]", "\"", ":", ",", "\n", "\r\n", "data: ", "data:", "[DONE]",
                                   "\\u0000", "\xff", "\xe2\x82", "null", "1e999", "-0", "event: error\n"};
    const int rounds = 1 + int(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
        switch (rng() % 7) {
        case 0:
            if (!b.empty())
                b[pick(b.size())] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1:
            b.insert(b.begin() + std::ptrdiff_t(pick(b.size() + 1)), uint8_t(rng()));
            break;
        case 2:
            if (!b.empty()) {
                const size_t at = pick(b.size());
                // The length is 1 to size - at, so the end stays inside the input: with 10 bytes
                // and at = 7, pick(3) gives 0 to 2 and 1 to 3 bytes go.
                b.erase(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + pick(b.size() - at) + 1));
            }
            break;
        case 3: {
            const char *t = tokens[pick(std::size(tokens))];
            b.insert(b.begin() + std::ptrdiff_t(pick(b.size() + 1)), t, t + std::strlen(t));
            break;
        }
        case 4:
            // The size is tested before growing: one step adds at most 64 * 200 = 12800 bytes, and
            // inputs of 1 MiB or more are no longer repeated.
            if (!b.empty() && b.size() < (1u << 20)) {
                const size_t at = pick(b.size());
                const size_t len = 1 + pick(std::min<size_t>(64, b.size() - at));
                // A copy, because inserting into b invalidates iterators that point into b itself.
                const Bytes piece(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + len));
                const size_t times = 1 + pick(200);
                for (size_t i = 0; i < times; ++i)
                    b.insert(b.begin() + std::ptrdiff_t(at), piece.begin(), piece.end());
            }
            break;
        case 5:
            if (!seeds.empty()) {
                const Bytes &other = seeds[pick(seeds.size())];
                // Joins a random head of this input to a random tail of another seed; either side
                // may come out empty.
                b.resize(pick(b.size() + 1));
                b.insert(b.end(), other.begin() + std::ptrdiff_t(pick(other.size() + 1)), other.end());
            }
            break;
        case 6: {
            const size_t depth = 1 + pick(2000);
            const char open = rng() % 2 ? '[' : '{';
            b.insert(b.begin() + std::ptrdiff_t(pick(b.size() + 1)), depth, uint8_t(open));
            break;
        }
        }
    }
    return b;
}
} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    double seconds = 3;
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-max_total_time=", 0) == 0) {
            seconds = std::stod(arg.substr(std::strlen("-max_total_time=")));
            continue;
        }
        if (arg.rfind("-", 0) == 0)
            continue; // libFuzzer options this driver does not have
        const std::filesystem::path path(arg);
        if (std::filesystem::is_directory(path)) {
            for (const auto &entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file())
                    seeds.push_back(readFile(entry.path()));
        } else if (std::filesystem::is_regular_file(path)) {
            seeds.push_back(readFile(path));
        }
    }
    // The loop below takes a remainder by seeds.size(), so there has to be one seed, if only an
    // empty one.
    if (seeds.empty())
        seeds.emplace_back();
    unsigned long long runs = 0;
    for (const Bytes &s : seeds) {
        run(s);
        ++runs;
    }
    // The fixed start value gives the same order of mutations on each run; only how far it gets
    // depends on the time.
    std::mt19937_64 rng(0x5eed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // mutate() takes its input by value, so the seeds stay as read and changes do not pile up
        // from run to run.
        run(mutate(seeds[size_t(rng() % seeds.size())], seeds, rng));
        ++runs;
    }
    std::printf("Done %llu runs in %.0f s\n", runs, seconds);
    return 0;
}
