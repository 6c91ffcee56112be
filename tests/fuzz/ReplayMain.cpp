// Runs a fuzz target's entry point once per file, for builds without
// libFuzzer: each argument is a file or a folder of files.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fz::fuzz {
namespace {

// Loads the whole file before the call, since the entry point takes one contiguous block. False
// means only that the file could not be opened.
bool replay(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(stream)),
                                  std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace
}  // namespace fz::fuzz

using namespace fz::fuzz;

int main(int argc, char** argv)
{
    int replayed = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            // Files in subfolders are passed over, as this iterator does not descend.
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file()) {
                    // replay() stands left of the && so that one unreadable file does not keep the
                    // later ones from running; ok stays false all the same.
                    ok = replay(entry.path()) && ok;
                    ++replayed;
                }
        } else {
            ok = replay(path) && ok;
            ++replayed;
        }
    }
    std::printf("replayed %d inputs\n", replayed);
    // Having had nothing to replay counts as a failure, so an empty folder does not pass for a
    // good run.
    return ok && replayed > 0 ? 0 : 1;
}
