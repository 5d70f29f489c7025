// Kept fuzz inputs: every input that once broke a promise is replayed through its target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const qafuzz::FuzzTarget* TargetNamed(const std::string& name) {
    for (const qafuzz::FuzzTarget& target : qafuzz::kFuzzTargets) {
        if (name == target.name) return &target;
    }
    return nullptr;
}

TEST(FuzzRegressions, EveryKeptInputKeepsEveryPromise) {
    const fs::path kept(QAFILTER_REGRESSIONS_DIR);
    ASSERT_TRUE(fs::is_directory(kept)) << kept;
    for (const fs::directory_entry& directory : fs::directory_iterator(kept)) {
        if (!directory.is_directory()) continue;
        const qafuzz::FuzzTarget* target = TargetNamed(directory.path().filename().string());
        // A directory that names no target would never be replayed.
        ASSERT_NE(target, nullptr) << directory.path() << " names no fuzz target";
        if (target->run == nullptr) continue;  // not in this build (qadump's writers)
        for (const fs::directory_entry& input : fs::directory_iterator(directory)) {
            if (!input.is_regular_file()) continue;
            std::vector<uint8_t> bytes = ReadFile(input.path());
            EXPECT_EQ(target->run(bytes.data(), bytes.size()), "") << input.path();
        }
    }
}

}  // namespace
