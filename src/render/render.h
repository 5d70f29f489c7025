// render.h -- turning one stored field value into the text the host receives
//
// Each renderer takes the document record with the input standing at the
// value's first byte, fieldIndex naming the field and the field's entry
// (fieldIndex - fieldBase) holding the value's length.  It builds the text in
// the buffer it is given (outText for the host) and may leave the input
// anywhere.
#pragma once

#include <cstdint>

#include "core/proc.h"
#include "core/stored_values.h"

namespace qafilter {

// Copies the current field's stored bytes unchanged into `destination`
// (rawValue, or kRawValueSize bytes like it) as a NUL-terminated text and
// returns the count taken: 0 for an empty value (length below 1), at most
// kRawValueSize - 1, where a longer value is cut.
int16_t ReadRawValue(char* destination, Proc* proc);

// The renderers as the record walk uses them: each writes a display text into
// `text` (outText, or kOutTextSize bytes like it) with its NUL and returns
// its length, and hands nothing to the host.

// KindSpare and KindWholeText: the value whole, cut at 251 characters.
int WholeText(Proc* proc, char* text);

// Number, money, date and time values from their stored bytes `stored` (as
// ReadRawValue left them, not empty): parsed into `parts` (which point into
// `stored`) and formatted with the database's settings.
int NumberText(const Proc* proc, const FieldEntry& field, const char* stored, char* text,
               StoredNumber* parts);
int MoneyText(const Proc* proc, const FieldEntry& field, const char* stored, char* text,
              StoredNumber* parts);
int DateText(const Proc* proc, const char* stored, char* text, StoredDate* parts);
int TimeText(const Proc* proc, const char* stored, char* text, StoredTime* parts);

inline constexpr int16_t kTextPieceSize = 128;

// Fills `text` (kOutTextSize bytes) with the next `share` stored bytes of a
// text, each pair as two blanks, and returns the characters written; a pair
// that starts on the share's last byte takes its second byte from the share
// of the next piece (textRemaining).
int16_t FillTextPiece(Proc* proc, int16_t share, char* text);

// A KindText value of `length` in pieces of at most 128 stored bytes: each
// piece is written where `pieces.Piece()` says (kOutTextSize bytes) and then
// handed over by `pieces.EndPiece(count, first, more)`, `more` being 1 while
// further pieces follow.  An empty value is one empty piece.
template <typename Pieces>
void RenderTextPieces(Proc* proc, int16_t length, Pieces& pieces) {
    proc->textPending = 0;
    proc->textRemaining = 0;
    int16_t share = length;
    if (length > kTextPieceSize) {
        proc->textPending = 1;
        proc->textRemaining = static_cast<uint16_t>(length - kTextPieceSize);
        share = kTextPieceSize;
    }
    int16_t count = FillTextPiece(proc, share, pieces.Piece());
    pieces.EndPiece(count, true, proc->textPending);

    // Every piece takes at least one byte off textRemaining or ends the value.
    while (proc->textPending == 1) {
        const auto remaining = static_cast<int16_t>(proc->textRemaining);
        if (remaining > kTextPieceSize) {
            proc->textRemaining = static_cast<uint16_t>(remaining - kTextPieceSize);
            share = kTextPieceSize;
        } else {
            share = remaining;
            proc->textRemaining = 0;
            proc->textPending = 0;
        }
        count = FillTextPiece(proc, share, pieces.Piece());
        pieces.EndPiece(count, false, proc->textPending);
    }
}

// The renderers as a host of the filter's own sees them: each renders the
// current value into outText (or rawValue) and hands it to the host.

// KindText in pieces of at most 128 stored bytes (EmitText, EmitTextMore);
// KindSpare and KindWholeText in one EmitValue, cut at outText's capacity.
// An empty value goes out as an empty text.  Returns 0.
int16_t RenderText(Proc* proc);

// Each sends one EmitValue with the rendered text, or with no text (null) for
// an empty value, and returns 0.

int16_t RenderNumber(Proc* proc);
int16_t RenderMoney(Proc* proc);
int16_t RenderDate(Proc* proc);
int16_t RenderTime(Proc* proc);

// Month names for the date formats that show the month by name, each with the
// blank that follows it there.
inline constexpr char MonthNames[12][12] = {
    "January ", "February ", "March ",     "April ",   "May ",      "June ",
    "July ",    "August ",   "September ", "October ", "November ", "December ",
};

// Writes `value` as decimal text into `destination`, never more than
// maxLength bytes with the NUL: a longer text is cut at its end, and a
// maxLength below 1 writes nothing.
void IntToText(int16_t value, char* destination, int16_t maxLength);

}  // namespace qafilter
