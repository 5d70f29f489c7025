// fixtures.h -- sound databases built block by block, for the reader's tests
//
// Each shows something the samples do not: the field skip rule, more fields
// than the filter's field table holds, names over several blocks, blocks of
// other kinds between records, every setting, values that are not of their
// field's kind.  None is damaged: reading one must report no damage.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace readertest {

struct Fixture {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Fixture> SoundFixtures();

}  // namespace readertest
