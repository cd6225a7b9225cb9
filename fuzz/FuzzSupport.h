#pragma once
// What the fuzz targets share: the entry each target defines, a check that
// ends the process on a broken promise, and a scratch folder for files.
//
// Each target's source defines FuzzOne(). Built with libFuzzer it is called
// from LLVMFuzzerTestOneInput (LibFuzzerMain.cpp); in the normal build the
// replay test (Replay.cpp) calls it for every stored input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

int FuzzOne(const std::uint8_t *data, std::size_t size);

namespace fuzz {

[[noreturn]] inline void Fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

inline std::string_view AsText(const std::uint8_t *data, std::size_t size)
{
    return size ? std::string_view(reinterpret_cast<const char *>(data), size) : std::string_view();
}

// A folder of its own for this process, made at the first call and removed
// with everything in it when the process ends normally.
class ScratchFolder {
public:
    static const std::filesystem::path &Path()
    {
        static ScratchFolder folder;
        return folder.m_path;
    }
    // Removes every file left in the folder.
    static void Empty()
    {
        std::error_code ec;
        for (const auto &entry : std::filesystem::directory_iterator(Path(), ec))
            std::filesystem::remove_all(entry.path(), ec);
    }

private:
    ScratchFolder()
    {
        const auto base = std::filesystem::temp_directory_path();
        for (unsigned n = 0;; ++n) {
            m_path = base / ("bravelko-fuzz-" + std::to_string(std::rand()) + "-" + std::to_string(n));
            std::error_code ec;
            if (std::filesystem::create_directory(m_path, ec))
                break;
            if (n > 1000)
                Fail("no scratch folder can be made", __FILE__, __LINE__);
        }
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::filesystem::path m_path;
};

} // namespace fuzz

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::fuzz::Fail(#condition, __FILE__, __LINE__);                                                              \
    } while (false)
