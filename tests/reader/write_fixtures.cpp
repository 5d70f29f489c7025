// write_fixtures.cpp -- writes the sound fixtures as NAME.dtf into a directory
//
//   reader_write_fixtures DIRECTORY
#include <cstdio>
#include <string>

#include "fixtures.h"

// Returns 2 for wrong usage and 1 at the first file that fails, leaving those already written. The
// directory has to exist, since fopen does not create it.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: reader_write_fixtures DIRECTORY\n");
        return 2;
    }
    for (const readertest::Fixture& fixture : readertest::SoundFixtures()) {
        const std::string path = std::string(argv[1]) + "/" + fixture.name + ".dtf";
        std::FILE* out = std::fopen(path.c_str(), "wb");
        // fclose is checked too, because buffered bytes may reach the disk only then.
        if (out == nullptr ||
            std::fwrite(fixture.bytes.data(), 1, fixture.bytes.size(), out) !=
                fixture.bytes.size() ||
            std::fclose(out) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
