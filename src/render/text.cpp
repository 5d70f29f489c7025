// text.cpp -- text values, handed to the host straight from the input
//
// A stored byte 255 and the byte after it form a pair that is shown as two
// blanks.  KindText values go out in pieces of at most 128 stored bytes
// (EmitText, then EmitTextMore); KindSpare and KindWholeText values go out
// whole in one EmitValue, cut at outText's capacity.
#include <cstddef>
#include <cstring>

#include "core/output_routines.h"
#include "input/input_buffer.h"
#include "render/render.h"
#include "render/render_support.h"

namespace qafilter {

namespace {

constexpr uint8_t kPairLead = 255;

// The rest of a piece, [out, end), at the end of the file, where every take
// yields kEndOfFile: stored as 255, each pair of takes shows as two blanks.
// As in FillPiece's loop, a pair that starts before `end` is written whole
// and a pair that would not fit in outText is cut with its first byte taken.
// Returns the new end of the text.
char* FillPastEnd(WindowTakes& takes, const char* text, char* out, const char* end) {
    constexpr int kCapacity = kOutTextSize - 1;
    const int wanted = static_cast<int>(end - out + 1) / 2;           // pairs up to `end`
    const int fitting = (kCapacity - static_cast<int>(out - text)) / 2;  // pairs in outText
    const int pairs = wanted <= fitting ? wanted : fitting;
    const int blanks = 2 * pairs;
    TakePastEnd(takes, blanks + (wanted <= fitting ? 0 : 1));
    std::memset(out, ' ', static_cast<std::size_t>(blanks));
    return out + blanks;
}

// Fills `text` (kOutTextSize bytes) with the next `share` stored bytes, each
// pair as two blanks, and returns the characters written.  A pair that starts on the share's last
// byte takes its second byte from beyond the share: the piece then holds
// share + 1 characters.  At outText's capacity the piece is cut, before a pair
// that would not fit whole.
[[gnu::always_inline]] inline int16_t FillPiece(Proc* proc, int16_t share, char* const text) {
    constexpr int kCapacity = kOutTextSize - 1;
    const int limit = share < 0 ? 0 : share < kCapacity ? share : kCapacity;
    char* const end = text + limit;
    char* out = text;
    WindowTakes takes = BeginTakes(proc->input);
    while (out < end) {
        out += TakeRunUntil(takes, out, static_cast<int>(end - out),
                            static_cast<int>(text + kOutTextSize - out), kPairLead);
        if (out == end) break;
        if (AtEndOfFile(takes)) {
            out = FillPastEnd(takes, text, out, end);
            break;
        }
        // The window is used up, or a pair starts here.
        const auto byte = static_cast<uint8_t>(Take(takes));
        if (byte != kPairLead) {
            *out++ = static_cast<char>(byte);
            continue;
        }
        if (out - text + 2 > kCapacity) break;
        Skip(takes);
        *out++ = ' ';
        *out++ = ' ';
    }
    EndTakes(takes);
    *out = '\0';
    return static_cast<int16_t>(out - text);
}

}  // namespace

int16_t FillTextPiece(Proc* proc, int16_t share, char* text) {
    const int16_t count = FillPiece(proc, share, text);
    // The piece's last pair reached into the next piece: that byte is taken.
    if (count > share && static_cast<int16_t>(proc->textRemaining) > 0) --proc->textRemaining;
    return count;
}

int WholeText(Proc* proc, char* text) {
    proc->textPending = 0;
    proc->textRemaining = 0;
    return FillTextPiece(proc, CurrentField(proc).length, text);
}

namespace {

// The host's pieces: each one sent from outText as soon as it is written.
struct HostPieces {
    Proc* proc;
    char* Piece() { return proc->outText; }
    void EndPiece(int16_t count, bool first, uint32_t more) {
        if (first) {
            EmitText(proc, proc->outText, static_cast<uint32_t>(count), more);
        } else {
            EmitTextMore(proc, proc->outText, static_cast<uint32_t>(count), more);
        }
    }
};

}  // namespace

int16_t RenderText(Proc* proc) {
    const FieldEntry& field = CurrentField(proc);
    if (field.kind != KindText) {
        WholeText(proc, proc->outText);
        EmitValue(proc, proc->outText);
        return 0;
    }
    HostPieces pieces{proc};
    RenderTextPieces(proc, field.length, pieces);
    return 0;
}

}  // namespace qafilter
