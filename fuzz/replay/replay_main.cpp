// Runs a fuzz target's entry point on saved inputs, without libFuzzer: every file named on
// the command line, and every file in every folder named there (not recursing), in name
// order. An input that crashes the target, or trips a check of its own (std::abort), ends
// the process as it would end the fuzzer, so the test that runs this fails. Prints the
// number of inputs run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

bool readFile(const fs::path& path, std::vector<std::uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::string(argv[1]) == "--help") {
        std::FILE* out = argc < 2 ? stderr : stdout;
        std::fprintf(out, "usage: %s FILE|FOLDER...\n"
                          "Runs the fuzz target on every input file given and on every file in every folder given.\n",
                     argv[0]);
        return argc < 2 ? 2 : 0;
    }

    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s\nusage: %s FILE|FOLDER...\n", argv[0], argv[i], argv[0]);
            return 2;
        }
        const fs::path arg = argv[i];
        std::error_code error;
        if (fs::is_directory(arg, error)) {
            std::vector<fs::path> found;
            for (const fs::directory_entry& entry : fs::directory_iterator(arg, error))
                if (entry.is_regular_file())
                    found.push_back(entry.path());
            if (error) {
                std::fprintf(stderr, "%s: %s\n", arg.c_str(), error.message().c_str());
                return 1;
            }
            std::sort(found.begin(), found.end());
            inputs.insert(inputs.end(), found.begin(), found.end());
        } else if (fs::is_regular_file(arg, error)) {
            inputs.push_back(arg);
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", arg.c_str());
            return 1;
        }
    }

    std::vector<std::uint8_t> bytes;
    for (const fs::path& input : inputs) {
        if (!readFile(input, bytes)) {
            std::fprintf(stderr, "%s: cannot be read\n", input.c_str());
            return 1;
        }
        // Progress goes out before the run, so a crash names the input that caused it.
        std::printf("%s\n", input.c_str());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
