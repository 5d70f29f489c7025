// xlsx_writer.cpp -- a workbook of typed cells that show what the database showed
//
// Written with libxlsxwriter in its constant-memory mode: each row goes to
// the worksheet's temporary file as it is written, so memory does not grow
// with the records.  Texts are strings (never formulas, whatever they begin
// with); numbers and money are numbers, dates and times date serials, each
// with a custom number format built from the database's display settings so
// that a spreadsheet shows the text the database showed.  Where the display
// depends on the stored text rather than on the settings (the decimals of a
// number "as stored", a month stored without its leading zero), the cell gets
// a variant of its column's format, made once and kept.
//
// What a spreadsheet cannot hold is written as the display text and counted:
// dates before 1900-03-01 (the first day a spreadsheet's calendar shows
// correctly) and numbers of more than 15 significant digits.  A text longer
// than a cell holds (32,767 UTF-16 units) is cut there.  A sheet holds
// 1,048,575 records below its header row; further records continue on
// sheets "NAME (2)", "NAME (3)", ..., each with the header again.  A last
// sheet, "Fields", lists the columns and the display settings.  A record
// none of whose values makes a cell gets an empty cell in its first column,
// so that the sheet holds a row for it even at the end.
//
// libxlsxwriter's files are this library's (workbook_files.h): its temporary
// files go to TMPDIR and every failure of theirs, or of the workbook's own
// file, ends the export with one message, libxlsxwriter's own lines never
// printed.
#include "writer.h"

#if QAWRITER_HAVE_XLSX

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "display_settings.h"
#include "sqlite_value.h"
#include "warnings.h"
#include "words.h"
#include "workbook_files.h"

