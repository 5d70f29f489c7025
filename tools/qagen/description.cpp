// description.cpp -- reading a description, one statement a line
#include "description.h"

#include <charconv>
#include <optional>

namespace qagen {

namespace {

// Fault lists this many faults in full; one closing line then brings the list to 21 entries at
// most.
constexpr size_t kMaxFaults = 20;
constexpr size_t kOlderNameLimit = 255;  // the older layout keeps a name's length in one byte

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The whole text must be one decimal number within low and high, both included. from_chars skips
// no blanks, takes no '+' and stops at the first character that is not a digit, so "12x" fails the
// end test, while empty or overflowing text fails through the error code. "-1" parses and is then
// refused by a low of 0.
std::optional<int> ParseInt(std::string_view text, int low, int high) {
    int value = 0;
    auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (fault != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// The value 0 to 15, or -1 for any other character, which lets Decode test both digits before it
// uses them.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Gives "1 value" but "0 values" and "2 values", for nouns that take a plain s.
std::string Counted(size_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// One word or quoted name of a statement. The backslashes stay in because only some texts are
// decoded later: a field's name and the currency setting. The quoted flag lets Settings refuse a
// quoted KEY=VALUE.
struct Token {
    std::string text;  // escapes not yet decoded
    bool quoted = false;
};

// Bytes a record block's payload takes for these values: the record flag,
// an offset table of one entry more than values, and the values.
size_t RecordPayloadSize(const std::vector<std::string>& values) {
    // For the values "ab" and "c" this is 1 + 2 * 3 = 7 before the text and 10 with it. An empty
    // value still costs its two-byte offset.
    size_t size = 1 + 2 * (values.size() + 1);
    for (const std::string& value : values) size += value.size();
    return size;
}

// Fills a Description from statements fed in line order, each with its number, and collects faults
// instead of stopping at the first. CheckLimits comes once, after the last statement, because its
// checks need the final layout and field list. The source name and encoder are held by reference
// and the outputs by pointer, so all of them must outlive the parser.
class Parser {
public:
    Parser(const std::string& source, Encoder& encoder, Description* out,
           std::vector<std::string>* faults)
        : source_(source), encoder_(encoder), out_(out), faults_(faults) {}

    void Statement(std::string_view line, int number);
    void CheckLimits();

private:
    void Fault(int line, const std::string& what);
    std::optional<std::string> Decode(std::string_view raw, int line);
    std::optional<std::vector<Token>> Tokens(std::string_view text, int line);
    void Layout(const std::vector<Token>& tokens, int line);
    void Settings(const std::vector<Token>& tokens, int line);
    void Field(const std::vector<Token>& tokens, int line);
    void Record(std::string_view rest, int line);

    const std::string& source_;
    Encoder& encoder_;
    Description* out_;
    std::vector<std::string>* faults_;
    // The line of the accepted layout statement. 0 means none yet, which works because
    // ParseDescription numbers lines from 1.
    int layout_line_ = 0;
    bool field_refused_ = false;  // record lengths are not checked against a field list with faults
    // Each key met so far and the line that gave it, used to report a repeat.
    std::vector<std::pair<std::string, int>> settings_given_;
};

void Parser::Fault(int line, const std::string& what) {
    // The 21st fault is replaced by the closing line, which makes the list longer than kMaxFaults,
    // and that in turn silences every later call. Parsing itself goes on.
    if (faults_->size() == kMaxFaults) {
        faults_->push_back(source_ + ": more faults follow; stopping here");
    }
    if (faults_->size() > kMaxFaults) return;
    faults_->push_back(source_ + ":" + std::to_string(line) + ": " + what);
}

// Turns the written form into stored bytes: UTF-8 text in the code page,
// and the escapes \| \\ \# \" and \xNN.
std::optional<std::string> Parser::Decode(std::string_view raw, int line) {
    std::string stored;
    // A view into raw that grows one byte at a time, so a character of several UTF-8 bytes reaches
    // the encoder whole and not in pieces.
    std::string_view pending;  // text not yet converted
    std::string fault;
    // Converts the pending run and appends it to stored. It must run before an escape adds its
    // byte, or the bytes would end up out of order. On failure it only fills in fault, and the
    // caller reports it.
    auto flush = [&]() {
        std::string encoded;
        if (!encoder_.Encode(pending, &encoded, &fault)) {
            // A byte that is not UTF-8 may be meant as the stored byte itself.
            if (encoder_.not_utf8()) {
                fault += " (write \\xNN for a byte as stored)";
            }
            return false;
        }
        stored += encoded;
        pending = {};
        return true;
    };
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            // Extends the run to include raw[i]. In ab\|c it grows to "a" and "ab", is flushed at
            // the backslash, and starts again with "c" alone, since an empty run puts the start at
            // i itself.
            pending = raw.substr(i - pending.size(), pending.size() + 1);
            continue;
        }
        if (!flush()) {
            Fault(line, fault);
            return std::nullopt;
        }
        // Checked before the next character is read, since a lone backslash at the end has nothing
        // after it.
        if (i + 1 == raw.size()) {
            Fault(line, "a '\\' ends the text; write \\\\ for a backslash");
            return std::nullopt;
        }
        char escaped = raw[++i];
        if (escaped == '|' || escaped == '\\' || escaped == '#' || escaped == '"') {
            stored += escaped;
        } else if (escaped == 'x' && i + 2 < raw.size() && HexDigit(raw[i + 1]) >= 0 &&
                   HexDigit(raw[i + 2]) >= 0) {
            // The byte goes to stored directly and bypasses the encoder, so \xFF gives 15 * 16 +
            // 15 = 255 whatever the code page.
            stored += static_cast<char>(HexDigit(raw[i + 1]) * 16 + HexDigit(raw[i + 2]));
            i += 2;
        } else if (escaped == 'x') {
            Fault(line, "\\x needs two hexadecimal digits, as in \\xFF");
            return std::nullopt;
        } else {
            Fault(line,
                  std::string("unknown escape \\") + escaped + " (known: \\| \\\\ \\# \\\" \\xNN)");
            return std::nullopt;
        }
    }
    // The text after the last escape, or the whole text when it has no escape, is still pending
    // here.
    if (!flush()) {
        Fault(line, fault);
        return std::nullopt;
    }
    return stored;
}

// Splits at blanks; a '#' outside quotes ends the statement.
std::optional<std::vector<Token>> Parser::Tokens(std::string_view text, int line) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < text.size()) {
        if (IsBlank(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == '#') break;
        Token token;
        if (text[i] == '"') {
            token.quoted = true;
            size_t end = ++i;
            while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
            // The scan steps over a backslash together with the character after it, so an escaped
            // quote does not close the name. A backslash at the very end carries the index past
            // the size, hence >= and not ==.
            if (end >= text.size()) {
                Fault(line, "a quoted name has no closing '\"'");
                return std::nullopt;
            }
            token.text = text.substr(i, end - i);
            i = end + 1;
            // Refuses text glued to the closing quote, as in "Zip"code, which would otherwise
            // become two tokens.
            if (i < text.size() && !IsBlank(text[i]) && text[i] != '#') {
                Fault(line, "a blank must follow the closing '\"'");
                return std::nullopt;
            }
        } else {
            size_t end = i;
            while (end < text.size() && !IsBlank(text[end]) && text[end] != '#') {
                // An escaped '#' or blank does not end the word. A backslash that is the last
                // character counts as one, which keeps end within the text.
                end += text[end] == '\\' && end + 1 < text.size() ? 2 : 1;
            }
            token.text = text.substr(i, end - i);
            i = end;
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

void Parser::Statement(std::string_view text, int line) {
    // ParseDescription splits at '\n' only, so a line that ends in CR LF still carries its '\r'
    // here.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) ++start;
    size_t end = start;
    while (end < text.size() && !IsBlank(text[end]) && text[end] != '#') ++end;
    std::string_view keyword = text.substr(start, end - start);
    std::string_view rest = text.substr(end);
    if (keyword.empty()) return;  // a blank line or a comment
    // A record gets the raw rest of its line: blanks and quotes are part of its values and '|'
    // separates them, so splitting into tokens would destroy the text.
    if (keyword == "record") {
        Record(rest, line);
        return;
    }
    std::optional<std::vector<Token>> tokens = Tokens(rest, line);
    if (!tokens) {
        // The field list now lacks an entry, so comparing later records with it would only report
        // faults that follow from this one.
        if (keyword == "field") field_refused_ = true;
        return;
    }
    if (keyword == "layout") {
        Layout(*tokens, line);
    } else if (keyword == "settings") {
        Settings(*tokens, line);
    } else if (keyword == "field") {
        Field(*tokens, line);
    } else {
        Fault(line, "unknown statement \"" + std::string(keyword) +
                        "\" (known: layout, settings, field, record)");
    }
}

void Parser::Layout(const std::vector<Token>& tokens, int line) {
    // Only an accepted layout sets the line, so after a misspelled one a later correct statement
    // is still taken.
    if (layout_line_ != 0) {
        Fault(line, "the layout is already given on line " + std::to_string(layout_line_));
        return;
    }
    if (tokens.size() != 1 || (tokens[0].text != "older" && tokens[0].text != "newer")) {
        Fault(line, "layout takes one word: older or newer");
        return;
    }
    layout_line_ = line;
    out_->newer_layout = tokens[0].text == "newer";
}

void Parser::Settings(const std::vector<Token>& tokens, int line) {
    // The loop below then has nothing to do, so no return is needed. Within the loop a bad entry
    // is skipped with continue, so one line can report several faults.
    if (tokens.empty()) Fault(line, "settings needs at least one KEY=VALUE");
    qabuild::Settings& settings = out_->settings;
    for (const Token& token : tokens) {
        size_t equals = token.text.find('=');
        if (token.quoted || equals == std::string::npos) {
            Fault(line, "\"" + token.text + "\" is not KEY=VALUE");
            continue;
        }
        std::string key = token.text.substr(0, equals);
        std::string value = token.text.substr(equals + 1);
        bool repeated = false;
        for (const auto& [given, given_line] : settings_given_) {
            if (given == key) {
                Fault(line, key + " is already set on line " + std::to_string(given_line));
                repeated = true;
            }
        }
        if (repeated) continue;
        // Noted before the value is checked, so a second use is reported as a repeat even when the
        // first value was refused.
        settings_given_.emplace_back(key, line);
        std::optional<int> number;
        if (key == "currency") {
            std::optional<std::string> symbol = Decode(value, line);
            if (!symbol) continue;
            // Counted after conversion to the code page: a symbol that takes several bytes in
            // UTF-8 passes if it is a single byte there.
            if (symbol->size() != 1) {
                Fault(line, "currency is one character of the code page, as in currency=$");
                continue;
            }
            settings.currency_char = static_cast<uint8_t>((*symbol)[0]);
        } else if (key == "placement") {
            if (value == "before") {
                settings.currency_placement = 1;
            } else if (value == "after") {
                settings.currency_placement = 2;
            } else if (value == "none") {
                settings.currency_placement = 0;
            } else {
                Fault(line, "placement is before, after or none");
            }
        } else if (key == "space") {
            if (value == "yes" || value == "no") {
                settings.currency_space = value == "yes" ? 1 : 0;
            } else {
                Fault(line, "space is yes or no");
            }
        } else if (key == "money-decimals") {
            // Stored plus one, in one byte.
            if ((number = ParseInt(value, 0, 254))) {
                // money-decimals=2 is stored as 3. The limit of 254 gives 255, the most a byte
                // holds; one more would wrap to 0.
                settings.stored_money_decimals = static_cast<uint8_t>(*number + 1);
            } else {
                Fault(line, "money-decimals is a number from 0 to 254");
            }
        } else if (key == "decimal") {
            if (value == "point" || value == "comma") {
                settings.decimal_convention = value == "comma" ? 2 : 1;
            } else {
                Fault(line, "decimal is point or comma");
            }
        } else if (key == "time") {
            if (value == "24") {
                settings.time_format = 2;
            } else if (value == "24dot") {
                settings.time_format = 3;
            } else if (value == "12") {
                settings.time_format = 1;
            } else {
                Fault(line, "time is 24, 24dot or 12");
            }
        } else if (key == "date") {
            if ((number = ParseInt(value, 1, 20))) {
                settings.date_format = static_cast<uint8_t>(*number);
            } else {
                Fault(line, "date is a format code from 1 to 20");
            }
        } else {
            Fault(line, "unknown setting \"" + key +
                            "\" (known: currency, placement, space, money-decimals, decimal, "
                            "time, date)");
        }
    }
}

void Parser::Field(const std::vector<Token>& tokens, int line) {
    // Earlier records were already checked against the field list, so the list may not grow after
    // them. Refused records count too, since Record adds an entry for each, and that also makes
    // front() valid here.
    if (!out_->records.empty()) {
        Fault(line, "fields come before the first record (line " +
                        std::to_string(out_->record_lines.front()) + ")");
        return;
    }
    if (tokens.size() < 2) {
        Fault(line, "field needs a NAME and a KIND, as in: field \"Zip code\" text");
        field_refused_ = true;
        return;
    }
    FieldSpec field;
    field.line = line;
    // The name as written, escapes included, is kept beside the decoded bytes in name.
    field.written = tokens[0].text;
    std::optional<std::string> name = Decode(tokens[0].text, line);
    if (!name) {
        field_refused_ = true;
        return;
    }
    field.name = *name;
    const std::string& kind = tokens[1].text;
    if (kind == "text") {
        field.kind = FieldKind::kText;
    } else if (kind == "wholetext") {
        field.kind = FieldKind::kWholeText;
    } else if (kind == "number") {
        field.kind = FieldKind::kNumber;
    } else if (kind == "money") {
        field.kind = FieldKind::kMoney;
    } else if (kind == "date") {
        field.kind = FieldKind::kDate;
    } else if (kind == "time") {
        field.kind = FieldKind::kTime;
    } else {
        Fault(line, "unknown field kind \"" + kind +
                        "\" (known: text, wholetext, number, money, date, time)");
        field_refused_ = true;
        return;
    }
    bool decimals_given = false;
    bool ok = true;
    std::vector<std::string> seen;
    for (size_t i = 2; i < tokens.size(); ++i) {
        const std::string& option = tokens[i].text;
        // Without a '=' the find gives npos and the key is the whole option. Comparing keys and
        // not options makes style=1 style=2 a repeat.
        std::string key = option.substr(0, option.find('='));
        for (const std::string& earlier : seen) {
            if (earlier == key) {
                Fault(line, key + " is given twice");
                ok = false;
            }
        }
        seen.push_back(key);
        std::optional<int> number;
        // The prefix is 6 characters here and 9 for decimals= below, which is where the substr
        // offsets come from. A bad option clears ok but the loop goes on, so that the remaining
        // options are checked as well.
        if (option.rfind("style=", 0) == 0) {
            if ((number = ParseInt(option.substr(6), 1, 3))) {
                field.style = *number;
            } else {
                Fault(line, "style is 1, 2 or 3");
                ok = false;
            }
        } else if (option.rfind("decimals=", 0) == 0) {
            decimals_given = true;
            if (field.kind != FieldKind::kNumber) {
                Fault(line,
                      "decimals belong to number fields (money takes money-decimals from "
                      "the settings)");
                ok = false;
            } else if (option == "decimals=free") {
                field.decimals = kFreeDecimals;
            } else if ((number = ParseInt(option.substr(9), 0, 7))) {
                field.decimals = *number;
            } else {
                Fault(line, "decimals is 0 to 7 or free");
                ok = false;
            }
        } else if (option == "grouped") {
            if (field.kind != FieldKind::kNumber && field.kind != FieldKind::kMoney) {
                Fault(line, "grouped belongs to number and money fields");
                ok = false;
            }
            field.grouped = true;
        } else if (option == "unnamed") {
            field.unnamed = true;
        } else {
            Fault(line, "unknown field option \"" + option +
                            "\" (known: style=1|2|3, decimals=0..7|free, grouped, unnamed)");
            ok = false;
        }
    }
    // "number grouped" alone becomes decimals=0. The rule waits until all options are read because
    // grouped and decimals= may come in either order. It also keeps DescriptorOf from meeting a
    // grouped number with free decimals.
    if (field.kind == FieldKind::kNumber && field.grouped) {
        if (!decimals_given) {
            field.decimals = 0;
        } else if (field.decimals == kFreeDecimals) {
            Fault(line, "a grouped number has no free decimals; give decimals=0..7");
            ok = false;
        }
    }
    // A field with any fault is left out entirely, and the flag then stops the count check for the
    // records that follow.
    if (ok) {
        out_->fields.push_back(std::move(field));
    } else {
        field_refused_ = true;
    }
}

// The values run from the first non-blank after the keyword to a '#' or the
// end of the line, trailing blanks dropped; '|' separates them.
void Parser::Record(std::string_view rest, int line) {
    size_t start = 0;
    while (start < rest.size() && IsBlank(rest[start])) ++start;
    size_t end = start;
    while (end < rest.size() && rest[end] != '#') end += rest[end] == '\\' ? 2 : 1;
    // Stepping over an escape may carry end one past the text when a backslash is the last
    // character.
    end = std::min(end, rest.size());
    while (end > start && IsBlank(rest[end - 1])) --end;  // a trailing blank is written \x20
    std::string_view written = rest.substr(start, end - start);
    std::vector<std::string> values;
    bool ok = true;
    // With no fields, an empty record has no values. With fields, the same empty text is one empty
    // value, which is right for a single field.
    if (!(written.empty() && out_->fields.empty())) {
        size_t from = 0;
        // Runs one step past the last character so that the final value is stored too: "a|b"
        // stores "a" at i = 1 and "b" at i = 3, and "a|" yields "a" and an empty value. Blanks
        // next to a '|' stay in the values.
        for (size_t i = 0; i <= written.size(); ++i) {
            if (i + 1 < written.size() && written[i] == '\\') {
                ++i;  // an escaped '|' separates nothing
                continue;
            }
            if (i < written.size() && written[i] != '|') continue;
            std::optional<std::string> value = Decode(written.substr(from, i - from), line);
            if (!value) ok = false;
            // A value that failed to decode still takes its place, as empty text, so the count
            // below does not raise a second fault.
            values.push_back(value.value_or(""));
            from = i + 1;
        }
    }
    out_->record_lines.push_back(line);
    // No fault is added here because the refused field has already reported one.
    if (field_refused_) {
        ok = false;
    } else if (values.size() != out_->fields.size()) {
        Fault(line, "the record has " + Counted(values.size(), "value") + " for " +
                        Counted(out_->fields.size(), "field"));
        ok = false;
    } else if (RecordPayloadSize(values) > qabuild::kMaxPayloadSize) {
        Fault(line, "the record takes " + std::to_string(RecordPayloadSize(values)) +
                        " bytes; a record block holds at most " +
                        std::to_string(qabuild::kMaxPayloadSize));
        ok = false;
    }
    // A refused record is stored empty so that records and record_lines keep the same length and
    // order. A fault is on the list by then, so ParseDescription returns false whenever such an
    // entry exists.
    out_->records.push_back(ok ? std::move(values) : std::vector<std::string>{});
}

// Runs after the last line because the layout statement may stand anywhere, even after the fields
// it limits.
void Parser::CheckLimits() {
    const std::vector<FieldSpec>& fields = out_->fields;
    const char* layout = out_->newer_layout ? "newer" : "older";
    if (fields.size() > static_cast<size_t>(MaxFields(out_->newer_layout))) {
        // With a limit of N, the field at index N is the first one too many, and its line is the
        // one reported.
        Fault(fields[static_cast<size_t>(MaxFields(out_->newer_layout))].line,
              "the " + std::string(layout) + " layout holds at most " +
                  std::to_string(MaxFields(out_->newer_layout)) + " fields");
    }
    // The same sum as in RecordPayloadSize, with names for values: the full offset table is
    // counted first, so two fields start at 1 + 2 * 3 = 7, and each name is then added in turn.
    size_t names_size = 1 + 2 * (fields.size() + 1);
    for (const FieldSpec& field : fields) {
        names_size += field.name.size();
        if (!out_->newer_layout && !field.unnamed && field.name.size() > kOlderNameLimit) {
            Fault(field.line, "the name is " + std::to_string(field.name.size()) +
                                  " bytes; the older layout stores at most " +
                                  std::to_string(kOlderNameLimit));
        }
        if (out_->newer_layout && names_size > qabuild::kMaxPayloadSize) {
            Fault(field.line, "the names so far take " + std::to_string(names_size) +
                                  " bytes; the newer layout's name block holds at most " +
                                  std::to_string(qabuild::kMaxPayloadSize));
            // The sum only grows, so every later field would report the same overrun.
            break;
        }
    }
}

}  // namespace

// What holds for each setting a description leaves out. In the words of the settings statement:
// currency=$ placement=before space=no money-decimals=2 (stored as 3) decimal=point time=24
// date=9.
qabuild::Settings DefaultSettings() {
    qabuild::Settings settings;
    settings.currency_char = '$';
    settings.currency_placement = 1;
    settings.currency_space = 0;
    settings.stored_money_decimals = 3;
    settings.decimal_convention = 1;
    settings.time_format = 2;
    settings.date_format = 9;
    return settings;
}

bool ParseDescription(std::string_view text, const std::string& source, Encoder& encoder,
                      Description* out, std::vector<std::string>* faults) {
    *out = Description{};
    // Set before parsing, so that settings statements change single values on top of the defaults.
    out->settings = DefaultSettings();
    faults->clear();
    Parser parser(source, encoder, out, faults);
    int number = 0;
    size_t start = 0;
    // Blank lines are counted too, which keeps the numbers in fault messages true to the text. A
    // last line without '\n' is still read, and a final '\n' does not add an empty line.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        parser.Statement(text.substr(start, end - start), ++number);
        start = end + 1;
    }
    parser.CheckLimits();
    // On false, out holds whatever was read, including empty entries for refused records, and
    // should not be used as a description.
    return faults->empty();
}

// Field has already refused the combinations that have no descriptor here, so nothing is checked
// or reported again.
qabuild::Descriptor DescriptorOf(const FieldSpec& field) {
    uint8_t style = static_cast<uint8_t>(field.style);
    qabuild::Descriptor descriptor;
    switch (field.kind) {
        case FieldKind::kText: descriptor = qabuild::TextField(style); break;
        case FieldKind::kWholeText: descriptor = qabuild::WholeTextField(style); break;
        case FieldKind::kNumber: {
            // Free decimals are tested first, so kFreeDecimals never reaches DecimalsSubtype as a
            // count. Plain decimals=0 has its own subtype, but a grouped number with 0 decimals
            // goes through DecimalsSubtype(0, true), and decimals=2 through DecimalsSubtype(2,
            // false).
            uint8_t subtype = field.decimals == kFreeDecimals ? qabuild::kSubtypeFreeDecimals
                              : field.decimals == 0 && !field.grouped
                                  ? qabuild::kSubtypeNoDecimals
                                  : qabuild::DecimalsSubtype(field.decimals, field.grouped);
            descriptor = qabuild::NumericField(subtype, style);
            break;
        }
        case FieldKind::kMoney:
            descriptor = qabuild::NumericField(
                field.grouped ? qabuild::kSubtypeGroupedMoney : qabuild::kSubtypeMoney, style);
            break;
        case FieldKind::kDate:
            descriptor = qabuild::NumericField(qabuild::kSubtypeDate, style);
            break;
        case FieldKind::kTime:
            descriptor = qabuild::NumericField(qabuild::kSubtypeTime, style);
            break;
    }
    // Applied last, to the finished descriptor, so it works the same way for every kind.
    return field.unnamed ? qabuild::Unnamed(descriptor) : descriptor;
}

// A full payload shared out at 32 bytes a field in the newer layout and 30 in the older, rounded
// down by the integer division. CheckLimits uses the result both as the limit and as an index.
int MaxFields(bool newer_layout) {
    return static_cast<int>(qabuild::kMaxPayloadSize / (newer_layout ? 32 : 30));
}

}  // namespace qagen
