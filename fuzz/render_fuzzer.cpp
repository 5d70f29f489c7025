// render_fuzzer.cpp -- one renderer over one stored value with arbitrary settings
//
// The value lies at the start of a memory file and is read through a bound
// document's input, as the record reader leaves it.  Besides the host's
// checks, the renderer must leave every field of the record alone except its
// text buffers: an overrun of outText or rawValue inside the record is not
// seen by the address sanitizer.
#include <cstddef>
#include <cstring>

#include "checking_host.h"
#include "core/proc.h"
#include "fuzz_targets.h"
#include "render/render.h"

namespace qafuzz {

namespace {

using qafilter::FieldEntry;

uint8_t HeaderByte(const uint8_t* data, std::size_t size, std::size_t index) {
    return index < size ? data[index] : 0;
}

// The record's bytes outside outText, rawValue and the text-piece state.
bool SameOutsideTextBuffers(const Proc& before, const Proc& after) {
    auto* a = reinterpret_cast<const unsigned char*>(&before);
    auto* b = reinterpret_cast<const unsigned char*>(&after);
    const std::size_t ranges[][2] = {
        {0, offsetof(Proc, outText)},
        {offsetof(Proc, fieldTable), offsetof(Proc, textPending)},
        {offsetof(Proc, fieldEntrySize), sizeof(Proc)},
    };
    for (const auto& range : ranges) {
        if (std::memcmp(a + range[0], b + range[0], range[1] - range[0]) != 0) return false;
    }
    return true;
}

uint16_t KindOf(Renderer renderer, uint8_t kind_byte) {
    switch (renderer) {
        case Renderer::kText: return static_cast<uint16_t>(qafilter::KindText + kind_byte % 3);
        case Renderer::kNumber: return qafilter::KindNumber;
        case Renderer::kMoney: return qafilter::KindMoney;
        case Renderer::kDate: return qafilter::KindDate;
        case Renderer::kTime: return qafilter::KindTime;
    }
    return qafilter::KindNone;
}

void Render(Renderer renderer, Proc* proc) {
    switch (renderer) {
        case Renderer::kText: qafilter::RenderText(proc); break;
        case Renderer::kNumber: qafilter::RenderNumber(proc); break;
        case Renderer::kMoney: qafilter::RenderMoney(proc); break;
        case Renderer::kDate: qafilter::RenderDate(proc); break;
        case Renderer::kTime: qafilter::RenderTime(proc); break;
    }
}

// The calls one value must make: a text value in pieces or one EmitValue,
// every other kind one EmitValue whose text is missing exactly when the value
// is empty.
void CheckCalls(CheckingHost& host, uint16_t kind, int16_t length) {
    if (kind == qafilter::KindText) {
        if (host.value_calls() != 0 || host.text_calls() == 0) {
            host.Fail("a text value was not sent as pieces");
        }
        return;
    }
    if (host.value_calls() != 1 || host.text_calls() != 0) {
        host.Fail("the value was not sent as exactly one EmitValue");
        return;
    }
    bool whole_text = kind == qafilter::KindSpare || kind == qafilter::KindWholeText;
    bool expect_text = whole_text || length >= 1;
    if (expect_text != (host.last_value() != nullptr)) {
        host.Fail(expect_text ? "a value was sent without its text"
                              : "an empty value was sent with a text");
    }
}

// IntToText writes at most maxLength bytes, NUL included, and the whole
// decimal text when it fits.
void CheckIntToText(CheckingHost& host, const uint8_t* data, std::size_t size) {
    auto value = static_cast<int16_t>(HeaderByte(data, size, kDecimalsByte) |
                                      (HeaderByte(data, size, kGroupingByte) << 8));
    auto max_length = static_cast<int16_t>(HeaderByte(data, size, kCurrencyCharByte) % 12);
    char text[16];
    std::memset(text, 0x7E, sizeof text);
    qafilter::IntToText(value, text, max_length);
    for (std::size_t i = static_cast<std::size_t>(max_length); i < sizeof text; ++i) {
        if (text[i] != 0x7E) return host.Fail("IntToText wrote past its maximum length");
    }
    std::string expected = std::to_string(value);
    if (static_cast<std::size_t>(max_length) > expected.size() &&
        std::memcmp(text, expected.c_str(), expected.size() + 1) != 0) {
        host.Fail("IntToText wrote other than " + expected);
    }
}

}  // namespace

std::string RunRenderer(Renderer renderer, const uint8_t* data, std::size_t size) {
    std::size_t header = size < kRenderHeaderSize ? size : kRenderHeaderSize;
    CheckingHost host(data + header, size - header);
    InputBuffer* stream = nullptr;
    Proc* proc = host.Bind(&stream);
    if (proc == nullptr) return host.fault();

    uint8_t slot_byte = HeaderByte(data, size, kSlotByte);
    int slot = slot_byte % qafilter::kFieldTableSize;
    proc->input = stream;
    proc->fieldBase = static_cast<int16_t>(slot_byte / qafilter::kFieldTableSize *
                                           qafilter::kFieldTableSize);
    proc->fieldIndex = static_cast<int16_t>(proc->fieldBase + slot);
    FieldEntry& entry = proc->fieldTable[slot];
    entry.kind = KindOf(renderer, HeaderByte(data, size, kKindByte));
    entry.length = static_cast<int16_t>(HeaderByte(data, size, kLengthByte) |
                                        (HeaderByte(data, size, kLengthByte + 1) << 8));
    entry.style = 1;
    entry.decimals = HeaderByte(data, size, kDecimalsByte);
    entry.grouping = HeaderByte(data, size, kGroupingByte);
    proc->currencyChar = HeaderByte(data, size, kCurrencyCharByte);
    proc->currencyPlacement = HeaderByte(data, size, kPlacementByte);
    proc->currencySpace = HeaderByte(data, size, kSpaceByte);
    proc->moneyDecimals = HeaderByte(data, size, kMoneyDecimalsByte);
    proc->decimalConvention = HeaderByte(data, size, kConventionByte);
    proc->timeFormat = HeaderByte(data, size, kFormatByte);
    proc->dateFormat = HeaderByte(data, size, kFormatByte);

    Proc before;
    std::memcpy(&before, proc, sizeof before);
    host.Begin(Phase::kRender, proc);
    Render(renderer, proc);
    host.End();
    CheckCalls(host, entry.kind, entry.length);
    if (proc->textPending != 0) host.Fail("a renderer returned with pieces still pending");
    if (!SameOutsideTextBuffers(before, *proc)) {
        host.Fail("a renderer changed the record outside its text buffers");
    }
    if (renderer == Renderer::kTime) CheckIntToText(host, data, size);

    host.Unbind(proc, stream);
    return host.fault();
}

}  // namespace qafuzz
