// table_writer.cpp -- aligned columns for reading on a terminal
//
// The column widths come from the header and the first records, as many as
// hold kSampleBytes (so that a large database is printed as it is read, in
// constant memory, however long its records are); when they do
// not fit the width, the widest columns are narrowed.  A cell wider than its
// column is cut and ends with "…".  Control characters are shown as their
// symbols (U+2400 and on), so that no value can move the cursor or change the
// terminal.  A column that is not text and whose first values read as numbers
// (digits and marks, no letters: amounts, times) is aligned to the right.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "utf8.h"
#include "writer.h"

namespace qawriter {

namespace {

constexpr size_t kSampleRecords = 1000;
constexpr size_t kSampleBytes = size_t{32} << 20;
constexpr size_t kCellCost = sizeof(std::string) + sizeof(size_t);  // besides its text
constexpr size_t kNarrowestColumn = 4;
constexpr char kCutMark[] = "\xE2\x80\xA6";  // …
constexpr char kGap[] = "  ";

// A value as the terminal shows it, with its width in columns.
struct Shown {
    std::string text;
    size_t width = 0;
};

void Show(std::string_view value, Shown* shown) {
    shown->text.clear();
    shown->width = 0;
    AppendPrintable(value, &shown->text, &shown->width);
}

class TableWriter : public RecordWriter {
public:
    TableWriter(const Settings& settings, const std::vector<Column>& columns, OutputStream& out)
        : out_(out), mode_(settings.values), limit_(settings.table_width), columns_(columns) {}

    bool Begin() override {
        header_.resize(columns_.size());
        for (size_t i = 0; i < columns_.size(); ++i) Show(columns_[i].name, &header_[i]);
        return true;
    }

    bool Accept(const Record& record) override {
        if (columns_.empty()) return true;
        if (widths_.empty()) {
            std::vector<Shown> row(columns_.size());
            for (size_t i = 0; i < columns_.size(); ++i) {
                Show(ShownText(record[columns_[i].field], mode_), &row[i]);
                sample_bytes_ += row[i].text.size() + kCellCost;
            }
            sample_.push_back(std::move(row));
            if (sample_.size() == kSampleRecords || sample_bytes_ >= kSampleBytes) WriteSample();
            return true;
        }
        for (size_t i = 0; i < columns_.size(); ++i) {
            Show(ShownText(record[columns_[i].field], mode_), &cell_);
            WriteCell(cell_, i);
        }
        EndLine();
        return !out_.failed();
    }

    bool Finish() override {
        if (widths_.empty()) WriteSample();
        return out_.Flush();
    }

    Failure failure() const override { return StreamFailure(out_); }

private:
    void FitWidths() {
        std::vector<size_t> natural(columns_.size(), 1);
        size_t widest = 1;
        for (size_t i = 0; i < columns_.size(); ++i) {
            natural[i] = std::max<size_t>(1, header_[i].width);
            for (const std::vector<Shown>& row : sample_) {
                natural[i] = std::max(natural[i], row[i].width);
            }
            widest = std::max(widest, natural[i]);
        }
        auto total = [&](size_t cap) {
            size_t sum = (columns_.size() - 1) * (sizeof kGap - 1);
            for (size_t width : natural) sum += std::min(width, cap);
            return sum;
        };
        // The largest cap on column widths at which the table fits.
        size_t cap = widest;
        if (limit_ > 0 && total(cap) > limit_) {
            size_t low = kNarrowestColumn;
            size_t high = widest;
            while (low < high) {
                size_t middle = (low + high + 1) / 2;
                if (total(middle) <= limit_) {
                    low = middle;
                } else {
                    high = middle - 1;
                }
            }
            cap = low;
        }
        widths_.resize(columns_.size());
        for (size_t i = 0; i < columns_.size(); ++i) widths_[i] = std::min(natural[i], cap);
        // What the cap leaves of the width goes, a column at a time, to the cut columns.
        size_t left = limit_ > total(cap) ? limit_ - total(cap) : 0;
        for (bool widened = true; left > 0 && widened;) {
            widened = false;
            for (size_t i = 0; i < columns_.size() && left > 0; ++i) {
                if (widths_[i] < natural[i]) {
                    ++widths_[i];
                    --left;
                    widened = true;
                }
            }
        }
        right_.assign(columns_.size(), false);
        for (size_t i = 0; i < columns_.size(); ++i) {
            bool numeric = !columns_[i].text();
            for (size_t row = 0; row < sample_.size() && numeric; ++row) {
                numeric = ReadsAsNumber(sample_[row][i].text);
            }
            right_[i] = numeric;
        }
    }

    static bool ReadsAsNumber(const std::string& text) {
        for (char c : text) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return false;
        }
        return true;
    }

    void WriteSample() {
        if (columns_.empty()) return;
        FitWidths();
        for (size_t i = 0; i < columns_.size(); ++i) WriteCell(header_[i], i);
        EndLine();
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (i > 0) Pad(sizeof kGap - 1);
            Text(std::string(widths_[i], '-'));
        }
        EndLine();
        for (const std::vector<Shown>& row : sample_) {
            for (size_t i = 0; i < columns_.size(); ++i) WriteCell(row[i], i);
            EndLine();
        }
        sample_.clear();
        sample_.shrink_to_fit();
    }

    // Blanks are held back until text follows them, so no line ends in blanks.
    void Pad(size_t count) { pending_blanks_ += count; }
    void Text(std::string_view text) {
        if (text.empty()) return;
        if (pending_blanks_ > 0) {
            char* blanks = out_.Reserve(pending_blanks_);
            std::memset(blanks, ' ', pending_blanks_);
            out_.Commit(pending_blanks_);
            pending_blanks_ = 0;
        }
        out_.Append(text);
    }
    void EndLine() {
        pending_blanks_ = 0;
        out_.Put('\n');
    }

    void WriteCell(const Shown& shown, size_t column) {
        if (column > 0) Pad(sizeof kGap - 1);
        size_t width = widths_[column];
        if (shown.width <= width) {
            size_t pad = width - shown.width;
            if (right_[column]) Pad(pad);
            Text(shown.text);
            if (!right_[column]) Pad(pad);
            return;
        }
        // Cut: as many characters as leave a column for the mark.
        size_t used = 0;
        size_t at = 0;
        while (at < shown.text.size()) {
            char32_t code = 0;
            // The shown text is UTF-8 throughout; a byte that were not would count alone.
            const size_t length = std::max<size_t>(1, DecodeUtf8(shown.text, at, &code));
            const size_t code_width = CodePointWidth(code);
            if (used + code_width + 1 > width) break;
            used += code_width;
            at += length;
        }
        Text(std::string_view(shown.text).substr(0, at));
        Text(kCutMark);
        Pad(width - used - 1);
    }

    OutputStream& out_;
    ValueMode mode_;
    size_t limit_;
    std::vector<Column> columns_;
    std::vector<Shown> header_;
    std::vector<std::vector<Shown>> sample_;
    size_t sample_bytes_ = 0;  // what sample_ holds
    std::vector<size_t> widths_;
    std::vector<bool> right_;
    size_t pending_blanks_ = 0;
    Shown cell_;
};

}  // namespace

std::unique_ptr<RecordWriter> MakeTableWriter(const Settings& settings,
                                              const std::vector<Column>& columns,
                                              OutputStream& out) {
    return std::make_unique<TableWriter>(settings, columns, out);
}

}  // namespace qawriter