namespace qawriter {

namespace {

constexpr lxw_row_t kRecordsPerSheet = 1048575;  // a sheet's rows below the header
constexpr size_t kLongestText = 32767;           // UTF-16 units in a cell
constexpr size_t kLongestSheetName = 31;         // characters
constexpr int kMostPlaces = 30;                  // decimals a number format shows
constexpr double kColumnWidthLimit = 60;
constexpr double kColumnWidthMinimum = 6;
// Day 1 of the spreadsheet's calendar is 1900-01-01 and it counts a
// 29 February 1900, so serials agree with the real calendar from 1900-03-01.
constexpr int kFirstShownYear = 1900;
constexpr int kFirstShownMonth = 3;
constexpr int kSerialOf2000 = 36526;  // 2000-01-01

// Serial 0 of the spreadsheet's calendar, 1899-12-30, in days from 1970-01-01.
constexpr int kDaysOfSerialZero = -25569;

// A character the cell's string holds as an escape _xHHHH_: a NUL, at which
// the library's C strings end (written _x0000_ here), and the control
// characters the library escapes itself (all below 0x20 but tab and line feed).
bool WrittenAsEscape(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && c != '\t' && c != '\n';
}

// A spreadsheet reads _xHHHH_ in a cell's string as the character U+HHHH, so
// an underscore that begins such a run is written as its own escape, _x005F_,
// and so is one whose _xHHHH is followed by a character written as an escape,
// whose underscore would end the run; a NUL is written _x0000_.
bool EscapedAt(std::string_view text, size_t at) {
    const auto hex = [&text](size_t i) {
        const char c = text[i];
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    if (text[at] == '\0') return true;
    return text[at] == '_' && at + 6 < text.size() && text[at + 1] == 'x' && hex(at + 2) &&
           hex(at + 3) && hex(at + 4) && hex(at + 5) &&
           (text[at + 6] == '_' || WrittenAsEscape(text[at + 6]));
}

constexpr size_t kEscapeLength = 7;  // "_x005F_"

// `text` with its escapes, as the cell's string to write.
void EscapeForCell(std::string_view text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (!EscapedAt(text, i)) {
            out->push_back(text[i]);
        } else {
            out->append(text[i] == '\0' ? "_x0000_" : "_x005F_");
        }
    }
}

// The length of the longest start of `text` (UTF-8) that a cell holds, never
// inside a character: at most 32,767 UTF-16 units, and at most 32,767
// characters once escaped, which is as long a string as the library writes.
size_t CutForCell(std::string_view text) {
    size_t units = 0;
    size_t written = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;
        const size_t width = byte >= 0xF0 ? 2 : 1;
        const size_t characters = EscapedAt(text, i) ? kEscapeLength : 1;
        if (units + width > kLongestText || written + characters > kLongestText) return i;
        units += width;
        written += characters;
    }
    return text.size();
}

// Characters shown, for column widths: UTF-8 lead bytes.
size_t ShownLength(std::string_view text) {
    size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// A literal for a number format: in quotes, a quote itself escaped.
std::string Literal(std::string_view text) {
    std::string out;
    std::string run;
    for (char c : text) {
        if (c == '"') {
            if (!run.empty()) out += "\"" + run + "\"";
            run.clear();
            out += "\\\"";
        } else {
            run += c;
        }
    }
    if (!run.empty()) out += "\"" + run + "\"";
    return out;
}

// The integer part of a number format: at least `digits` digits (0: none
// shown for a zero integer part), grouped by threes or not.
std::string IntegerPattern(int digits, bool grouping) {
    if (!grouping) return digits == 0 ? "#" : std::string(static_cast<size_t>(digits), '0');
    const int places = std::max(digits, 4);
    std::string pattern;
    for (int i = 0; i < places; ++i) {
        if (i == places - 3) pattern += ',';
        pattern += i >= places - digits ? '0' : '#';
    }
    return pattern;
}

// What varies from cell to cell within a column's format.
struct Variant {
    int places = 0;            // decimals shown
    bool mark_only = false;    // a decimal mark without digits ("1,234.")
    int integer_digits = 1;    // 0: no digit before the mark; >1: leading zeros
    bool short_month = false;  // a month shown without its leading zero
    bool short_day = false;
    int Key() const {
        return places | (mark_only ? 1 << 8 : 0) | (integer_digits << 9) |
               (short_month ? 1 << 20 : 0) | (short_day ? 1 << 21 : 0);
    }
};

// A literal of a date's number format: a blank as it is, another character
// behind a backslash, a longer run in quotes.
std::string DateLiteral(std::string_view text) {
    if (text == " ") return " ";
    return text.size() == 1 ? std::string("\\") + text[0] : Literal(text);
}

// A date's number format for one section: `pattern`'s tokens (qareader.h) as
// the spreadsheet's, the years of YY in two digits when `two_digit_years`.
std::string DateSection(std::string_view pattern, const Variant& variant, bool two_digit_years) {
    std::string code;
    ForEachPatternPiece(pattern, [&](PatternToken token, std::string_view piece) {
        switch (token) {
            case PatternToken::kYear4: code += "yyyy"; break;
            case PatternToken::kYear2: code += two_digit_years ? "yy" : "yyyy"; break;
            case PatternToken::kMonthName: code += "mmmm"; break;
            case PatternToken::kMonthAbbreviation: code += "mmm"; break;
            case PatternToken::kMonth2: code += variant.short_month ? "m" : "mm"; break;
            case PatternToken::kMonth: code += "m"; break;
            case PatternToken::kDay2: code += variant.short_day ? "d" : "dd"; break;
            case PatternToken::kDay: code += "d"; break;
            default: code += DateLiteral(piece); break;  // a time's letters are not a date's
        }
    });
    return code;
}

// The number format of a date shown by `pattern` (its field's date_pattern).
std::string DateFormat(std::string_view pattern, const Variant& variant) {
    bool names = false;
    bool two_digit_years = false;
    ForEachPatternPiece(pattern, [&](PatternToken token, std::string_view) {
        names =
            names || token == PatternToken::kMonthName || token == PatternToken::kMonthAbbreviation;
        two_digit_years = two_digit_years || token == PatternToken::kYear2;
    });
    // The months' names are English whatever the reader's language.
    const std::string language = names ? "[$-409]" : "";
    if (!two_digit_years) return language + DateSection(pattern, variant, false);
    // YY shows two digits for the years of the 1900s only.
    return "[<" + std::to_string(kSerialOf2000) + "]" + language +
           DateSection(pattern, variant, true) + ";" + language +
           DateSection(pattern, variant, false);
}

// The number format of a time shown by `pattern` (its field's time_pattern).
std::string TimeFormat(std::string_view pattern) {
    std::string code;
    std::string noon;  // the pattern's text at 12:00
    bool half_day = false;
    ForEachPatternPiece(pattern, [&](PatternToken token, std::string_view piece) {
        switch (token) {
            case PatternToken::kHour24:
            case PatternToken::kHour12:  // the spreadsheet's h counts to 12 beside a/p
                code += "h";
                noon += "12";
                break;
            case PatternToken::kMinutes:
                code += "mm";
                noon += "00";
                break;
            case PatternToken::kHalfDay:
                code += "a/p\"m\"";
                noon += "N";
                half_day = true;
                break;
            default:
                code += piece == ":" || piece == " " ? std::string(piece) : Literal(piece);
                noon += piece;
                break;
        }
    });
    if (!half_day) return code;
    // Noon is "12:00 N"; its section comes second so that readers see a time format.
    return "[<>0.5]" + code + ";" + Literal(noon);
}

// One column: its kind of cell and its formats, made as they are first needed.
struct ColumnState {
    enum class Cell { kText, kNumber, kDate, kTime } cell = Cell::kText;
    std::vector<std::pair<int, lxw_format*>> formats;  // by Variant::Key
    size_t width = 0;                                  // characters, the widest value
    uint64_t early_dates = 0;
    uint64_t long_numbers = 0;
    uint64_t cut_texts = 0;
};

class XlsxWriter : public RecordWriter {
public:
    XlsxWriter(const std::string& path, const Settings& settings,
               const std::vector<Column>& columns)
        : path_(path),
          mode_(settings.values),
          display_(settings.display),
          sheet_base_(SheetName(settings.table_name.empty() ? "Records" : settings.table_name)),
          title_(settings.title),
          columns_(columns),
          files_(WorkbookFiles::TemporaryDirectory()) {}

    ~XlsxWriter() override {
        if (workbook_ != nullptr) lxw_workbook_free(workbook_);
    }

    bool Begin() override {
        states_.assign(columns_.size(), ColumnState{});
        for (size_t i = 0; i < columns_.size(); ++i) {
            ColumnState& state = states_[i];
            switch (columns_[i].kind) {
                case QAREADER_KIND_NUMBER:
                case QAREADER_KIND_MONEY: state.cell = ColumnState::Cell::kNumber; break;
                case QAREADER_KIND_DATE: state.cell = ColumnState::Cell::kDate; break;
                case QAREADER_KIND_TIME: state.cell = ColumnState::Cell::kTime; break;
                default: state.cell = ColumnState::Cell::kText; break;
            }
            state.width = ShownLength(columns_[i].name) + 2;  // room for the filter's button
        }
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        // The files are this library's, made there; libxlsxwriter only passes it on.
        tmpdir_ = files_.directory();
        options.tmpdir = tmpdir_.data();
        workbook_ = workbook_new_opt(path_.c_str(), &options);
        if (workbook_ == nullptr) return Failed("cannot create the workbook (out of memory)");
        title_property_ = title_;
        comment_property_ = Comment();
        lxw_doc_properties properties{};
        properties.title = title_property_.data();
        properties.comments = comment_property_.data();
        if (workbook_set_properties(workbook_, &properties) != LXW_NO_ERROR) {
            return Failed("cannot set the workbook's properties");
        }
        bold_ = workbook_add_format(workbook_);
        plain_ = workbook_add_format(workbook_);
        if (bold_ == nullptr || plain_ == nullptr) return Failed("out of memory");
        format_set_bold(bold_);
        return StartSheet();
    }

    bool Accept(const Record& record) override {
        if (row_ > kRecordsPerSheet) {
            if (!EndSheet() || !StartSheet()) return false;
        }
        row_cells_ = 0;
        for (size_t i = 0; i < columns_.size(); ++i) {
            const qareader_value_parts& value = record[columns_[i].field];
            if (IsNull(value)) continue;
            if (!WriteCell(static_cast<lxw_col_t>(i), value, record.data(columns_[i].field),
                           states_[i])) {
                return false;
            }
        }
        // A blank cell needs a format to be written at all; the plain one adds no style.
        // A sheet of no columns has no cell to keep a row with.
        if (row_cells_ == 0 && !columns_.empty()) {
            const lxw_error written = worksheet_write_blank(sheet_, row_, 0, plain_);
            if (written != LXW_NO_ERROR) return Failed(lxw_strerror(written));
        }
        ++row_;
        // The row before this one has gone to the sheet's temporary file.
        return !files_.failed() || Failed(files_.error());
    }

    bool Finish() override {
        if (!EndSheet() || !WriteFields()) return false;
        lxw_workbook* workbook = workbook_;
        workbook_ = nullptr;
        lxw_error closed = LXW_NO_ERROR;
        {
            const WorkbookFiles::Scope scope(files_);
            closed = workbook_close(workbook);  // frees it, whatever the result
        }
        // A failed file explains whatever the library made of it.
        if (files_.failed()) return Failed(files_.error());
        if (closed != LXW_NO_ERROR) {
            return Failed(std::string("cannot write the workbook: ") + lxw_strerror(closed));
        }
        return true;
    }

    Failure failure() const override { return {QAWRITER_ERROR_WRITE, error_, system_error_}; }

    std::vector<FormatWarning> warnings() const override {
        std::vector<FormatWarning> found;
        for (size_t i = 0; i < states_.size(); ++i) {
            const ColumnState& state = states_[i];
            const int column = static_cast<int>(i);
            for (const auto& [kind, count] :
                 {std::pair{QAWRITER_WARNING_EARLY_DATES, state.early_dates},
                  std::pair{QAWRITER_WARNING_LONG_NUMBERS, state.long_numbers},
                  std::pair{QAWRITER_WARNING_CUT_TEXTS, state.cut_texts}}) {
                if (count > 0) {
                    found.push_back(
                        {kind, column, count, ValuesWarning(kind, columns_[i].name, count)});
                }
            }
        }
        if (record_sheets_ > 1) {
            found.push_back({QAWRITER_WARNING_MORE_SHEETS, -1, record_sheets_ - 1,
                             "more records than a worksheet holds (1,048,575); continued on " +
                                 CountOf(record_sheets_ - 1, "further sheet", "further sheets") +
                                 " (\"" + sheets_[1] + "\"" + (record_sheets_ > 2 ? ", ..." : "") +
                                 ")"});
        }
        return found;
    }

private:
    // A sheet name of at most 31 characters, without []:*?/\ and without a
    // quote at either end.
    static std::string SheetName(const std::string& wanted) {
        std::string name;
        for (char c : wanted) name += std::strchr("[]:*?/\\", c) != nullptr && c != 0 ? '_' : c;
        if (!name.empty() && name.front() == '\'') name.front() = '_';
        if (!name.empty() && name.back() == '\'') name.back() = '_';
        return name.empty() ? "Records" : name;
    }

    // `base` cut to leave room for `suffix`, within 31 characters.
    static std::string SheetNameWith(const std::string& base, const std::string& suffix) {
        const size_t room = kLongestSheetName - suffix.size();
        size_t characters = 0;
        size_t end = 0;
        for (; end < base.size(); ++end) {
            if ((static_cast<unsigned char>(base[end]) & 0xC0) == 0x80) continue;
            // A character above U+FFFF counts twice, as spreadsheets count.
            const size_t width = static_cast<unsigned char>(base[end]) >= 0xF0 ? 2 : 1;
            if (characters + width > room) break;
            characters += width;
        }
        std::string name = base.substr(0, end);
        if (!name.empty() && name.back() == '\'') name.back() = '_';
        return name + suffix;
    }

    bool Taken(const std::string& name) const {
        return std::any_of(sheets_.begin(), sheets_.end(), [&](const std::string& sheet) {
            return sheet.size() == name.size() &&
                   std::equal(sheet.begin(), sheet.end(), name.begin(), [](char a, char b) {
                       return (a >= 'A' && a <= 'Z' ? a + 32 : a) ==
                              (b >= 'A' && b <= 'Z' ? b + 32 : b);
                   });
        });
    }

    std::string Comment() const {
        if (!display_.known) return "Q&A Database, read through an outside filter";
        return "Q&A Database, " + LayoutName(display_.layout) + " layout (version " +
               std::to_string(display_.version) + "); dates " + DateWords(display_.date_format) +
               "; times " + TimeName(display_.time_format) + " (" +
               TimeExample(display_.time_format) + "); money " + MoneyExample(display_, true) +
               "; a decimal " + (display_.decimal_comma ? "comma" : "point");
    }

    bool StartSheet() {
        std::string name =
            sheets_.empty()
                ? SheetNameWith(sheet_base_, "")
                : SheetNameWith(sheet_base_, " (" + std::to_string(sheets_.size() + 1) + ")");
        sheets_.push_back(name);
        ++record_sheets_;
        if (!AddSheet(name, "cannot add a worksheet")) return false;
        worksheet_freeze_panes(sheet_, 1, 0);
        row_ = 0;
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (!WriteString(static_cast<lxw_col_t>(i), columns_[i].name, bold_, nullptr)) {
                return false;
            }
        }
        row_ = 1;
        return true;
    }

    // A new sheet `name`, whose rows go to a temporary file of this library's.
    bool AddSheet(const std::string& name, const char* failure) {
        const uint64_t before = files_.temporary_files();
        {
            const WorkbookFiles::Scope scope(files_);
            sheet_ = workbook_add_worksheet(workbook_, name.c_str());
        }
        if (files_.failed()) return Failed(files_.error());
        if (sheet_ == nullptr) return Failed(failure);
        if (files_.temporary_files() == before) {
            return Failed("this libxlsxwriter makes its temporary files itself, unchecked");
        }
        return true;
    }

    // Widths and the filter, once the sheet's rows are known.
    bool EndSheet() {
        if (sheet_ == nullptr || columns_.empty()) return true;
        for (size_t i = 0; i < columns_.size(); ++i) {
            const double width = std::clamp(static_cast<double>(states_[i].width) + 1,
                                            kColumnWidthMinimum, kColumnWidthLimit);
            const lxw_error set = worksheet_set_column(sheet_, static_cast<lxw_col_t>(i),
                                                       static_cast<lxw_col_t>(i), width, nullptr);
            if (set != LXW_NO_ERROR) return Failed(lxw_strerror(set));
        }
        const lxw_error filtered = worksheet_autofilter(
            sheet_, 0, 0, row_ - 1, static_cast<lxw_col_t>(columns_.size() - 1));
        return filtered == LXW_NO_ERROR || Failed(lxw_strerror(filtered));
    }

    bool WriteString(lxw_col_t column, std::string_view text, lxw_format* format,
                     ColumnState* state) {
        // A text of so few bytes fits whatever they are.
        const size_t length =
            text.size() > kLongestText / kEscapeLength ? CutForCell(text) : text.size();
        if (length < text.size() && state != nullptr) ++state->cut_texts;
        EscapeForCell(text.substr(0, length), &text_);
        const lxw_error written =
            worksheet_write_string(sheet_, row_, column, text_.c_str(), format);
        if (!text_.empty()) ++row_cells_;  // the library makes no cell of an empty string
        return written == LXW_NO_ERROR || Failed(lxw_strerror(written));
    }

    bool WriteNumber(lxw_col_t column, double number, lxw_format* format) {
        const lxw_error written = worksheet_write_number(sheet_, row_, column, number, format);
        ++row_cells_;
        return written == LXW_NO_ERROR || Failed(lxw_strerror(written));
    }

    bool WriteCell(lxw_col_t column, const qareader_value_parts& value, const qareader_data& data,
                   ColumnState& state) {
        const std::string_view shown = ShownText(value, mode_);
        state.width = std::max(state.width, std::min<size_t>(ShownLength(DisplayOf(value)), 80));
        switch (value.type) {
            case QAREADER_TYPE_DECIMAL: {
                if (state.cell != ColumnState::Cell::kNumber) break;
                if (data.precision > kExactDoubleDigits) {
                    ++state.long_numbers;
                    return WriteString(column, shown, nullptr, &state);
                }
                lxw_format* format = FormatOf(column, NumberVariant(columns_[column], data));
                return format != nullptr && WriteNumber(column, data.number, format);
            }
            case QAREADER_TYPE_DATE: {
                if (state.cell != ColumnState::Cell::kDate || data.type != QAREADER_TYPE_DATE) {
                    break;
                }
                if (data.year < kFirstShownYear ||
                    (data.year == kFirstShownYear && data.month < kFirstShownMonth)) {
                    ++state.early_dates;
                    return WriteString(column, shown, nullptr, &state);
                }
                const auto serial = static_cast<double>(data.days - kDaysOfSerialZero);
                lxw_format* format = FormatOf(column, DateVariant(data));
                return format != nullptr && WriteNumber(column, serial, format);
            }
            case QAREADER_TYPE_TIME: {
                if (state.cell != ColumnState::Cell::kTime || data.type != QAREADER_TYPE_TIME) {
                    break;
                }
                lxw_format* format = FormatOf(column, Variant{});
                return format != nullptr && WriteNumber(column, data.minutes / 1440.0, format);
            }
            default: break;
        }
        return WriteString(column, shown, nullptr, &state);
    }

    // The places of a decimal as stored, and how the display shows its integer
    // part, where the column's format leaves them to the value.
    Variant NumberVariant(const Column& column, const qareader_data& data) const {
        Variant variant;
        const qareader_display& display = column.display;
        const bool as_stored =
            column.kind == QAREADER_KIND_NUMBER && display.decimals == QAREADER_DECIMALS_AS_STORED;
        variant.places = std::min(
            mode_ == ValueMode::kTyped || as_stored ? data.scale : display.decimals, kMostPlaces);
        if (mode_ == ValueMode::kTyped) return variant;
        variant.mark_only =
            as_stored && data.scale == 0 && (data.flags & QAREADER_DATA_STORED_MARK) != 0;
        // The integer digits as stored: none before the mark of ".5" (without
        // a mark such a value shows no digit at all, which the rounding of a
        // format never gives: it keeps its one), the leading zeros of "007".
        const bool zero = data.integer_digits == nullptr ||
                          (data.integer_length == 1 && data.integer_digits[0] == '0');
        const int significant = zero ? 0 : static_cast<int>(data.integer_length);
        if (data.stored_integer_digits == 0) {
            if (variant.places > 0 || variant.mark_only) variant.integer_digits = 0;
        } else if (data.stored_integer_digits > significant) {
            variant.integer_digits = std::min(data.stored_integer_digits, kMostPlaces);
        }
        return variant;
    }

    // The column's format before any cell's variant: its fixed places, or
    // none for a number "as stored".
    Variant BaseVariant(const Column& column) const {
        Variant variant;
        if (mode_ == ValueMode::kTyped) return variant;
        if (column.kind == QAREADER_KIND_MONEY ||
            (column.kind == QAREADER_KIND_NUMBER &&
             column.display.decimals != QAREADER_DECIMALS_AS_STORED)) {
            variant.places = std::min(column.display.decimals, kMostPlaces);
        }
        return variant;
    }

    // Which of month and day the display shows in one digit because they were
    // stored so (for the patterns that show them in two).
    Variant DateVariant(const qareader_data& data) const {
        Variant variant;
        if (mode_ == ValueMode::kTyped) return variant;
        variant.short_month = (data.flags & QAREADER_DATA_SHORT_MONTH) != 0;
        variant.short_day = (data.flags & QAREADER_DATA_SHORT_DAY) != 0;
        return variant;
    }

    std::string FormatCode(const Column& column, const Variant& variant) const {
        const qareader_display& display = column.display;
        // Without the database's patterns (no database, an outside filter): ISO 8601.
        switch (column.kind) {
            case QAREADER_KIND_DATE:
                return mode_ == ValueMode::kTyped || *display.date_pattern == '\0'
                           ? "yyyy\\-mm\\-dd"
                           : DateFormat(display.date_pattern, variant);
            case QAREADER_KIND_TIME:
                return mode_ == ValueMode::kTyped || *display.time_pattern == '\0'
                           ? "hh:mm"
                           : TimeFormat(display.time_pattern);
            default: break;
        }
        const bool grouping = mode_ == ValueMode::kDisplay && display.grouping == 1;
        // A decimal comma, with '.' between the groups, as a German format
        // shows it (a spreadsheet that takes the marks from the system's
        // settings shows those instead).
        const bool comma = mode_ == ValueMode::kDisplay && display.decimal_mark == ',';
        std::string number =
            (comma ? "[$-407]" : "") + IntegerPattern(variant.integer_digits, grouping);
        if (variant.mark_only) {
            number += comma ? "\",\"" : "\".\"";
        } else if (variant.places > 0) {
            number += '.';
            number.append(static_cast<size_t>(variant.places), '0');
        }
        if (mode_ == ValueMode::kTyped || column.kind != QAREADER_KIND_MONEY) return number;
        const std::string symbol = display.currency_symbol;
        const std::string blank = display.currency_blank == 1 ? " " : "";
        if (display.currency_place == QAREADER_CURRENCY_BEFORE) {
            const size_t tag = comma ? 7 : 0;  // the language tag comes first
            return number.substr(0, tag) + Literal(symbol + blank) + number.substr(tag);
        }
        if (display.currency_place == QAREADER_CURRENCY_AFTER) {
            return number + Literal(blank + symbol);
        }
        return number;
    }

    // The format of a cell of `column`, or null (and the error set) where the
    // library has no memory for a new one.
    lxw_format* FormatOf(lxw_col_t column, const Variant& variant) {
        ColumnState& state = states_[column];
        const int key = variant.Key();
        for (const auto& [made, format] : state.formats) {
            if (made == key) return format;
        }
        const std::string code = FormatCode(columns_[column], variant);
        lxw_format* format = workbook_add_format(workbook_);
        if (format == nullptr) {
            Failed("out of memory");
            return nullptr;
        }
        format_set_num_format(format, code.c_str());
        state.formats.emplace_back(key, format);
        return format;
    }

    // The field list: one row per column, with the database's settings.
    bool WriteFields() {
        std::string name = "Fields";
        for (int n = 2; Taken(name); ++n) name = "Fields_" + std::to_string(n);
        sheets_.push_back(name);
        if (!AddSheet(name, "cannot add the field sheet")) return false;
        static const char* const kHeads[] = {
            "column",          "name",
            "number",          "kind",
            "decimals",        "grouping",
            "style",           "number_format",
            "example",         "date_format",
            "date_example",    "time_format",
            "currency_symbol", "currency_placement",
            "currency_blank",  "decimal_mark",
            "money_decimals",
        };
        constexpr size_t kHeadCount = sizeof kHeads / sizeof kHeads[0];
        worksheet_freeze_panes(sheet_, 1, 0);
        row_ = 0;
        for (size_t i = 0; i < kHeadCount; ++i) {
            if (!WriteString(static_cast<lxw_col_t>(i), kHeads[i], bold_, nullptr)) return false;
        }
        for (size_t i = 0; i < columns_.size(); ++i) {
            const Column& column = columns_[i];
            ++row_;
            lxw_col_t cell = 0;
            bool ok = true;
            auto text = [&](const std::string& value) {
                ok = ok && WriteString(cell, value, nullptr, nullptr);
                ++cell;
            };
            auto number = [&](double value) {
                ok = ok && WriteNumber(cell, value, nullptr);
                ++cell;
            };
            auto skip = [&] { ++cell; };
            const bool numeric =
                column.kind == QAREADER_KIND_NUMBER || column.kind == QAREADER_KIND_MONEY;
            text(column.name);
            text(column.stored_name);
            number(static_cast<double>(column.field + 1));
            text(qareader_kind_name(column.kind));
            if (!numeric) {
                skip();
                skip();
            } else {
                if (column.decimals == QAREADER_DECIMALS_AS_STORED) {
                    text("as stored");
                } else {
                    number(column.decimals);
                }
                number(column.grouping ? 1 : 0);
            }
            number(column.style);
            const ColumnState& state = states_[i];
            if (state.cell != ColumnState::Cell::kText && display_.known) {
                text(FormatCode(column, BaseVariant(column)));
            } else {
                skip();
            }
            const std::string example = ColumnExample(display_, column);
            if (example.empty()) {
                skip();
            } else {
                text(example);
            }
            if (display_.known) {
                number(display_.date_format);
                text(DateExample(display_.date_format));
                text(TimeName(display_.time_format));
                text(display_.currency_symbol);
                text(CurrencyPlacementName(display_));
                number(display_.currency_blank ? 1 : 0);
                text(display_.decimal_comma ? "," : ".");
                number(display_.money_decimals);
            }
            if (!ok) return false;
        }
        const lxw_error set =
            worksheet_set_column(sheet_, 0, static_cast<lxw_col_t>(kHeadCount - 1), 16, nullptr);
        return set == LXW_NO_ERROR || Failed(lxw_strerror(set));
    }

    bool Failed(const std::string& what, int system_error = 0) {
        error_ = what;
        system_error_ = system_error;
        return false;
    }

    std::string path_;
    ValueMode mode_;
    DisplaySettings display_;
    std::string sheet_base_;
    std::string title_;
    std::string title_property_;
    std::string comment_property_;
    std::vector<Column> columns_;
    std::vector<ColumnState> states_;
    std::vector<std::string> sheets_;
    size_t record_sheets_ = 0;  // sheets of records, before the field sheet
    // Before the workbook, which the destructor frees before the files close.
    WorkbookFiles files_;
    std::string tmpdir_;
    lxw_workbook* workbook_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format* bold_ = nullptr;
    lxw_format* plain_ = nullptr;  // no style: for the blank cell of a record without cells
    lxw_row_t row_ = 0;
    size_t row_cells_ = 0;  // the cells written in row_
    std::string text_;      // the text of the cell being written, NUL-terminated
    std::string error_;
    int system_error_ = 0;
};

}  // namespace

bool XlsxAvailable() { return true; }

std::unique_ptr<RecordWriter> MakeXlsxWriter(const std::string& path, const Settings& settings,
                                             const std::vector<Column>& columns) {
    return std::make_unique<XlsxWriter>(path, settings, columns);
}

}  // namespace qawriter

#else  // built without libxlsxwriter

namespace qawriter {

bool XlsxAvailable() { return false; }

std::unique_ptr<RecordWriter> MakeXlsxWriter(const std::string&, const Settings&,
                                             const std::vector<Column>&) {
    return nullptr;
}

}  // namespace qawriter

#endif
