// quiet_host.cpp -- the three sets of output routines
#include "quiet_host.h"

#include <cstring>
#include <initializer_list>

#include "qafilter_host.hpp"

namespace qabench {

namespace {

constexpr uint64_t kHashStart = 14695981039346656037ull;
constexpr uint64_t kHashPrime = 1099511628211ull;

// Markers folded into the hash so that moving a boundary changes it.
constexpr uint8_t kEndOfValue = 0x1E;
constexpr uint8_t kNoText = 0x1F;
constexpr uint8_t kPieceFollows = 0x1D;
constexpr uint8_t kFieldList = 0x1C;

uint32_t LengthOf(const char* text) {
    uint32_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

// Each mode does what the one before it does and more; a member of a later
// mode hides the earlier one's and calls it.  The members are defined here,
// so the adapter's trampolines inline them.
struct QuietHost {
    ReadTotals totals;

    int32_t OnBreak(uint32_t code, uint32_t) {
        if (code == QAFILTER_BREAK_RECORD) ++totals.records;
        return code == QAFILTER_BREAK_SECTION ? 1 : 0;
    }
    void OnValue(const char*) {}
    void OnText(const char*, uint32_t, uint32_t) {}
    void OnTextMore(const char*, uint32_t, uint32_t) {}
    void OnBeginFieldList() {}
    void OnFieldInfo(const FieldInfoRecord*) {}
    void OnEndFieldList() {}
    void OnDeclareSection(uint32_t, uint32_t, uint32_t) {}
};

struct CountingHost : QuietHost {
    void OnValue(const char* text) {
        ++totals.values;
        if (text != nullptr) totals.textBytes += LengthOf(text);
    }
    void OnText(const char*, uint32_t length, uint32_t) {
        ++totals.values;
        totals.textBytes += length;
    }
    void OnTextMore(const char*, uint32_t length, uint32_t) {
        ++totals.pieces;
        totals.textBytes += length;
    }
};

struct HashingHost : CountingHost {
    void HashByte(uint8_t byte) { totals.hash = (totals.hash ^ byte) * kHashPrime; }
    void HashText(const char* text, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i) HashByte(static_cast<uint8_t>(text[i]));
    }

    int32_t OnBreak(uint32_t code, uint32_t argument) {
        HashByte(static_cast<uint8_t>(code));
        return CountingHost::OnBreak(code, argument);
    }
    void OnValue(const char* text) {
        CountingHost::OnValue(text);
        if (text == nullptr) {
            HashByte(kNoText);
        } else {
            HashText(text, LengthOf(text));
        }
        HashByte(kEndOfValue);
    }
    void OnText(const char* text, uint32_t length, uint32_t more) {
        CountingHost::OnText(text, length, more);
        HashText(text, length);
        HashByte(more != 0 ? kPieceFollows : kEndOfValue);
    }
    void OnTextMore(const char* text, uint32_t length, uint32_t more) {
        CountingHost::OnTextMore(text, length, more);
        HashText(text, length);
        HashByte(more != 0 ? kPieceFollows : kEndOfValue);
    }
    // The section: each field's description, its name up to the NUL.
    void OnDeclareSection(uint32_t kind, uint32_t argument2, uint32_t argument3) {
        HashWord(kind);
        HashWord(argument2);
        HashWord(argument3);
    }
    void OnBeginFieldList() { HashByte(kFieldList); }
    void OnFieldInfo(const FieldInfoRecord* info) {
        for (uint32_t word : {info->size, info->tag, info->valueClass, info->reserved52,
                              info->reserved56, info->nonTextSeen, info->style}) {
            HashWord(word);
        }
        const char* end =
            static_cast<const char*>(std::memchr(info->name, '\0', sizeof info->name));
        HashText(info->name,
                 static_cast<uint32_t>(end != nullptr ? end - info->name : sizeof info->name));
        HashByte(kEndOfValue);
    }
    void OnEndFieldList() { HashByte(kFieldList); }
    void HashWord(uint32_t word) {
        for (int shift = 0; shift < 32; shift += 8) HashByte(static_cast<uint8_t>(word >> shift));
    }
};

// One host of each mode per process; `installed` holds the totals of the last
// one installed.
QuietHost quiet;
CountingHost counting;
HashingHost hashing;
const ReadTotals* installed = &quiet.totals;

template <typename Host>
void Install(Host* host, Proc* proc) {
    host->totals = ReadTotals{};
    installed = &host->totals;
    qafilter_host::InstallOutputRoutines(host, proc);
}

}  // namespace

void InstallHost(Proc* proc, HostMode mode) {
    switch (mode) {
        case HostMode::kQuiet: Install(&quiet, proc); break;
        case HostMode::kCounting: Install(&counting, proc); break;
        case HostMode::kHashing:
            Install(&hashing, proc);
            hashing.totals.hash = kHashStart;
            break;
    }
}

const ReadTotals& Totals() { return *installed; }

}  // namespace qabench
