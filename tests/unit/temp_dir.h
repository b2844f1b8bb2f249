// Test helper: a fresh directory under the system's temporary directory, removed with its contents.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

// Each instance gets its own directory, named from the current test's name, the run's random seed
// and a counter raised on every construction, such as corvane-Name-42-3. Outside a running test
// the name part is "test".
struct TempDir {
    std::filesystem::path path;

    TempDir() {
        static int counter = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = std::filesystem::temp_directory_path() /
               ("corvane-" + std::string(info ? info->name() : "test") + "-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(++counter));
        // Anything left under the same name is removed first, so the directory always starts
        // empty.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // Full path of `name` inside the directory, as the wide string the code under test takes.
    std::wstring file(const std::string& name) const { return (path / name).wstring(); }
};

inline std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}
